// A module's version values (what a Windows version resource holds), which
// a module offers by exporting DllGetVersionInfo; `quarvreg -v` prints them.
//
//   inline constexpr VersionString Strings[] = {{"FileVersion", "1.1.1.0"}, ...};
//   inline constexpr ModuleVersionInfo Version = {{1, 1, 1, 0}, {1, 1, 1, 0}, 0x0804, 936,
//                                                 Strings, std::size(Strings)};
//   QUARV_EXPORT_VERSION_INFO(Version)
#pragma once

#include "platform/com/Types.h"

struct VersionString {
  const char* name;   // "FileVersion", "ProductVersion", "CompanyName", ...
  const char* value;  // UTF-8; empty for an entry left blank
};

struct ModuleVersionInfo {
  WORD fileVersion[4];     // the fixed part: major, minor, release, build
  WORD productVersion[4];
  WORD language;           // 0x0804: Chinese (PRC)
  WORD codePage;           // 936
  const VersionString* strings;
  UINT stringCount;
};

inline constexpr const char* VersionInfoExportName = "DllGetVersionInfo";
using VersionInfoExportFunction = const ModuleVersionInfo* (*)();

#define QUARV_EXPORT_VERSION_INFO(info)                                                   \
  extern "C" __attribute__((visibility("default"))) const ModuleVersionInfo* DllGetVersionInfo() { \
    return &(info);                                                                       \
  }
