// What a COM server library builds its four exports on: the module's type
// library, its path, its class factories and the counts that decide
// whether it may be unloaded. A server library makes one ComServer while it
// loads (a static object), then its factories (ComponentFactory<T>::Create),
// and exports the four functions with QUARV_COM_SERVER_EXPORTS.
//
//   ComServer& Server() { static ComServer server(LibDesc, &LibDesc); return server; }
//   QUARV_COM_SERVER_EXPORTS(&Server())
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/com/ClassManager.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ServerCounts.h"
#include "platform/com/TypeLib.h"

enum class Registration { Register, Unregister };

class ComServer {
 public:
  // `typeLib` is the description compiled into the server module and
  // outlives the server; `addressInModule` is any function or object of
  // that module, from which its file is found.
  ComServer(const TypeLibDesc& typeLib, const void* addressInModule);
  ~ComServer();
  ComServer(const ComServer&) = delete;
  ComServer& operator=(const ComServer&) = delete;

  ServerCounts& Counts() { return counts_; }
  ClassManager& Classes() { return classes_; }
  const TypeLibDesc& TypeLibDescription() const { return desc_; }
  // The module's type library, made on first use and kept. Raises EOleException.
  ComPtr<ITypeLib> TypeLib();
  // The long form of the module's file.
  const std::string& ModulePath() const { return modulePath_; }

  // Registers the type library with the module's path (and its folder as
  // help folder), then each factory that is not internal; unregistering
  // takes the type library out first, then each factory. Raises on the
  // first failure; what was done before stays done.
  void UpdateRegistry(Registration registration);

  // The bodies of the four exports; none raises.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept;
  HRESULT CanUnloadNow() const noexcept;
  HRESULT RegisterServer() noexcept;
  HRESULT UnregisterServer() noexcept;

 private:
  const TypeLibDesc& desc_;
  std::string modulePath_;
  ServerCounts counts_;
  std::mutex typeLibMutex_;
  ComPtr<ITypeLib> typeLib_;  // guarded by typeLibMutex_
  // Destroyed first: factories reference the type library and the counts.
  ClassManager classes_;
};

// The four exports over a ComServer* expression, evaluated at each call; a
// null server answers as a module with no classes and nothing in use.
#define QUARV_COM_SERVER_EXPORTS(serverExpr)                                               \
  extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(            \
      REFCLSID clsid, REFIID riid, void** object) {                                         \
    ComServer* server_ = (serverExpr);                                                      \
    if (server_) return server_->GetClassObject(clsid, riid, object);                       \
    if (object) *object = nullptr;                                                          \
    return CLASS_E_CLASSNOTAVAILABLE;                                                       \
  }                                                                                         \
  extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {             \
    ComServer* server_ = (serverExpr);                                                      \
    return server_ ? server_->CanUnloadNow() : S_OK;                                        \
  }                                                                                         \
  extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {           \
    ComServer* server_ = (serverExpr);                                                      \
    return server_ ? server_->RegisterServer() : E_FAIL;                                    \
  }                                                                                         \
  extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {         \
    ComServer* server_ = (serverExpr);                                                      \
    return server_ ? server_->UnregisterServer() : E_FAIL;                                  \
  }
