// A class factory of a server module: IClassFactory for one class, with the
// class's instancing and threading model, its coclass from the module's type
// library (class name, ProgID = library name "." coclass name, description =
// the coclass's help string, default interface) and its standard registry
// entries. ComponentFactory<T> makes objects of the automation class T.
//
// Factories are made while the module loads and entered in its ClassManager,
// which owns them; their references count as the module's factory
// references and never free them.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/com/AutoClass.h"
#include "platform/com/AutoObject.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComServer.h"

// Who may create the class. Internal classes are never registered: only the
// module's own code makes them. For an in-process server single and
// multiple instance differ in nothing else.
enum class Instancing { Internal, SingleInstance, MultiInstance };

// Written as InprocServer32's "ThreadingModel"; Single writes none.
enum class ThreadingModel { Single, Apartment, Free, Both, Neutral };
const char* ThreadingModelName(ThreadingModel model);  // "" for Single

class ComObjectFactory : public IClassFactory {
 public:
  ComObjectFactory(const ComObjectFactory&) = delete;
  ComObjectFactory& operator=(const ComObjectFactory&) = delete;
  virtual ~ComObjectFactory();

  ComServer& Server() const { return server_; }
  REFCLSID ClassId() const { return autoClass_->clsid; }
  Instancing GetInstancing() const { return instancing_; }
  ThreadingModel GetThreadingModel() const { return threadingModel_; }
  const std::shared_ptr<const AutoClass>& Class() const { return autoClass_; }
  // The coclass's name, "PellServer".
  const std::string& ClassName() const { return className_; }
  // "<library>.<coclass>", UTF-8.
  const std::string& ProgID() const { return progId_; }
  // The coclass's help string, UTF-8, empty when none.
  const std::string& Description() const { return description_; }

  // Writes (or removes) the class's standard entries, then runs the class's
  // own UpdateRegistry. Does nothing for an internal class. Raises on the
  // first entry that cannot be written; failing deletions are ignored.
  void UpdateClassRegistry(Registration registration);

  // IUnknown: IUnknown and IClassFactory.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IClassFactory.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 protected:
  // Looks the coclass up in the server's type library; raises Exception
  // when it is not there.
  ComObjectFactory(ComServer& server, REFCLSID clsid, Instancing instancing,
                   ThreadingModel threadingModel);

  // A new object with one reference for the caller, or an exception.
  virtual ComPtr<IUnknown> CreateComObject() = 0;
  // The class's own registry entries, after the standard ones when
  // registering and before their removal when unregistering. `classId` is
  // the identifier in braces.
  virtual void UpdateRegistry(Registration registration, const std::string& classId,
                              const std::string& progId);

 private:
  ComServer& server_;
  Instancing instancing_;
  ThreadingModel threadingModel_;
  std::shared_ptr<const AutoClass> autoClass_;
  std::string className_;
  std::string progId_;
  std::string description_;
  std::atomic<ULONG> refs_{0};
  std::atomic<LONG> locks_{0};
};

// A class whose registration has entries of its own declares
//   static void UpdateRegistry(Registration, const std::string& classId,
//                              const std::string& progId);
template <class T>
concept HasClassRegistry = requires(Registration r, const std::string& s) {
  T::UpdateRegistry(r, s, s);
};

// The factory of automation class T, which is constructed from its
// std::shared_ptr<const AutoClass> (AutoObject's constructor).
template <class T>
class ComponentFactory final : public ComObjectFactory {
 public:
  // Makes the factory and enters it in the server's class manager.
  static ComponentFactory& Create(ComServer& server, REFCLSID clsid, Instancing instancing,
                                  ThreadingModel threadingModel) {
    std::unique_ptr<ComponentFactory> factory(
        new ComponentFactory(server, clsid, instancing, threadingModel));
    return static_cast<ComponentFactory&>(server.Classes().Add(std::move(factory)));
  }

  // A new object for the module's own use.
  ComPtr<T> CreateObject() { return MakeObject<T>(Class()); }

 protected:
  ComPtr<IUnknown> CreateComObject() override {
    ComPtr<T> object = CreateObject();
    ComPtr<IUnknown> unknown;
    object->QueryInterface(IID_IUnknown, unknown.ReceiveVoid());
    return unknown;
  }
  void UpdateRegistry(Registration registration, const std::string& classId,
                      const std::string& progId) override {
    if constexpr (HasClassRegistry<T>) T::UpdateRegistry(registration, classId, progId);
  }

 private:
  using ComObjectFactory::ComObjectFactory;
};
