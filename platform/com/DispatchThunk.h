// The typed call thunks behind dispatch: DispatchThunk<&IFoo::Method,
// Param<kind, vt>...>::Invoke takes a dispatch call's arguments, coerces each
// to its declared type as COM's standard dispatch does, calls the method
// through the vtable and hands back by-reference arguments and the retval.
// QUARV_INTERFACE instantiates one per method; nothing else needs to.
#pragma once

#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/TypeDesc.h"
#include "platform/com/Variant.h"

template <ParamKind K, VARTYPE V>
struct Param {
  static constexpr ParamKind kind = K;
  static constexpr VARTYPE vt = V;
};

namespace com_detail {

// The C++ type of each automation type and where a VARIANT keeps it.
template <VARTYPE V>
struct VtTraits;

#define QUARV_DETAIL_VT(V, T, field, refField)          \
  template <>                                           \
  struct VtTraits<V> {                                  \
    using type = T;                                     \
    static T& Value(VARIANT& v) { return v.field; }     \
    static T*& Ref(VARIANT& v) { return v.refField; }   \
  };
QUARV_DETAIL_VT(VT_I1, CHAR, cVal, pcVal)
QUARV_DETAIL_VT(VT_UI1, BYTE, bVal, pbVal)
QUARV_DETAIL_VT(VT_I2, SHORT, iVal, piVal)
QUARV_DETAIL_VT(VT_UI2, USHORT, uiVal, puiVal)
QUARV_DETAIL_VT(VT_I4, LONG, lVal, plVal)
QUARV_DETAIL_VT(VT_UI4, ULONG, ulVal, pulVal)
QUARV_DETAIL_VT(VT_INT, INT, intVal, pintVal)
QUARV_DETAIL_VT(VT_UINT, UINT, uintVal, puintVal)
QUARV_DETAIL_VT(VT_I8, LONGLONG, llVal, pllVal)
QUARV_DETAIL_VT(VT_UI8, ULONGLONG, ullVal, pullVal)
QUARV_DETAIL_VT(VT_R4, FLOAT, fltVal, pfltVal)
QUARV_DETAIL_VT(VT_R8, DOUBLE, dblVal, pdblVal)
QUARV_DETAIL_VT(VT_CY, CY, cyVal, pcyVal)
QUARV_DETAIL_VT(VT_DATE, DATE, date, pdate)
QUARV_DETAIL_VT(VT_BSTR, BSTR, bstrVal, pbstrVal)
QUARV_DETAIL_VT(VT_ERROR, SCODE, scode, pscode)
QUARV_DETAIL_VT(VT_BOOL, VARIANT_BOOL, boolVal, pboolVal)
QUARV_DETAIL_VT(VT_UNKNOWN, IUnknown*, punkVal, ppunkVal)
QUARV_DETAIL_VT(VT_DISPATCH, IDispatch*, pdispVal, ppdispVal)
#undef QUARV_DETAIL_VT

template <>
struct VtTraits<VT_VARIANT> {
  using type = VARIANT;
  static VARIANT& Value(VARIANT& v) { return v; }
  static VARIANT*& Ref(VARIANT& v) { return v.pvarVal; }
};

// A VARIANT holding the zero value of type V (VT_EMPTY for VT_VARIANT).
template <VARTYPE V>
void InitHolder(VARIANT& v) {
  std::memset(&v, 0, sizeof v);
  if constexpr (V != VT_VARIANT) v.vt = V;
}

// Frees what an out value holds before the callee fills it: an [out]
// argument's old contents are the caller's to lose, not to leak.
template <VARTYPE V>
void ClearValue(typename VtTraits<V>::type& value) {
  if constexpr (V == VT_VARIANT) {
    VariantClear(&value);
  } else {
    VARIANT tmp;
    InitHolder<V>(tmp);
    VtTraits<V>::Value(tmp) = value;
    VariantClear(&tmp);
    value = typename VtTraits<V>::type{};
  }
}

// An [in] argument coerced to V into a holder the thunk owns.
template <VARTYPE V>
class InSlot {
 public:
  InSlot() { VariantInit(&holder_); }
  InSlot(const InSlot&) = delete;
  InSlot& operator=(const InSlot&) = delete;
  ~InSlot() { VariantClear(&holder_); }
  HRESULT Prepare(VARIANTARG* arg) { return VariantChangeType(&holder_, arg, 0, V); }
  typename VtTraits<V>::type Get() { return VtTraits<V>::Value(holder_); }
  void Finish(bool, VARIANT*) {}

 private:
  VARIANT holder_;
};

// An [in] VARIANT goes to the callee as the caller gave it (the caller keeps
// ownership); a reference is followed to the value it refers to.
template <>
class InSlot<VT_VARIANT> {
 public:
  InSlot() { VariantInit(&holder_); }
  InSlot(const InSlot&) = delete;
  InSlot& operator=(const InSlot&) = delete;
  ~InSlot() { VariantClear(&holder_); }
  HRESULT Prepare(VARIANTARG* arg) {
    if (arg->vt == (VT_BYREF | VT_VARIANT)) {
      if (!arg->pvarVal) return E_POINTER;
      use_ = arg->pvarVal;
      return S_OK;
    }
    if (arg->vt & VT_BYREF) {
      HRESULT hr = VariantCopyInd(&holder_, arg);
      if (FAILED(hr)) return hr;
      use_ = &holder_;
      return S_OK;
    }
    use_ = arg;
    return S_OK;
  }
  VARIANT Get() { return *use_; }
  void Finish(bool, VARIANT*) {}

