// A client program of the installed system, built from the installed
// headers alone (pkg-config quarv): it announces itself to the service,
// connects, creates Pellsrv.PellServer and logs in.
//
//   login-client HOST CERTPORT SERVERPORT USERCODE PASSWORD [LOCALADDRESS]
//
// Exit status: 0 logged in; 1 the login or the connection failed; 2 usage.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "platform/broker/SocketConnection.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/OleVariant.h"
#include "server/Pellsrv_TLB.h"

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: login-client HOST CERTPORT SERVERPORT USERCODE PASSWORD [LOCALADDRESS]\n");
    return 2;
  }
  std::string host = argv[1];
  auto certPort = static_cast<uint16_t>(std::atoi(argv[2]));
  auto serverPort = static_cast<uint16_t>(std::atoi(argv[3]));
  std::string local = argc == 7 ? argv[6] : "";
  CoInitialize(nullptr);
  int status = 1;
  try {
    std::unique_ptr<TSocketConnection> admitted = ConnectAnnounced(host, serverPort, certPort, local);
    TSocketConnection& connection = *admitted;
    ComPtr<IDispatch> module = connection.CreateObject("Pellsrv.PellServer");

    BStr code = BStr::FromUtf8(argv[4]), password = BStr::FromUtf8(argv[5]);
    BSTR ver = BStr(u"0.0.1").Detach();
    VARIANT args[3];  // the last argument first
    for (VARIANT& a : args) VariantInit(&a);
    args[0].vt = VT_BYREF | VT_BSTR;
    args[0].pbstrVal = &ver;
    args[1].vt = VT_BSTR;
    args[1].bstrVal = password.get();
    args[2].vt = VT_BSTR;
    args[2].bstrVal = code.get();
    DISPPARAMS params{args, nullptr, 3, 0};
    OleVariant server;
    EXCEPINFO excep{};
    HRESULT hr = module->Invoke(0x12d, IID_NULL, 0, DISPATCH_METHOD, &params, server.Receive(),
                                &excep, nullptr);
    BStr version = BStr::Attach(ver);
    if (hr == S_OK && server.Type() == VT_DISPATCH) {
      std::printf("logged in; server version %s\n", version.Utf8().c_str());
      status = 0;
    } else {
      BStr why = BStr::Attach(excep.bstrDescription);
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrHelpFile);
      std::fprintf(stderr, "login failed: %s (0x%08X)\n", why.Utf8().c_str(), static_cast<unsigned>(hr));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "login-client: %s\n", e.what());
  }
  CoUninitialize();
  return status;
}
