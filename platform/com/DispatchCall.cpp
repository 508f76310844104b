/*
 * Calls an IDispatch method by dispid and looks up a single name's dispid, turning every failure
 * into EOleException. DispatchCall reverses its arguments into DISPPARAMS, calls Invoke as
 * DISPATCH_METHOD with no named arguments, and unpacks EXCEPINFO when the callee raises.
 */
#include "platform/com/DispatchCall.h"

#include <vector>

#include "platform/com/BStr.h"
#include "platform/com/Exception.h"

OleVariant DispatchCall(IDispatch* target, DISPID dispid, std::span<const OleVariant> args) {
  if (!target) throw EOleException(SysErrorMessage(E_POINTER), E_POINTER);
  // The callee only reads [in] arguments, so shallow copies do; COM wants
  // them last first.
  std::vector<VARIANTARG> reversed(args.size());
  // Arguments (a, b, c) become rgvarg [c, b, a]; the VARIANTs are copied bitwise, so nothing is
  // freed here.
  for (std::size_t i = 0; i < args.size(); ++i) reversed[args.size() - 1 - i] = args[i].get();
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};
  OleVariant result;
  EXCEPINFO info{};
  UINT argErr = 0;
  HRESULT hr = target->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                              result.Receive(), &info, &argErr);
  if (hr == DISP_E_EXCEPTION) {
    // The deferred fill-in must run before the strings and scode are read.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // Attach owns the three BSTRs, so they are freed even when the throw below leaves the scope.
    BStr source = BStr::Attach(info.bstrSource);
    BStr description = BStr::Attach(info.bstrDescription);
    BStr helpFile = BStr::Attach(info.bstrHelpFile);
    // An scode of 0 means the callee named no code, so DISP_E_EXCEPTION stands in.
    HRESULT code = info.scode != 0 ? info.scode : DISP_E_EXCEPTION;
    std::string message = description.Utf8();
    if (message.empty()) message = SysErrorMessage(code);
    throw EOleException(message, code, source.Utf8(), helpFile.Utf8(), info.dwHelpContext);
  }
  if (FAILED(hr)) throw EOleException(SysErrorMessage(hr), hr);
  return result;
}

DISPID DispatchIdOfName(IDispatch* target, std::u16string_view name) {
  if (!target) throw EOleException(SysErrorMessage(E_POINTER), E_POINTER);
  // Copied because GetIDsOfNames takes a 0-terminated string, which a string_view need not be.
  std::u16string text(name);
  LPOLESTR names[] = {text.data()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw EOleException(SysErrorMessage(hr), hr);
  return id;
}
