// Login(UserCode, Password, Ver by reference) through IDispatch::Invoke, as
// the service host's clients call it: dispid 0x12d, three arguments, Ver a
// BSTR by reference that the call writes back. For the tests that reach the
// remote data module in process, through the gate or over TCP.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/BStr.h"
#include "platform/com/Exception.h"
#include "platform/com/OleVariant.h"

namespace login_test {

struct LoginReply {
  HRESULT hr = E_FAIL;
  OleVariant value;    // the server object when the call succeeded
  std::u16string ver;  // Ver as the call left it
  // From the exception information of a DISP_E_EXCEPTION (UTF-8).
  std::string description, source;
  SCODE scode = 0;
  UINT argErr = 0;
};

inline LoginReply InvokeLogin(IDispatch* module, std::u16string_view code, std::u16string_view password,
                              std::u16string_view ver = u"0.0.1") {
  BStr user(code), pwd(password);
  BSTR verText = BStr(ver).Detach();
  VARIANT args[3];  // last argument first
  for (VARIANT& a : args) VariantInit(&a);
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &verText;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = pwd.get();
  args[2].vt = VT_BSTR;
  args[2].bstrVal = user.get();
  DISPPARAMS params{args, nullptr, 3, 0};
  LoginReply reply;
  EXCEPINFO excep{};
  reply.hr = module->Invoke(0x12d, IID_NULL, 0, DISPATCH_METHOD, &params, reply.value.Receive(), &excep,
                            &reply.argErr);
  reply.ver = std::u16string(BStr::Attach(verText).View());
  BStr description = BStr::Attach(excep.bstrDescription), source = BStr::Attach(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  if (reply.hr == DISP_E_EXCEPTION) {
    reply.description = description.Utf8();
    reply.source = source.Utf8();
    reply.scode = excep.scode;
  }
  return reply;
}

// The server object; a failure raises EOleException with the module's
// message, code and source, as a client's dispatch call would.
inline OleVariant Login(IDispatch* module, std::u16string_view code, std::u16string_view password,
                        std::u16string* verOut = nullptr) {
  LoginReply reply = InvokeLogin(module, code, password);
  if (verOut) *verOut = reply.ver;
  if (reply.hr == DISP_E_EXCEPTION) throw EOleException(reply.description, reply.scode, reply.source);
  OleCheck(reply.hr);
  return reply.value;
}

}  // namespace login_test
