// Sixteen clients at once over TCP, each with its own module on its own
// connection thread of the test server, sharing the library's one
// database connection.
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "platform/broker/SocketConnection.h"
#include "platform/broker/testing/BrokerTestServer.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/ServerExports.h"
#include "platform/data/ClientDataSet.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/PinFirebird.h"
#include "server/tests/SurfaceFixture.h"

// Firebird's engine is not built for ThreadSanitizer; what it does inside
// itself is not this library's to check.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  // ThreadSanitizer reads this function at startup; each line names a report kind and the library
  // whose frames it is silenced for.
  return "called_from_lib:libEngine12.so\n"
         "called_from_lib:libfbclient.so.2\n"
         "deadlock:libEngine12.so\n"
         "race:libEngine12.so\n";
}

namespace surface {
namespace {

constexpr int kClients = 16;

// The queries are plain ASCII, so no code-page conversion comes before compressing.
OleVariant Sql(const std::string& text) { return CompressVariant(StringToVariant(text)); }

using BrokerThreadsTest = SurfaceFixture;

TEST_F(BrokerThreadsTest, SixteenClientsAtOnce) {
  std::atomic<int> done{0};
  // Each thread writes only its own slot, so no lock is needed; an empty slot means that client
  // finished.
  std::vector<std::string> failures(kClients);
  {
    // The server lives in this block so its connections are over before the unload check.
    BrokerTestServer server;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        try {
          TSocketConnection c("127.0.0.1", server.Port());
          ComPtr<IDispatch> module = c.CreateObject(ProgId);
          // Detach hands the BSTR to verText, which Invoke may replace through the by-reference
          // argument; it is freed after Invoke whatever the result, before OleCheck can throw.
          BStr ver(u"");
          BSTR verText = ver.Detach();
          OleVariant code(DemoCode), pwd(DemoPassword);
          VARIANT args[3] = {};
          args[0].vt = VT_BYREF | VT_BSTR;
          args[0].pbstrVal = &verText;
          // IDispatch arguments go in reverse order, so args[2], the code, is the first parameter
          // and the version the last.
          args[1] = pwd.get();
          args[2] = code.get();
          DISPPARAMS params{args, nullptr, 3, 0};
          OleVariant login;
          HRESULT hr = module->Invoke(0x12d, IID_NULL, 0, DISPATCH_METHOD, &params, login.Receive(), nullptr, nullptr);
          SysFreeString(verText);
          OleCheck(hr);
          ComPtr<IDispatch> dsobj = DispatchCall(login.AsDispatch().get(), 0x12d).AsDispatch();
          // Client i expects 1 + i % 3 rows: client 4 selects ids up to 2 and gets two.
          for (int round = 0; round < 3; ++round) {
            OleVariant packet = DispatchCall(dsobj.get(), 0x12e,
                                             {Sql("select id from goods where id <= " + std::to_string(1 + i % 3)),
                                              OleVariant::Null(), OleVariant::Null(), OleVariant::Null()});
            TClientDataSet rows;
            rows.SetData(DecompressVariant(packet));
            if (rows.RecordCount() != 1 + i % 3) throw std::runtime_error("wrong row count");
          }
          ++done;
        } catch (const std::exception& e) {
          failures[i] = e.what();
        }
      });
    }
    for (auto& t : clients) t.join();
    // All sixteen connections must have ended.
    EXPECT_TRUE(server.WaitEnded(kClients));
  }
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
  EXPECT_EQ(done, kClients);
  // RTLD_NOLOAD only finds the library the server already loaded; with every module gone,
  // DllCanUnloadNow must answer S_OK.
  void* handle = dlopen(Install().Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, DllCanUnloadNowName));
  EXPECT_EQ(canUnloadNow(), S_OK);
  dlclose(handle);
  pellsrv_test::PinFirebirdLibraries();
}

}  // namespace
}  // namespace surface
