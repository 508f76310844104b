// A small automation object for the broker's tests, built into the test
// server library (reached through the registry like any class) and into the
// tests themselves (objects a client passes to the server). Methods by
// dispid, arguments in natural order:
//   1 Echo(v) -> v                     2 Add(a, b) -> a + b (I4)
//   3 Swap(byref a, byref b)           4 Inc(byref I4 n) -> n + 1, n := n + 1
//   5 Fail(message) raises it (scode 0x80040207, source "Echo")
//   6 CallBack(obj, v) -> obj.Echo(v)   7 Child() -> a new Echo object
//   8 Calls() -> calls made on this object before this one
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/OleVariant.h"
#include "platform/com/Variant.h"

inline std::atomic<int>& EchoLiveObjects() {
  static std::atomic<int> count{0};
  return count;
}

class TEchoObject final : public IDispatch {
 public:
  static ComPtr<IDispatch> Create() { return ComPtr<IDispatch>::Attach(new TEchoObject); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                          DISPID* dispids) override {
    static const char16_t* const known[] = {u"Echo", u"Add",   u"Swap",  u"Inc",
                                            u"Fail", u"CallBack", u"Child", u"Calls"};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      dispids[i] = DISPID_UNKNOWN;
      for (int k = 0; k < 8; ++k) {
        if (std::u16string_view(names[i]) == known[k]) dispids[i] = k + 1;
      }
      if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* p,
                                   VARIANT* result, EXCEPINFO* excep, UINT*) override {
    int calls = calls_++;
    auto arg = [&](UINT i) -> VARIANT& { return p->rgvarg[p->cArgs - 1 - i]; };
    auto need = [&](UINT n) { return p->cArgs == n; };
    OleVariant out;
    switch (dispid) {
      case 1:
        if (!need(1)) return DISP_E_BADPARAMCOUNT;
        VariantCopyInd(out.ptr(), &arg(0));
        break;
      case 2:
        if (!need(2)) return DISP_E_BADPARAMCOUNT;
        out = OleVariant(OleVariant(arg(0)).AsInt() + OleVariant(arg(1)).AsInt());
        break;
      case 3: {
        if (!need(2) || arg(0).vt != (VT_BYREF | VT_VARIANT) || arg(1).vt != (VT_BYREF | VT_VARIANT)) {
          return DISP_E_TYPEMISMATCH;
        }
        VARIANT t = *arg(0).pvarVal;
        *arg(0).pvarVal = *arg(1).pvarVal;
        *arg(1).pvarVal = t;
        break;
      }
      case 4:
        if (!need(1) || arg(0).vt != (VT_BYREF | VT_I4)) return DISP_E_TYPEMISMATCH;
        out = OleVariant(static_cast<int32_t>(++*arg(0).plVal));
        break;
      case 5:
        if (excep) {
          *excep = EXCEPINFO{};
          excep->scode = MakeHResult(0x80040207);
          excep->bstrDescription = SysAllocStringView(BStrView(arg(0).bstrVal));
          excep->bstrSource = SysAllocStringView(u"Echo");
        }
        return DISP_E_EXCEPTION;
      case 6: {
        if (!need(2) || arg(0).vt != VT_DISPATCH || !arg(0).pdispVal) return DISP_E_TYPEMISMATCH;
        DISPPARAMS inner{&arg(1), nullptr, 1, 0};
        HRESULT hr = arg(0).pdispVal->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &inner, out.Receive(), excep, nullptr);
        if (FAILED(hr)) return hr;
        break;
      }
      case 7:
        out = OleVariant(Create().get());
        break;
      case 8:
        out = OleVariant(static_cast<int32_t>(calls));
        break;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
    if (result) *result = out.Detach();
    return S_OK;
  }

 private:
  TEchoObject() { ++EchoLiveObjects(); }
  ~TEchoObject() { --EchoLiveObjects(); }
  ULONG refs_ = 1;
  int calls_ = 0;
};