 private:
  VARIANT holder_;
  VARIANT* use_ = nullptr;
};

// An [out] or [in, out] argument: VT_BYREF | V is passed straight through;
// VT_BYREF | VT_VARIANT is coerced into a holder and written back on success.
template <ParamKind K, VARTYPE V>
class OutSlot {
  using T = typename VtTraits<V>::type;

 public:
  OutSlot() { VariantInit(&holder_); }
  OutSlot(const OutSlot&) = delete;
  OutSlot& operator=(const OutSlot&) = delete;
  ~OutSlot() { VariantClear(&holder_); }
  HRESULT Prepare(VARIANTARG* arg) {
    if (arg->vt == (VT_BYREF | V)) {
      target_ = VtTraits<V>::Ref(*arg);
      if (!target_) return E_POINTER;
      if constexpr (K == ParamKind::Out) ClearValue<V>(*target_);
      return S_OK;
    }
    if constexpr (V != VT_VARIANT) {
      if (arg->vt == (VT_BYREF | VT_VARIANT)) {
        if (!arg->pvarVal) return E_POINTER;
        viaVariant_ = arg->pvarVal;
        if constexpr (K == ParamKind::InOut) {
          HRESULT hr = VariantChangeType(&holder_, viaVariant_, 0, V);
          if (FAILED(hr)) return hr;
        } else {
          InitHolder<V>(holder_);
        }
        target_ = &VtTraits<V>::Value(holder_);
        return S_OK;
      }
    }
    return DISP_E_TYPEMISMATCH;
  }
  T* Get() { return target_; }
  void Finish(bool succeeded, VARIANT*) {
    if (!succeeded || !viaVariant_) return;
    VariantClear(viaVariant_);
    *viaVariant_ = holder_;
    VariantInit(&holder_);
  }

 private:
  VARIANT holder_;
  T* target_ = nullptr;
  VARIANT* viaVariant_ = nullptr;
};

// The retval: a holder the callee fills, moved into the call's result.
template <VARTYPE V>
class RetvalSlot {
 public:
  RetvalSlot() { InitHolder<V>(holder_); }
  RetvalSlot(const RetvalSlot&) = delete;
  RetvalSlot& operator=(const RetvalSlot&) = delete;
  ~RetvalSlot() { VariantClear(&holder_); }
  HRESULT Prepare(VARIANTARG*) { return S_OK; }
  typename VtTraits<V>::type* Get() { return &VtTraits<V>::Value(holder_); }
  void Finish(bool succeeded, VARIANT* result) {
    if (!succeeded || !result) return;
    *result = holder_;
    VariantInit(&holder_);
  }

 private:
  VARIANT holder_;
};

template <class P>
using SlotFor = std::conditional_t<
    P::kind == ParamKind::In, InSlot<P::vt>,
    std::conditional_t<P::kind == ParamKind::OutRetval, RetvalSlot<P::vt>, OutSlot<P::kind, P::vt>>>;

template <class M>
struct MemberOf;
template <class C, class... A>
struct MemberOf<HRESULT (C::*)(A...)> {
  using type = C;
};

template <class... P>
constexpr bool RetvalOnlyLast() {
  constexpr bool retval[] = {(P::kind == ParamKind::OutRetval)..., false};
  constexpr std::size_t n = sizeof...(P);
  for (std::size_t i = 0; i + 1 < n; ++i)
    if (retval[i]) return false;
  return true;
}

}  // namespace com_detail

// The C++ type of a parameter as the interface's method takes it.
template <ParamKind K, VARTYPE V>
using ParamType = std::conditional_t<K == ParamKind::In, typename com_detail::VtTraits<V>::type,
                                     typename com_detail::VtTraits<V>::type*>;

template <auto Method, class... P>
struct DispatchThunk {
  static_assert(com_detail::RetvalOnlyLast<P...>(), "a retval parameter must come last");
  static constexpr UINT positional = ((P::kind == ParamKind::OutRetval ? 0u : 1u) + ... + 0u);

  static HRESULT Invoke(IDispatch* iface, DISPPARAMS* params, VARIANT* result, UINT* argErr,
                        HRESULT* methodResult) {
    return Run(std::index_sequence_for<P...>{}, iface, params, result, argErr, methodResult);
  }

 private:
  template <std::size_t... I>
  static HRESULT Run(std::index_sequence<I...>, IDispatch* iface, DISPPARAMS* params,
                     VARIANT* result, UINT* argErr, HRESULT* methodResult) {
    if (params->cArgs != positional) return DISP_E_BADPARAMCOUNT;
    if (positional != 0 && !params->rgvarg) return E_INVALIDARG;
    std::tuple<com_detail::SlotFor<P>...> slots;
    HRESULT hr = S_OK;
    UINT failed = 0;
    // rgvarg holds the arguments last first.
    const bool ready =
        (true && ... &&
         (hr = std::get<I>(slots).Prepare(I < positional ? &params->rgvarg[positional - 1 - I]
                                                         : nullptr),
          SUCCEEDED(hr) || (failed = static_cast<UINT>(positional - 1 - I), false)));
    if (!ready) {
      if (argErr) *argErr = failed;
      return hr;
    }
    using C = typename com_detail::MemberOf<decltype(Method)>::type;
    C* self = static_cast<C*>(iface);
    *methodResult = (self->*Method)(std::get<I>(slots).Get()...);
    (std::get<I>(slots).Finish(SUCCEEDED(*methodResult), result), ...);
    (void)result;
    return S_OK;
  }
};
