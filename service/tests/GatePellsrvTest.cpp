// The installed Pellsrv.so through the gate: a client that leaves
// mid-session has its modules released, the online list shrinks, and its
// connection's end is reported once with its address.
#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "platform/broker/SocketConnection.h"
#include "platform/com/DispatchCall.h"
#include "platform/threads/testing/RunLoopThread.h"
#include "platform/threads/testing/Watchdog.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/SurfaceFixture.h"
#include "service/ListenSocket.h"

namespace surface {
namespace {

using namespace std::chrono_literals;

class GatePellsrvTest : public SurfaceFixture {
 protected:
  void SetUp() override {
    SurfaceFixture::SetUp();
    gate = std::make_unique<TListenSocket>();
    // The gate's own ClientGone is kept and called before the count rises, so WaitGone returning
    // means the gate has already handled the end.
    TRemoteHostEvent gone = ClientGoneHook;
    ClientDisconnectHook = [this](TSocketDispatcherThread*, TRemoteHostInfo info) {
      std::lock_guard lock(mutex);
      disconnects.push_back(info.Address);
    };
    ClientGoneHook = [this, gone](TSocketDispatcherThread* t, TRemoteHostInfo info) {
      gone(t, info);
      ++goneCount;
    };
    gate->Open();
    gate->AddAddress("127.0.0.1");
    gate->AddAddress("127.0.0.2");
  }
  void TearDown() override {
    if (!gate) return;  // skipped
    gate.reset();
    ClientDisconnectHook = ClientGoneHook = nullptr;
    SurfaceFixture::TearDown();
  }
  std::unique_ptr<TSocketConnection> Connect(const std::string& from) {
    return std::make_unique<TSocketConnection>("127.0.0.1", gate->LocalPort(), from);
  }
  ComPtr<IDispatch> Login(IDispatch* module) {
    return login_test::Login(module, DemoCode, DemoPassword).AsDispatch();
  }
  HRESULT CanUnloadNow() {
    // RTLD_NOLOAD gives a handle only when the library is already loaded, never loading it; not
    // loaded means nothing is held, hence S_OK.
    void* handle = dlopen(Install().Library().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return S_OK;
    auto f = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
    // A library without DllCanUnloadNow gives E_FAIL, which matches neither expected answer.
    HRESULT hr = f ? f() : E_FAIL;
    dlclose(handle);
    return hr;
  }
  void WaitGone(int n) {
    // Polls about 5 s in 1 ms steps, then asserts the exact count, so a second report for one
    // connection also fails.
    for (int i = 0; i < 5000 && goneCount.load() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(goneCount.load(), n);
  }
  std::string OnlinePrefix(IDispatch* server) {
    // Only the first two characters of the string from dispatch 0x130 are compared, such as "2,"
    // while both clients are logged in.
    return AnsiToUtf8(VariantToString(DispatchCall(server, 0x130))).substr(0, 2);
  }

  Watchdog watchdog{120s};  // the installed library and its engine are slow under the sanitizers
  RunLoopThread loop;
  std::mutex mutex;
  std::vector<std::string> disconnects;
  std::atomic<int> goneCount{0};
  std::unique_ptr<TListenSocket> gate;
};

TEST_F(GatePellsrvTest, AClientThatLeavesMidSessionHasItsModulesReleased) {
  auto leaving = Connect("127.0.0.2");
  ComPtr<IDispatch> module = leaving->CreateObject(ProgId);
  ComPtr<IDispatch> server = Login(module.get());
  ASSERT_TRUE(server);
  auto staying = Connect("127.0.0.1");
  ComPtr<IDispatch> otherModule = staying->CreateObject(ProgId);
  ComPtr<IDispatch> otherServer = Login(otherModule.get());
  EXPECT_EQ(OnlinePrefix(otherServer.get()), "2,");
  // The logged-in modules keep the library from unloading.
  EXPECT_EQ(CanUnloadNow(), S_FALSE);

  leaving->Close();  // holding its proxies
  WaitGone(1);
  EXPECT_EQ(OnlinePrefix(otherServer.get()), "1,") << "the online list did not shrink";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(disconnects, std::vector<std::string>{"127.0.0.2"});
  }
  // Every proxy of the staying client is released before its connection ends, and only after that
  // second end may the library unload.
  otherServer.Reset();
  otherModule.Reset();
  staying.reset();
  WaitGone(2);
  EXPECT_EQ(CanUnloadNow(), S_OK);
  std::lock_guard lock(mutex);
  // Each connection's end is reported once, in the order they closed, with the address it
  // connected from.
  EXPECT_EQ(disconnects, (std::vector<std::string>{"127.0.0.2", "127.0.0.1"}));
}

}  // namespace
}  // namespace surface
