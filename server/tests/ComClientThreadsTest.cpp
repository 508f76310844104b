// Several client threads at once, as the service host's connection threads
// are: each enters an apartment of its own, creates its module through COM,
// logs in and runs statements, while the library's factories, counts and
// shared connection are used by all of them.
#include <atomic>
#include <thread>

#include "platform/com/OleVariant.h"
#include "platform/com/ServerExports.h"
#include "platform/data/ClientDataSet.h"
#include "server/tests/PinFirebird.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/SurfaceFixture.h"

// Firebird's engine is not built for ThreadSanitizer; what it does inside
// itself is not this library's to check.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "called_from_lib:libEngine12.so\n"
         "called_from_lib:libfbclient.so.2\n"
         "deadlock:libEngine12.so\n"
         "race:libEngine12.so\n";
}

namespace surface {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 3;

using ComClientThreadsTest = SurfaceFixture;

// One client's session; returns what failed, or "" when all went well.
std::string Session(int id) {
  if (CoInitialize(nullptr) != S_OK) return "no apartment";
  std::string failure;
  {
    ComPtr<IPellServer> module;
    HRESULT hr = CoCreateInstance(CLASS_PellServer, nullptr, CLSCTX_INPROC_SERVER, IPellServer::iid,
                                  module.ReceiveVoid());
    BStr code(DemoCode), password(DemoPassword), ver;
    OleVariant serverValue;
    ComPtr<IServer> server;
    ComPtr<IDSObj> dsobj;
    OleVariant dsobjValue;
    LONG rows = 0;
    OleVariant sql = CompressVariant(StringToVariant("update goods set qty = qty + 1 where id = " +
                                                     std::to_string(id % 3 + 1)));
    if (FAILED(hr)) {
      failure = "create";
    } else if (FAILED(module->Login(code.get(), password.get(), ver.Receive(), serverValue.Receive()))) {
      failure = "login: " + TakeThreadError().description;
    } else if (!(server = serverValue.AsDispatch().As<IServer>()) || FAILED(server->DSObj(dsobjValue.Receive())) ||
               !(dsobj = dsobjValue.AsDispatch().As<IDSObj>())) {
      failure = "data object";
    } else if (FAILED(dsobj->Exec(sql.get(), OleVariant::Null().get(), &rows)) || rows != 1) {
      failure = "exec: " + TakeThreadError().description;
    }
  }
  CoUninitialize();
  return failure;
}

TEST_F(ComClientThreadsTest, ClientsOnTheirOwnThreadsShareTheLibrary) {
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> clients;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) failures[t] = Session(t);
    });
  }
  for (std::thread& c : clients) c.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

  // Every update landed once.
  {
    ComPtr<IPellServer> module = CreateModule();
    ASSERT_TRUE(module);
    BStr code(DemoCode), password(DemoPassword), ver;
    OleVariant serverValue, dsobjValue, packet;
    ASSERT_EQ(module->Login(code.get(), password.get(), ver.Receive(), serverValue.Receive()), S_OK);
    ComPtr<IServer> server = serverValue.AsDispatch().As<IServer>();
    ASSERT_EQ(server->DSObj(dsobjValue.Receive()), S_OK);
    ComPtr<IDSObj> dsobj = dsobjValue.AsDispatch().As<IDSObj>();
    OleVariant sql = CompressVariant(StringToVariant("select sum(qty) from goods"));
    ASSERT_EQ(dsobj->ExecDS(sql.get(), OleVariant::Null().get(), OleVariant::Null().get(),
                            OleVariant::Null().get(), packet.Receive()),
              S_OK);
    TClientDataSet rows;
    rows.SetData(DecompressVariant(packet));
    EXPECT_EQ(rows.Fields(0).AsInteger(), 60 + kThreads * kRounds);
  }

  // Nothing of the library is in use any more.
  void* handle = dlopen(Install().Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, DllCanUnloadNowName));
  ASSERT_TRUE(canUnloadNow);
  EXPECT_EQ(canUnloadNow(), S_OK);
  dlclose(handle);
  pellsrv_test::PinFirebirdLibraries();
}

}  // namespace
}  // namespace surface
