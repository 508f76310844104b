// The base of automation objects. One C++ object plays both roles of the
// COM pair: the automation object, which answers IUnknown, IDispatch,
// ISupportErrorInfo and IProvideClassInfo, and the component, which
// implements the class's default interface (and its ancestors) and any
// further interfaces named in Extra. All share one reference count.
//
//   class TDSObj final : public AutoObject<IDSObj> {
//    public:
//     using AutoObject::AutoObject;
//     HRESULT STDMETHODCALLTYPE QryDS() override { return ComMethod(this, [&] { ... }); }
//     ...
//   };
//   ComPtr<TDSObj> obj = MakeObject<TDSObj>(autoClass);
//
// QueryInterface answers the automation object's own interfaces first, then
// the component's; ISupportErrorInfo says S_OK for the former and S_FALSE
// for the latter. IDispatch is served by the default interface's ITypeInfo.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/com/AutoClass.h"
#include "platform/com/ComMethod.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/ProvideClassInfo.h"

// The part of every automation object that does not depend on its interfaces.
class AutoObjectCore {
 public:
  AutoObjectCore(const AutoObjectCore&) = delete;
  AutoObjectCore& operator=(const AutoObjectCore&) = delete;

  const AutoClass& Class() const { return *class_; }
  ErrorOrigin Origin() const { return {class_->defaultIid, class_->progId}; }

 protected:
  // A new object holds one reference, which its creator owns (MakeObject
  // adopts it). Counts as a live object of the class's server module until
  // destroyed.
  explicit AutoObjectCore(std::shared_ptr<const AutoClass> autoClass);
  virtual ~AutoObjectCore();

  // Runs once when the last reference goes, before the destructor. The
  // object is whole and may still be called; exceptions are swallowed.
  virtual void BeforeDestroy() {}

  ULONG AddRefCore() noexcept;
  ULONG ReleaseCore() noexcept;

  HRESULT GetTypeInfoCountCore(UINT* count) noexcept;
  HRESULT GetTypeInfoCore(UINT index, ITypeInfo** info) noexcept;
  HRESULT GetIDsOfNamesCore(REFIID riid, LPOLESTR* names, UINT count, DISPID* ids) noexcept;
  HRESULT InvokeCore(IDispatch* self, DISPID dispid, REFIID riid, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;
  HRESULT GetClassInfoCore(ITypeInfo** info) noexcept;
  static HRESULT SupportsErrorInfo(REFIID riid) noexcept;
  void CheckDefaultInterface(REFIID implemented) const;

 private:
  std::shared_ptr<const AutoClass> class_;
  LiveObjectCount live_;
  std::atomic<ULONG> refs_{1};
};

template <class Default, class... Extra>
class AutoObject : public AutoObjectCore,
                   public Default,
                   public Extra...,
                   public ISupportErrorInfo,
                   public IProvideClassInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = OwnInterface(riid);
    if (!*object) *object = QueryComponentInterface(riid);
    if (!*object) return E_NOINTERFACE;
    AddRefCore();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddRefCore(); }
  ULONG STDMETHODCALLTYPE Release() override { return ReleaseCore(); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return GetTypeInfoCountCore(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    return GetTypeInfoCore(index, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* dispids) override {
    return GetIDsOfNamesCore(riid, names, count, dispids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID riid, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                                   UINT* argErr) override {
    return InvokeCore(DefaultDispatch(), dispid, riid, flags, params, result, excepInfo, argErr);
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return SupportsErrorInfo(riid);
  }
  HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override {
    return GetClassInfoCore(info);
  }

 protected:
  // Raises Exception when the class's default interface is not Default.
  explicit AutoObject(std::shared_ptr<const AutoClass> autoClass)
      : AutoObjectCore(std::move(autoClass)) {
    CheckDefaultInterface(Default::iid);
  }

  // The component's interfaces: the default interface with its ancestors
  // below IDispatch, then each Extra with its ancestors. A class overrides
  // this to offer more; null for none.
  virtual void* QueryComponentInterface(REFIID riid) {
    if (InChain(InterfaceDescOf<Default>(), riid)) return static_cast<Default*>(this);
    void* found = nullptr;
    ((found = found ? found
                    : (InChain(InterfaceDescOf<Extra>(), riid) ? static_cast<Extra*>(this) : nullptr)),
     ...);
    return found;
  }

  IDispatch* DefaultDispatch() { return static_cast<Default*>(this); }

 private:
  void* OwnInterface(REFIID riid) {
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<Default*>(this));
    if (riid == IID_IDispatch) return DefaultDispatch();
    if (riid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (riid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    return nullptr;
  }
  static bool InChain(const InterfaceDesc& desc, REFIID riid) {
    for (const InterfaceDesc* d = &desc; d && d != &IDispatchDesc && d != &IUnknownDesc;
         d = d->parent)
      if (d->iid == riid) return true;
    return false;
  }
};

// The object with its creator's reference adopted.
template <class T, class... A>
ComPtr<T> MakeObject(A&&... args) {
  return ComPtr<T>::Attach(new T(std::forward<A>(args)...));
}

// ComMethod for a method of an automation object.
template <class F>
HRESULT ComMethod(const AutoObjectCore* object, F&& body) noexcept {
  return ComMethod(object->Origin(), std::forward<F>(body));
}
