// QUARV_INTERFACE declares an automation interface once: the C++ abstract
// class (vtable order = declaration order, after the parent's slots), one
// dispatch thunk per method, and the InterfaceDesc that the type library
// serves. See docs/com-runtime.md.
//
//   #define IBASE_METHODS(METHOD) METHOD(SetDBConnection, 0xc9, (In, VT_I4, Value))
//   QUARV_INTERFACE(IBase, IDispatch, "{7D7D9F6D-9F4A-4F17-96CE-EE2050237900}",
//                   DualInterfaceFlags, nullptr, IBASE_METHODS)
//
// Each parameter is (kind, automation type, name) with kind In, Out, InOut
// or OutRetval; In passes the type's C++ form (BSTR, LONG, VARIANT,
// VARIANT_BOOL...), the others a pointer to it. Use the macro at namespace
// scope; it also defines namespace QuarvDetail_<Name>.
#pragma once

#include <iterator>

#include "platform/com/DispatchThunk.h"
#include "platform/com/TypeDesc.h"

constexpr USHORT DualInterfaceFlags =
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;

// A for-each over macro arguments, results separated by commas.
#define QUARV_PARENS ()
#define QUARV_EXPAND(...) QUARV_EXPAND3(QUARV_EXPAND3(QUARV_EXPAND3(QUARV_EXPAND3(__VA_ARGS__))))
#define QUARV_EXPAND3(...) QUARV_EXPAND2(QUARV_EXPAND2(QUARV_EXPAND2(QUARV_EXPAND2(__VA_ARGS__))))
#define QUARV_EXPAND2(...) QUARV_EXPAND1(QUARV_EXPAND1(QUARV_EXPAND1(QUARV_EXPAND1(__VA_ARGS__))))
#define QUARV_EXPAND1(...) __VA_ARGS__
#define QUARV_FOR_EACH(macro, ...) __VA_OPT__(QUARV_EXPAND(QUARV_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define QUARV_FOR_EACH_STEP(macro, first, ...) \
  macro(first) __VA_OPT__(, QUARV_FOR_EACH_AGAIN QUARV_PARENS(macro, __VA_ARGS__))
#define QUARV_FOR_EACH_AGAIN() QUARV_FOR_EACH_STEP

// One parameter (kind, vt, name) in its three forms.
#define QUARV_DETAIL_SIG(p) QUARV_DETAIL_SIG_ p
#define QUARV_DETAIL_SIG_(kind, vt, name) ParamType<ParamKind::kind, vt> name
#define QUARV_DETAIL_PDESC(p) QUARV_DETAIL_PDESC_ p
#define QUARV_DETAIL_PDESC_(kind, vt, name) \
  ParamDesc { u"" #name, vt, static_cast<USHORT>(ParamKind::kind) }
#define QUARV_DETAIL_PTYPE(p) QUARV_DETAIL_PTYPE_ p
#define QUARV_DETAIL_PTYPE_(kind, vt, name) Param<ParamKind::kind, vt>

// One method (name, dispid, parameters...) in its three forms.
#define QUARV_DETAIL_PURE(method, dispid, ...) \
  virtual HRESULT STDMETHODCALLTYPE method(QUARV_FOR_EACH(QUARV_DETAIL_SIG, __VA_ARGS__)) = 0;
#define QUARV_DETAIL_PARAMS(method, dispid, ...)                                       \
  inline constexpr ParamDesc params_##method[] = {                                     \
      QUARV_FOR_EACH(QUARV_DETAIL_PDESC, __VA_ARGS__) __VA_OPT__(, ) ParamDesc{}};
#define QUARV_DETAIL_MDESC(method, dispid, ...)                                          \
  MethodDesc{u"" #method, dispid, params_##method,                                       \
             static_cast<UINT>(std::size(params_##method) - 1),                          \
             &DispatchThunk<&Self::method __VA_OPT__(, QUARV_FOR_EACH(QUARV_DETAIL_PTYPE, \
                                                                      __VA_ARGS__))>::Invoke},

#define QUARV_INTERFACE(Name, Parent, iidText, typeFlags, helpString, METHODS)           \
  struct Name : Parent {                                                                 \
    static constexpr IID iid = GuidLiteral(iidText);                                     \
    METHODS(QUARV_DETAIL_PURE)                                                           \
    static constexpr const InterfaceDesc& Desc();                                        \
                                                                                         \
   protected:                                                                            \
    ~Name() = default;                                                                   \
  };                                                                                     \
  namespace QuarvDetail_##Name {                                                         \
  using Self = Name;                                                                     \
  METHODS(QUARV_DETAIL_PARAMS)                                                           \
  inline constexpr MethodDesc methods[] = {METHODS(QUARV_DETAIL_MDESC) MethodDesc{}};    \
  inline constexpr UINT methodCount = static_cast<UINT>(std::size(methods) - 1);        \
  inline constexpr InterfaceDesc desc = {u"" #Name,                                      \
                                         Name::iid,                                      \
                                         &InterfaceDescOf<Parent>(),                     \
                                         (typeFlags),                                    \
                                         (helpString),                                   \
                                         methods,                                        \
                                         methodCount,                                    \
                                         InterfaceDescOf<Parent>().slotCount + methodCount}; \
  }                                                                                      \
  constexpr const InterfaceDesc& Name::Desc() { return QuarvDetail_##Name::desc; }
