// Calling a method through IDispatch as the system's own code and its
// clients do: by dispid (ExecDS 0x12e) or by name (GetIDsOfNames first),
// with arguments by value in their natural order. Failures raise
// EOleException: for DISP_E_EXCEPTION with the callee's description,
// source, help context and scode, so the callee's message reaches the caller
// unchanged; otherwise with the HRESULT and its system text.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/com/OleVariant.h"
#include "platform/com/Unknown.h"

OleVariant DispatchCall(IDispatch* target, DISPID dispid, std::span<const OleVariant> args);
inline OleVariant DispatchCall(IDispatch* target, DISPID dispid,
                               std::initializer_list<OleVariant> args = {}) {
  return DispatchCall(target, dispid, std::span<const OleVariant>(args.begin(), args.size()));
}

// The dispid of a method name; raises EOleException (DISP_E_UNKNOWNNAME).
DISPID DispatchIdOfName(IDispatch* target, std::u16string_view name);

inline OleVariant DispatchCallByName(IDispatch* target, std::u16string_view name,
                                     std::initializer_list<OleVariant> args = {}) {
  return DispatchCall(target, DispatchIdOfName(target, name), args);
}
