// Closing the server socket while connection threads are inside calls that
// wait for engine work or for a lock that such work holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/com/CallCancel.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

class CallThread : public TServerClientThread {
 public:
  using Body = std::function<void()>;
  CallThread(std::shared_ptr<StreamSocket> socket, Body body)
      : TServerClientThread(std::move(socket)), body_(std::move(body)) {}

 protected:
  void ClientExecute() override { body_(); }

 private:
  Body body_;
};

// What the connection threads did, for the test to wait on and check.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  bool holderRunning = false;
  bool holderStopped = false;
  int cancellerRuns = 0;
  int stopOnRun = 1;  // the canceller run that stops the operation
  bool holderFired = false;
  int waitersRefused = 0;
  int waitersAdmitted = 0;

  void Wait(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, done));
  }
};

class ServerSocketCancelTest : public ::testing::Test {
 protected:
  // The first connection holds the lock and runs an operation that only
  // its canceller stops; every later one waits for the lock, then starts
  // an operation of its own.
  void SetUp() override {
    server.OnGetThread = [this](std::shared_ptr<StreamSocket> socket) -> TServerClientThread* {
      const bool first = connections++ == 0;
      return new CallThread(std::move(socket), [this, first] { first ? Hold() : Wait(); });
    };
  }
  void Hold() {
    std::lock_guard held(libraryLock);
    TCancellableOperation op([this] {
      std::lock_guard lock(calls.mutex);
      if (++calls.cancellerRuns >= calls.stopOnRun) calls.holderStopped = true;
      calls.changed.notify_all();
    });
    ASSERT_TRUE(op.Admitted());
    std::unique_lock lock(calls.mutex);
    calls.holderRunning = true;
    calls.changed.notify_all();
    ASSERT_TRUE(calls.changed.wait_for(lock, 15s, [this] { return calls.holderStopped; }));
    lock.unlock();
    const bool fired = op.End();
    lock.lock();
    calls.holderFired = fired;
  }
  void Wait() {
    std::lock_guard held(libraryLock);
    TCancellableOperation op([] {});
    std::lock_guard lock(calls.mutex);
    ++(op.Admitted() ? calls.waitersAdmitted : calls.waitersRefused);
  }
  std::shared_ptr<StreamSocket> Connect() {
    return StreamSocket::Connect("127.0.0.1", server.LocalPort(), "127.0.0.1");
  }

  Watchdog watchdog{30s};
  std::mutex libraryLock;
  Calls calls;
  int connections = 0;  // accept thread only
  TServerSocket server;
};

TEST_F(ServerSocketCancelTest, CloseCancelsTheRunningCallAndTheCallsWaitingForItsLock) {
  server.Open();
  auto holder = Connect();
  calls.Wait([&] { return calls.holderRunning; });
  auto waiterA = Connect();
  auto waiterB = Connect();
  // Both are served (their threads exist) before the close.
  for (int spin = 0; spin < 5000 && server.ThreadCount() != 3; ++spin) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(server.ThreadCount(), 3u);
  server.Close();
  EXPECT_EQ(server.ThreadCount(), 0u);
  EXPECT_TRUE(calls.holderFired);
  EXPECT_EQ(calls.waitersRefused, 2);
  EXPECT_EQ(calls.waitersAdmitted, 0);
}

TEST_F(ServerSocketCancelTest, CloseCancelsAgainACallThatTheFirstCancelMissed) {
  calls.stopOnRun = 2;  // the first cancel finds nothing to cancel
  server.RecancelInterval = 10ms;
  server.Open();
  auto holder = Connect();
  calls.Wait([&] { return calls.holderRunning; });
  server.Close();
  EXPECT_GE(calls.cancellerRuns, 2);
  EXPECT_TRUE(calls.holderFired);
  EXPECT_EQ(server.ThreadCount(), 0u);
}

TEST_F(ServerSocketCancelTest, AThreadReusedAfterACancelledCallServesTheNextCallNormally) {
  server.OnGetThread = [this](std::shared_ptr<StreamSocket> socket) -> TServerClientThread* {
    return new CallThread(std::move(socket), [this] {
      // Cancelled in its first connection, as a watcher does for a peer
      // that has gone; the next connection of the same thread is admitted.
      auto slot = TCallCancelSlot::Current();
      std::lock_guard lock(calls.mutex);
      ++(TCancellableOperation([] {}).Admitted() ? calls.waitersAdmitted : calls.waitersRefused);
      slot->Cancel();
      calls.changed.notify_all();
    });
  };
  server.ThreadCacheSize = 1;
  server.Open();
  for (int i = 1; i <= 2; ++i) {
    auto s = Connect();
    calls.Wait([&] { return calls.waitersAdmitted + calls.waitersRefused == i; });
    // The second connection goes to the same thread, idle in the cache.
    for (int spin = 0; spin < 5000 && server.IdleThreadCount() != 1; ++spin)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server.IdleThreadCount(), 1u);
  }
  server.Close();
  EXPECT_EQ(calls.waitersAdmitted, 2);
  EXPECT_EQ(calls.waitersRefused, 0);
}

}  // namespace
