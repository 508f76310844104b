// SQL text that inflates far past the longest statement the engine takes,
// sent over TCP to the installed QuarvService: refused with the library's
// message before it is inflated, while a second client keeps being served.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "platform/broker/SocketConnection.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/OleVariant.h"
#include "platform/data/ClientDataSet.h"
#include "server/Messages.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/InvokeLogin.h"
#include "server/tests/SqlBomb.h"
#include "service/tests/InstalledSystem.h"

namespace system_test {
namespace {

constexpr std::uint32_t kBombBytes = 250u << 20;
// Firebird 3's longest statement, in bytes.
constexpr unsigned kEngineLimit = 10485760;

struct Reply {
  HRESULT hr = E_FAIL;
  OleVariant value;
  std::string error;
};

Reply Invoke(IDispatch* object, DISPID id, std::vector<OleVariant> args) {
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

// A logged-in client: its connection and its data object.
struct Client {
  std::unique_ptr<TSocketConnection> connection;
  ComPtr<IDispatch> dsobj;

  Client(int port, const std::string& from) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!connection && std::chrono::steady_clock::now() < until) {
      try {
        connection = std::make_unique<TSocketConnection>("127.0.0.1", static_cast<uint16_t>(port), from);
      } catch (const std::exception&) {
        std::this_thread::sleep_for(20ms);
      }
    }
    if (!connection) throw std::runtime_error("not admitted: " + from);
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

  Reply ExecDS(const OleVariant& sql) {
    return Invoke(dsobj.get(), 0x12e, {sql, OleVariant::Null(), OleVariant::Null(), OleVariant::Null()});
  }
  // The first field of the first row, or the error.
  std::string Scalar(const char* sql) {
    Reply r = ExecDS(CompressVariant(StringToVariant(sql)));
    if (r.hr != S_OK) return "error: " + r.error;
    TClientDataSet rows;
    rows.SetData(DecompressVariant(r.value));
    return rows.Eof() ? "<no row>" : rows.Fields(0).AsString();
  }
};

class SqlBombTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    system_ = std::make_unique<InstalledSystem>();
    notify_ = std::make_unique<NotifySocket>(system_->Prefix() + "/notify");
    serverPort_ = FreePort(SOCK_STREAM);
    certPort_ = FreePort(SOCK_DGRAM);
    system_->MakeDatabaseAndRegister();
    system_->WritePorts(serverPort_, certPort_);
    service_ = std::make_unique<ServiceProcess>(*system_, *notify_);
    ASSERT_TRUE(notify_->WaitFor("READY=1\nSTATUS=Running")) << Output();
  }
  void TearDown() override {
    service_.reset();
    notify_.reset();
    system_.reset();
    CoUninitialize();
  }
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

TEST_F(SqlBombTest, BombIsRefusedWhileAnotherClientIsServed) {
  const OleVariant bomb = sql_bomb::Packet("select 1 from rdb$database", kBombBytes);
  char expected[256];
  std::snprintf(expected, sizeof expected, msg::kStatementTooLong, static_cast<unsigned>(kBombBytes), kEngineLimit);

  SendDatagram("127.0.0.2", certPort_, "IIS");
  Client other(serverPort_, "127.0.0.2");
  ASSERT_EQ(other.Scalar("select count(*) from rdb$database"), "1");

  // The bomb's client works on a thread of its own; the other client keeps
  // calling until the bomb's answer is in.
  std::promise<std::string> answered;
  double bombSeconds = 0;  // for the record (docs/wire.md), not asserted
  std::future<std::string> answer = answered.get_future();
  std::thread sender([&] {
    CoInitialize(nullptr);
    try {
      Client bomber(serverPort_, "127.0.0.1");
      const auto sent = std::chrono::steady_clock::now();
      Reply r = bomber.ExecDS(bomb);
      bombSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::string outcome = r.hr == S_OK ? "answered with rows" : r.error;
      // Its connection stays of use after the refusal.
      outcome += " | then " + bomber.Scalar("select 2 from rdb$database");
      answered.set_value(outcome);
    } catch (const std::exception& e) {
      answered.set_value(std::string("client failed: ") + e.what());
    }
    CoUninitialize();
  });
  int served = 0;
  std::string failure;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (answer.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    std::string got = other.Scalar("select count(*) from rdb$database");
    if (got == "1") {
      ++served;
    } else {
      failure = got;
      break;
    }
  }
  const bool done = answer.wait_for(20s) == std::future_status::ready;
  if (!done) service_.reset();  // ends the bomb's call, so the thread can be joined
  sender.join();
  ASSERT_TRUE(done) << "the bomb was not answered";
  RecordProperty("bomb_call_seconds", std::to_string(bombSeconds));
  RecordProperty("other_client_answers_meanwhile", served);
  EXPECT_EQ(answer.get(), std::string(expected) + " | then 2");
  EXPECT_EQ(failure, "") << "the other client's call failed after " << served << " answers";
  EXPECT_EQ(other.Scalar("select count(*) from rdb$database"), "1");

  service_->Signal(SIGTERM);
  auto status = service_->Wait();
  ASSERT_TRUE(status.has_value()) << "QuarvService did not end";
  EXPECT_EQ(*status, 0) << Output();
}

}  // namespace
}  // namespace system_test
