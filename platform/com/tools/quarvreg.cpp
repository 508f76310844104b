// quarvreg: registers and unregisters in-process COM servers, as regsvr32
// does on Windows, in the registry that $QUARV_REGISTRY names.
//
//   quarvreg <library.so>      DllRegisterServer
//   quarvreg -u <library.so>   DllUnregisterServer
//   quarvreg -v <library.so>   prints the library's version values
//
// Exit status: 0 done; 1 the library's function failed; 2 bad usage;
// 3 the library cannot be loaded; 4 it lacks the function.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exception.h"
#include "platform/com/ModuleFile.h"
#include "platform/com/Registry.h"
#include "platform/com/ServerExports.h"
#include "platform/com/SharedLibrary.h"
#include "platform/com/VersionInfo.h"

namespace {

// The exit codes described in the header comment; main and Run return these values directly.
enum Exit { Done = 0, CallFailed = 1, Usage = 2, NotLoadable = 3, ExportMissing = 4 };
enum class Action { Register, Unregister, Version };

// Names the default registry path in the help text and returns Usage, so callers can return the
// result as their status.
int PrintUsage() {
  std::fprintf(stderr,
               "usage: quarvreg [-u | -v] <library.so>\n"
               "  registers the library's classes in %s\n"
               "  -u  unregisters them\n"
               "  -v  prints the library's version values\n",
               Registry::DefaultPath().c_str());
  return Usage;
}

// What the thread's error information says, or the code's own text.
std::string ErrorText(HRESULT hr) {
  ComPtr<IErrorInfo> info;
  // GetErrorInfo returns S_FALSE when no error object is set, so only S_OK with a non-null object
  // is used.
  if (GetErrorInfo(0, info.Receive()) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && SysStringLen(description) > 0) {
      std::string text = Utf16ToUtf8(BStrView(description));
      SysFreeString(description);
      return text;
    }
    // Also reached with an empty description, which is freed here as well; freeing a null BSTR
    // does nothing.
    SysFreeString(description);
  }
  // Falls back to the system's message for the code when the thread holds no usable description.
  return SysErrorMessage(hr);
}

std::string Version(const WORD (&v)[4]) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

int PrintVersion(const SharedLibrary& library, const std::string& path) {
  std::string error;
  auto get = library.Function<VersionInfoExportFunction>(VersionInfoExportName, &error);
  // The export is a function returning a pointer to the version data. A missing export and a null
  // result give different messages but the same ExportMissing status.
  const ModuleVersionInfo* info = get ? get() : nullptr;
  if (!info) {
    std::fprintf(stderr, "quarvreg: %s has no version values (%s): %s\n", path.c_str(),
                 VersionInfoExportName, get ? "it gave none" : error.c_str());
    return ExportMissing;
  }
  std::printf("%s\n", path.c_str());
  std::printf("  file version:    %s\n", Version(info->fileVersion).c_str());
  std::printf("  product version: %s\n", Version(info->productVersion).c_str());
  std::printf("  language:        0x%04X\n", static_cast<unsigned>(info->language));
  std::printf("  code page:       %u\n", static_cast<unsigned>(info->codePage));
  // A null strings array prints no entries even when stringCount is non-zero, and a null name or
  // value prints as empty.
  for (UINT i = 0; i < info->stringCount && info->strings; ++i) {
    const VersionString& entry = info->strings[i];
    std::printf("  %s: %s\n", entry.name ? entry.name : "", entry.value ? entry.value : "");
  }
  return Done;
}

int Run(Action action, const std::string& given) {
  const std::string path = LongPathForm(given);
  SharedLibrary::LoadResult loaded = SharedLibrary::Load(path);
  if (loaded.failure == SharedLibrary::LoadFailure::FileMissing) {
    std::fprintf(stderr, "quarvreg: cannot find %s: %s\n", path.c_str(), loaded.error.c_str());
    return NotLoadable;
  }
  if (loaded.failure == SharedLibrary::LoadFailure::NotLoadable) {
    std::fprintf(stderr, "quarvreg: cannot load %s: %s\n", path.c_str(), loaded.error.c_str());
    return NotLoadable;
  }
  // Version needs neither the server exports nor an apartment, so it returns before them.
  if (action == Action::Version) return PrintVersion(loaded.library, path);

  const char* name = action == Action::Register ? DllRegisterServerName : DllUnregisterServerName;
  std::string error;
  // Both exports are looked up with the register function type, since they share one signature.
  auto function = loaded.library.Function<DllRegisterServerFunction>(name, &error);
  if (!function) {
    std::fprintf(stderr, "quarvreg: %s does not export %s: %s\n", path.c_str(), name,
                 error.c_str());
    return ExportMissing;
  }
  // Registration may create COM objects (the category manager), which needs
  // an apartment.
  CoInitialize(nullptr);
  // Clears any error left on the thread so that ErrorText reports only what this call set.
  SetErrorInfo(0, nullptr);
  HRESULT hr = function();
  int status = Done;
  if (SUCCEEDED(hr)) {
    std::printf("quarvreg: %s in %s succeeded (0x%08X)\n", name, path.c_str(),
                static_cast<unsigned>(hr));
  } else {
    std::fprintf(stderr, "quarvreg: %s in %s failed (0x%08X): %s\n", name, path.c_str(),
                 static_cast<unsigned>(hr), ErrorText(hr).c_str());
    status = CallFailed;
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Action action = Action::Register;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "-u") == 0) {
      action = Action::Unregister;
      ++at;
    } else if (at < argc && std::strcmp(argv[at], "-v") == 0) {
      action = Action::Version;
      ++at;
    }
    // Exactly one argument must remain after the optional flag; an empty name or a second flag is
    // refused.
    if (argc - at != 1 || argv[at][0] == '\0' || argv[at][0] == '-') return PrintUsage();
    return Run(action, argv[at]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvreg: %s\n", e.what());
    return CallFailed;
  }
}
