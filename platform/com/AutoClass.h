// What the objects of one class share: the coclass and its default
// interface from the type library, the ProgID and description derived from
// them, and the counts of the server module they belong to. A class factory
// makes one per class and hands it to every object it creates.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/ServerCounts.h"
#include "platform/com/TypeLib.h"

struct AutoClass {
  ComPtr<ITypeLib> typeLib;
  ComPtr<ITypeInfo> classInfo;    // the coclass
  ComPtr<ITypeInfo> defaultInfo;  // its default interface
  CLSID clsid = GUID_NULL;
  IID defaultIid = GUID_NULL;
  std::u16string progId;       // library name "." coclass name: "Pellsrv.PellServer"
  std::u16string description;  // the coclass's help string, empty when none
  ServerCounts* counts = nullptr;  // null: the objects belong to no server module
};

// Looks up coclass `clsid` in `lib`. Raises Exception when the library has
// no such coclass or the coclass no default interface.
std::shared_ptr<const AutoClass> MakeAutoClass(ITypeLib* lib, REFCLSID clsid,
                                               ServerCounts* counts);
