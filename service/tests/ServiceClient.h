// What the tests of the installed QuarvService share: a fixture that runs
// it on free ports, calls by dispid with the server's message, and a client
// that is announced, admitted and logged in.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/broker/SocketConnection.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/OleVariant.h"
#include "platform/data/ClientDataSet.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/InvokeLogin.h"
#include "service/tests/InstalledSystem.h"

namespace system_test {

// A call's outcome: the server's message in error when it failed.
struct Reply {
  HRESULT hr = E_FAIL;
  OleVariant value;
  std::string error;
};

inline Reply Invoke(IDispatch* object, DISPID id, std::vector<OleVariant> args) {
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->get());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  Reply r;
  EXCEPINFO excep{};
  r.hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, r.value.Receive(), &excep, nullptr);
  BStr why = BStr::Attach(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrHelpFile);
  if (r.hr != S_OK) r.error = why.View().empty() ? "HRESULT " + std::to_string(r.hr) : why.Utf8();
  return r;
}

// SQL text as the library's clients send it.
inline OleVariant Sql(const std::string& text) { return CompressVariant(StringToVariant(text)); }

// A client announced from `from` and admitted, logged in as demo: its
// connection and its data object.
struct Client {
  std::unique_ptr<TSocketConnection> connection;
  ComPtr<IDispatch> dsobj;

  Client(int serverPort, int certPort, const std::string& from) {
    connection = ConnectAnnounced("127.0.0.1", static_cast<uint16_t>(serverPort), static_cast<uint16_t>(certPort),
                                  from, std::chrono::seconds(20));
    ComPtr<IDispatch> module = connection->CreateObject("Pellsrv.PellServer");
    login_test::LoginReply login = login_test::InvokeLogin(module.get(), u"demo", u"demo");
    if (login.hr != S_OK) throw std::runtime_error("login: " + login.description);
    Reply d = Invoke(login.value.AsDispatch().get(), 0x12d, {});
    if (d.hr != S_OK) throw std::runtime_error("DSObj: " + d.error);
    dsobj = d.value.AsDispatch();
  }
  ~Client() {
    dsobj.Reset();
    connection.reset();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ExecDS with the statement as sent: compressed text, or any packet.
  Reply ExecDS(const OleVariant& sql) {
    return Invoke(dsobj.get(), 0x12e, {sql, OleVariant::Null(), OleVariant::Null(), OleVariant::Null()});
  }
  Reply ExecDS(const std::string& sql) { return ExecDS(Sql(sql)); }
  Reply ExecDS(const char* sql) { return ExecDS(Sql(sql)); }
  Reply Exec(const std::string& sql) { return Invoke(dsobj.get(), 0x12f, {Sql(sql), OleVariant::Null()}); }
  Reply TranStart() { return Invoke(dsobj.get(), 0x132, {}); }
  Reply TranCommit() { return Invoke(dsobj.get(), 0x134, {}); }
  // The first field of the first row, or the error.
  std::string Scalar(const std::string& sql) {
    Reply r = ExecDS(sql);
    if (r.hr != S_OK) return "error: " + r.error;
    TClientDataSet rows;
    rows.SetData(DecompressVariant(r.value));
    return rows.Eof() ? "<no row>" : rows.Fields(0).AsString();
  }
};

// QuarvService installed into a fresh prefix, to be run on free ports.
// The apartment is the test's own business: some fork before making one.
class InstalledServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_unique<InstalledSystem>();
    notify_ = std::make_unique<NotifySocket>(system_->Prefix() + "/notify");
    serverPort_ = FreePort(SOCK_STREAM);
    certPort_ = FreePort(SOCK_DGRAM);
  }
  void TearDown() override {
    service_.reset();
    notify_.reset();
    system_.reset();
  }
  // Starts the service on the test's ports, with more settings after
  // them, and waits until it is running.
  void Start(const std::string& extraSettings = {}) {
    system_->WriteIni("[QuarvService]\nServerPort=" + std::to_string(serverPort_) +
                      "\nCertPort=" + std::to_string(certPort_) + "\n" + extraSettings);
    service_ = std::make_unique<ServiceProcess>(*system_, *notify_);
    ASSERT_TRUE(notify_->WaitFor("READY=1\nSTATUS=Running")) << Output();
  }
  // Stops it with sig: it ends with exit status 0.
  void StopWithStatusZero(int sig = SIGTERM) {
    service_->Signal(sig);
    auto status = service_->Wait();
    ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
    EXPECT_EQ(*status, 0) << Output();
  }
  // What the service wrote to its standard output and error.
  std::string Output() const {
    std::ifstream in(system_->Prefix() + "/service.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::unique_ptr<InstalledSystem> system_;
  std::unique_ptr<NotifySocket> notify_;
  std::unique_ptr<ServiceProcess> service_;
  int serverPort_ = 0, certPort_ = 0;
};

}  // namespace system_test
