// Entering a type library in the registry and taking it out again. What is
// written, key by key, is in docs/com-runtime.md.
#pragma once

#include "platform/com/TypeLib.h"

// Writes TypeLib\{LIBID}\<maj>.<min> (with FLAGS, HELPDIR and
// <lcid>\<kind> = fullPath) and Interface\{IID} for each dual or OLE
// automation interface. helpDir may be null (an empty HELPDIR).
// TYPE_E_REGISTRYACCESS when the registry cannot be written.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);

// Removes exactly what RegisterTypeLib wrote for that version, locale and
// kind, and the keys left empty by it. TYPE_E_REGISTRYACCESS when the
// library is not registered so.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
