/*
 * Holds the module-wide state behind the four exports. Activation finds a factory in the class
 * manager and queries it, and CanUnloadNow asks the counts. Registration handles the type library
 * and then each factory. The type library is built from its compiled description on first request,
 * under a mutex, and kept. Both registration entry points catch everything and return E_FAIL, with
 * error information when a message exists.
 */
#include "platform/com/ComServer.h"

#include <new>

#include "platform/com/BStr.h"
#include "platform/com/ComObjectFactory.h"
#include "platform/com/ComMethod.h"
#include "platform/com/Exception.h"
#include "platform/com/ModuleFile.h"
#include "platform/com/TypeLibRegistration.h"

namespace {

std::string FolderOf(const std::string& path) {
  // Cuts at the last '/': "/usr/lib/x.so" gives "/usr/lib", "/x.so" gives "/", and a bare "x.so"
  // gives an empty folder.
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Registration runs outside any method, so its failures carry the
// library's name as their source.
HRESULT RegistrationFailed(const TypeLibDesc& lib) noexcept {
  try {
    // Rethrows to inspect the exception in flight. Only a std::exception supplies a message;
    // anything else still yields E_FAIL, without error information.
    throw;
  } catch (const std::exception& e) {
    std::u16string name = lib.name ? lib.name : u"";
    SetMethodErrorInfo({GUID_NULL, name}, Utf8ToUtf16(e.what()), 0);
  } catch (...) {
  }
  return E_FAIL;
}

}  // namespace

ComServer::ComServer(const TypeLibDesc& typeLib, const void* addressInModule)
    : desc_(typeLib), modulePath_(ModuleFileName(addressInModule)) {}

ComServer::~ComServer() = default;

ComPtr<ITypeLib> ComServer::TypeLib() {
  std::lock_guard lock(typeLibMutex_);
  if (!typeLib_) OleCheck(CreateTypeLibFromDesc(&desc_, typeLib_.Receive()));
  return typeLib_;
}

void ComServer::UpdateRegistry(Registration registration) {
  std::vector<ComObjectFactory*> factories = classes_.Factories();
  if (registration == Registration::Register) {
    std::u16string path = Utf8ToUtf16(modulePath_);
    std::u16string helpDir = Utf8ToUtf16(FolderOf(modulePath_));
    OleCheck(RegisterTypeLib(TypeLib().get(), path.c_str(), helpDir.c_str()));
    for (ComObjectFactory* factory : factories) factory->UpdateClassRegistry(registration);
    return;
  }
  // A library that is not registered has nothing to take out; any other
  // failure to take it out stops the unregistration.
  ComPtr<ITypeLib> registered;
  HRESULT found = LoadRegTypeLib(desc_.libid, desc_.majorVersion, desc_.minorVersion, desc_.lcid,
                                 registered.Receive());
  // The loaded library only shows whether the library is registered, so its reference is dropped
  // at once.
  registered.Reset();
  if (found != TYPE_E_LIBNOTREGISTERED)
    OleCheck(UnRegisterTypeLib(desc_.libid, desc_.majorVersion, desc_.minorVersion, desc_.lcid,
                               desc_.syskind));
  for (ComObjectFactory* factory : factories) factory->UpdateClassRegistry(registration);
}

HRESULT ComServer::GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An unknown class identifier answers CLASS_E_CLASSNOTAVAILABLE; a known one answers whatever
  // the factory's QueryInterface gives for riid.
  ComObjectFactory* factory = classes_.Find(clsid);
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, object);
}

HRESULT ComServer::CanUnloadNow() const noexcept { return counts_.Idle() ? S_OK : S_FALSE; }

HRESULT ComServer::RegisterServer() noexcept {
  try {
    UpdateRegistry(Registration::Register);
    return S_OK;
  } catch (...) {
    return RegistrationFailed(desc_);
  }
}

HRESULT ComServer::UnregisterServer() noexcept {
  try {
    UpdateRegistry(Registration::Unregister);
    return S_OK;
  } catch (...) {
    return RegistrationFailed(desc_);
  }
}
