// Activation: from a class's name to a new object. In-process servers only:
// the registry's CLSID\{C}\InprocServer32 names a shared object that exports
// DllGetClassObject; the runtime loads it once per path and keeps it until
// CoFreeUnusedLibraries finds it unused. Classes built into the runtime
// (the component category manager) need no registration.
//
// Every call needs an apartment on the calling thread (CO_E_NOTINITIALIZED
// otherwise). Failures that name a library leave error information on the
// thread saying which library and why.
#pragma once

#include <optional>
#include <string_view>

#include "platform/com/ClassFactory.h"
#include "platform/com/Guid.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
               CLSCTX_REMOTE_SERVER,
};

struct COSERVERINFO;  // remote activation: not supported, must be null

// <progId>\Clsid default value. CO_E_CLASSSTRING when the ProgID or its
// Clsid is missing or not a class identifier in braces.
HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// The class object of an in-process server. REGDB_E_CLASSNOTREG when the
// class has no InprocServer32 (or the context asks for no in-process
// server); CO_E_DLLNOTFOUND when the file is missing; CO_E_ERRORINDLL when it
// cannot be loaded or lacks DllGetClassObject; otherwise what the server's
// DllGetClassObject says.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID riid,
                         void** object);
// CoGetClassObject for IClassFactory, then CreateInstance.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** object);
// Asks every loaded server DllCanUnloadNow and unloads those that answer S_OK.
void CoFreeUnusedLibraries();

// A class named either by ProgID or by its identifier in braces, as a
// remote client names it: nothing when neither finds a class identifier.
std::optional<CLSID> ClassIdFromName(std::string_view name);
