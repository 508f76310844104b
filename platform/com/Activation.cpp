#include "platform/com/Activation.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/com/ActivationMessages.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"
#include "platform/com/ServerExports.h"
#include "platform/com/SharedLibrary.h"

namespace {

namespace msg = activation_messages;

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Leaves `description` in the thread's error information and returns hr.
HRESULT Fail(HRESULT hr, const std::string& description) {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(create.Receive()))) {
    std::u16string text = Utf8ToUtf16(description);
    std::u16string source = Utf8ToUtf16(msg::Source);
    create->SetGUID(GUID_NULL);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    if (auto info = create.As<IErrorInfo>()) SetErrorInfo(0, info.get());
  }
  return hr;
}

// One loaded server library and its two entry points the runtime calls.
struct LoadedServer {
  SharedLibrary library;
  DllGetClassObjectFunction getClassObject;
  DllCanUnloadNowFunction canUnloadNow;  // null: the server is never unloaded
};

// Every server library the process loaded, by the path its registration
// names. Loaded servers stay mapped to the end of the process unless
// CoFreeUnusedLibraries lets them go: objects they made may still be
// referenced while static destructors run, so the table is never destroyed.
class ServerTable {
 public:
  static ServerTable& Instance() {
    static ServerTable* table = new ServerTable;
    return *table;
  }

  // The server at `path`, loaded on first use; null with the thread's error
  // information set (and *hr) when it cannot be.
  std::shared_ptr<LoadedServer> Get(const std::string& path, HRESULT* hr) {
    std::lock_guard lock(mutex_);
    if (auto it = servers_.find(path); it != servers_.end()) return it->second;

    SharedLibrary::LoadResult loaded = SharedLibrary::Load(path);
    switch (loaded.failure) {
      case SharedLibrary::LoadFailure::FileMissing:
        *hr = Fail(CO_E_DLLNOTFOUND, Fill(msg::LibraryMissing, {path, loaded.error}));
        return nullptr;
      case SharedLibrary::LoadFailure::NotLoadable:
        *hr = Fail(CO_E_ERRORINDLL, Fill(msg::LibraryNotLoadable, {path, loaded.error}));
        return nullptr;
      case SharedLibrary::LoadFailure::None:
        break;
    }
    std::string error;
    auto getClassObject =
        loaded.library.Function<DllGetClassObjectFunction>(DllGetClassObjectName, &error);
    if (!getClassObject) {
      *hr = Fail(CO_E_ERRORINDLL, Fill(msg::ExportMissing, {path, DllGetClassObjectName, error}));
      return nullptr;
    }
    auto canUnloadNow =
        loaded.library.Function<DllCanUnloadNowFunction>(DllCanUnloadNowName, &error);
    auto server = std::make_shared<LoadedServer>(
        LoadedServer{std::move(loaded.library), getClassObject, canUnloadNow});
    servers_.emplace(path, server);
    return server;
  }

  // Unloads under the lock, so that a load of the same path never overlaps
  // an unload: a server's unload steps must not activate classes.
  void FreeUnused() {
    std::lock_guard lock(mutex_);
    for (auto it = servers_.begin(); it != servers_.end();) {
      LoadedServer& server = *it->second;
      // A count above one: a caller is inside DllGetClassObject right now.
      bool idle = it->second.use_count() == 1 && server.canUnloadNow &&
                  server.canUnloadNow() == S_OK;
      it = idle ? servers_.erase(it) : std::next(it);
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LoadedServer>> servers_;  // guarded by mutex_
};

// Classes the runtime serves itself, with no library and no registration.
IClassFactory* BuiltInClassObject(REFCLSID clsid) {
  if (clsid == CLSID_StdComponentCategoriesMgr) return CategoryManagerClassObject();
  return nullptr;
}

std::string InprocServerKey(REFCLSID clsid) {
  return "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
}

HRESULT GetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID riid,
                       void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (CurrentApartment() == ApartmentKind::None) return CO_E_NOTINITIALIZED;
  if (serverInfo) return E_NOTIMPL;
  const std::string classText = GuidToString(clsid);
  if (!(clsContext & CLSCTX_INPROC_SERVER))
    return Fail(REGDB_E_CLASSNOTREG, Fill(msg::ClassNotRegistered, {classText}));

  if (IClassFactory* builtIn = BuiltInClassObject(clsid)) return builtIn->QueryInterface(riid, object);

  std::optional<std::string> path;
  try {
    path = Registry().GetValue(InprocServerKey(clsid), "");
  } catch (const RegistryError& e) {
    return Fail(REGDB_E_READREGDB, Fill(msg::RegistryUnreadable, {e.Message()}));
  }
  if (!path || path->empty())
    return Fail(REGDB_E_CLASSNOTREG, Fill(msg::ClassNotRegistered, {classText}));

  HRESULT hr = S_OK;
  std::shared_ptr<LoadedServer> server = ServerTable::Instance().Get(*path, &hr);
  if (!server) return hr;
  return server->getClassObject(clsid, riid, object);
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  try {
    std::string name = Utf16ToUtf8(progId);
    // A ProgID is one key name: a path would look elsewhere in the registry.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    std::optional<std::string> text = Registry().GetValue(name + "\\Clsid", "");
    if (!text) return CO_E_CLASSSTRING;
    std::optional<GUID> id = GuidFromString(*text);
    if (!id) return CO_E_CLASSSTRING;
    *clsid = *id;
    return S_OK;
  } catch (const RegistryError& e) {
    return Fail(REGDB_E_READREGDB, Fill(msg::RegistryUnreadable, {e.Message()}));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID riid,
                         void** object) {
  try {
    return GetClassObject(clsid, clsContext, serverInfo, riid, object);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, factory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, object);
}

void CoFreeUnusedLibraries() {
  try {
    ServerTable::Instance().FreeUnused();
  } catch (...) {
    // Nothing to report to: the libraries stay loaded.
  }
}

std::optional<CLSID> ClassIdFromName(std::string_view name) {
  if (!name.empty() && name.front() == '{') return GuidFromString(name);
  std::u16string wide = Utf8ToUtf16(name);
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(wide.c_str(), &clsid))) return std::nullopt;
  return clsid;
}
