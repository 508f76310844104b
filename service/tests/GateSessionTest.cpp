// Whole sessions through the gate with the broker's client end and its
// echo server library, reached through the registry like any class.
#include <barrier>

#include "platform/broker/tests/BrokerFixture.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/Exception.h"
#include "service/tests/GateFixture.h"

namespace {

// The echo library's own answer to COM's unload question.
HRESULT EchoCanUnloadNow() {
  // RTLD_NOLOAD returns a handle only for an already loaded library; dlclose then undoes the
  // reference this call added.
  void* handle = dlopen(EchoLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return S_OK;  // not even loaded
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
  // A missing DllCanUnloadNow export yields E_FAIL, matching neither expected answer.
  HRESULT hr = canUnload ? canUnload() : E_FAIL;
  dlclose(handle);
  return hr;
}

class GateSessionTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    // S_OK and not S_FALSE: COM must not already be initialised on the test thread.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    Open();
    gate->AddAddress("127.0.0.1");
    gate->AddAddress("127.0.0.2");
  }
  void TearDown() override {
    // The gate is torn down and the hooks cleared before unused libraries are freed and COM is
    // uninitialised.
    GateTest::TearDown();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  std::unique_ptr<TSocketConnection> Connect(const std::string& from = "127.0.0.1") {
    return std::make_unique<TSocketConnection>("127.0.0.1", gate->LocalPort(), from);
  }

  EchoRegistry registry;
};

TEST_F(GateSessionTest, APeerThatLeavesMidSessionHasItsObjectsReleased) {
  auto client = Connect();
  ComPtr<IDispatch> a = client->CreateObject("BrokerTest.Echo");
  ComPtr<IDispatch> b = client->CreateObject("BrokerTest.Echo");
  EXPECT_EQ(DispatchCallByName(a.get(), u"Add", {OleVariant(2), OleVariant(40)}).AsInt(), 42);
  EXPECT_EQ(ServerEchoObjects(), 2);
  // The two live echo objects keep the library loaded.
  EXPECT_EQ(EchoCanUnloadNow(), S_FALSE);
  // The client goes away holding its proxies.
  client->Close();
  WaitForCount("gone", 1);
  EXPECT_EQ(ServerEchoObjects(), 0);
  EXPECT_EQ(EchoCanUnloadNow(), S_OK);
  // A short pause lets a late duplicate report arrive before exactly three are required.
  std::this_thread::sleep_for(50ms);
  const std::vector<Report> r = Reports();
  ASSERT_EQ(r.size(), 3u);  // connect, then one disconnect and one gone
  EXPECT_EQ(r[1].hook, "disconnect");
  EXPECT_EQ(r[1].address, "127.0.0.1");
  EXPECT_EQ(r[2].address, "127.0.0.1");
}

TEST_F(GateSessionTest, AClassNotForSocketsIsRefusedAndTheConnectionGoesOn) {
  auto client = Connect();
  try {
    client->CreateObject("BrokerTest.Hidden");
    FAIL() << "created a class without Sockets = 1";
  } catch (const EOleException& e) {
    // The refusal names the class id of the hidden class.
    EXPECT_STREQ(e.what(), ("Object not available: " + GuidToString(CLSID_EchoNotForSockets)).c_str());
  }
  ComPtr<IDispatch> echo = client->CreateObject("BrokerTest.Echo");
  EXPECT_EQ(DispatchCallByName(echo.get(), u"Add", {OleVariant(1), OleVariant(1)}).AsInt(), 2);
  // The refused creation leaves the connection open: no disconnect is reported.
  EXPECT_EQ(Count("disconnect"), 0u);
}

TEST_F(GateSessionTest, SixteenClientsAtOnceEachWithItsOwnObject) {
  constexpr int kClients = 16, kCalls = 50;
  // Both barriers count the 16 clients plus the main thread, so the main thread counts objects
  // while every client holds one, and no call starts before that count.
  std::barrier allCreated(kClients + 1);
  std::barrier checked(kClients + 1);
  std::vector<std::thread> clients;
  std::atomic<int> right{0};
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      CoInitialize(nullptr);
      {
        // Connected and served before any of them ends: an ended
        // connection takes its address off the list.
        auto client = Connect(i % 2 ? "127.0.0.2" : "127.0.0.1");
        ComPtr<IDispatch> echo = client->CreateObject("BrokerTest.Echo");
        allCreated.arrive_and_wait();
        checked.arrive_and_wait();
        // Each correct sum adds one; 16 clients of 50 calls each must give 800.
        for (int k = 0; k < kCalls; ++k)
          right += DispatchCallByName(echo.get(), u"Add", {OleVariant(i), OleVariant(k)}).AsInt() == i + k;
      }
      // The connection and proxy ended with the scope above, before COM is uninitialised on this
      // thread.
      CoUninitialize();
    });
  allCreated.arrive_and_wait();
  EXPECT_EQ(ServerEchoObjects(), kClients);
  checked.arrive_and_wait();
  for (auto& c : clients) c.join();
  EXPECT_EQ(right.load(), kClients * kCalls);
  // Every client connection reports its end before the object count is checked.
  WaitForCount("gone", kClients);
  EXPECT_EQ(ServerEchoObjects(), 0);
}

}  // namespace
