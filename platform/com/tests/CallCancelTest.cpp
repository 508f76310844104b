#include "platform/com/CallCancel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Bounds every wait of these tests, so a fault fails instead of hanging.
constexpr auto kWatchdog = 20s;

// An operation that runs until its canceller stops it, as an engine
// statement does.
class BlockingOperation {
 public:
  void Run() {
    std::unique_lock lock(mutex_);
    running_ = true;
    changed_.notify_all();
    ASSERT_TRUE(changed_.wait_for(lock, kWatchdog, [this] { return stopped_; }));
  }
  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ++stops_;
    changed_.notify_all();
  }
  bool WaitRunning() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWatchdog, [this] { return running_; });
  }
  int Stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stopped_ = false;
  int stops_ = 0;
};

TEST(CallCancelSlot, CancelStopsTheOperationUnderWayAndRefusesLaterOnesUntilReset) {
  BlockingOperation op;
  std::promise<std::shared_ptr<TCallCancelSlot>> slotOf;
  std::promise<void> cancelled;
  struct Seen {
    bool fired = false;
    bool laterAdmitted = true;
    bool afterResetAdmitted = false;
  } seen;
  std::thread worker([&] {
    slotOf.set_value(TCallCancelSlot::Current());
    {
      TCancellableOperation scope([&] { op.Stop(); });
      ASSERT_TRUE(scope.Admitted());
      op.Run();
      seen.fired = scope.End();
    }
    // Later in the same call, e.g. after waiting for a lock.
    seen.laterAdmitted = TCancellableOperation([] {}).Admitted();
    TCallCancelSlot::Current()->Reset();
    seen.afterResetAdmitted = TCancellableOperation([] {}).Admitted();
  });
  std::shared_ptr<TCallCancelSlot> slot = slotOf.get_future().get();
  ASSERT_TRUE(op.WaitRunning());
  slot->Cancel();
  worker.join();
  EXPECT_TRUE(seen.fired);
  EXPECT_EQ(op.Stops(), 1);
  EXPECT_FALSE(seen.laterAdmitted);
  EXPECT_TRUE(seen.afterResetAdmitted);
  EXPECT_FALSE(slot->Cancelled());
}

TEST(CallCancelSlot, CancelBetweenOperationsRunsNoCancellerAndRefusesTheNextOne) {
  auto slot = TCallCancelSlot::Current();
  slot->Reset();
  int runs = 0;
  {
    TCancellableOperation done([&] { ++runs; });
    ASSERT_TRUE(done.Admitted());
    EXPECT_FALSE(done.End());
  }
  slot->Cancel();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(slot->Cancelled());
  TCancellableOperation next([&] { ++runs; });
  EXPECT_FALSE(next.Admitted());
  EXPECT_FALSE(next.End());
  EXPECT_EQ(runs, 0);
  slot->Reset();
}

TEST(CallCancelSlot, NestedOperationsKeepTheOutermostCancellerUntilItLeaves) {
  auto slot = TCallCancelSlot::Current();
  slot->Reset();
  int outer = 0, inner = 0;
  TCancellableOperation a([&] { ++outer; });
  ASSERT_TRUE(a.Admitted());
  {
    TCancellableOperation b([&] { ++inner; });
    ASSERT_TRUE(b.Admitted());
  }
  // The inner one has left; the outer operation is still under way.
  EXPECT_TRUE(slot->Busy());
  slot->Cancel();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 0);
  // Again, for a cancel the engine had nothing to apply to yet.
  slot->Cancel();
  EXPECT_EQ(outer, 2);
  EXPECT_TRUE(a.End());
  EXPECT_FALSE(slot->Busy());
  slot->Cancel();
  EXPECT_EQ(outer, 2);
  slot->Reset();
}

// The fault this guards against: with one shared attachment, cancelling a
// thread that only waits for the library lock must not cancel the holder's
// statement.
TEST(CallCancelSlot, CancellingAWaiterLeavesTheLockHoldersOperationAlone) {
  std::mutex libraryLock;
  BlockingOperation holderOp;
  int holderCancels = 0;
  std::promise<std::shared_ptr<TCallCancelSlot>> waiterSlot;
  std::promise<void> waiterWaiting;
  std::atomic<bool> waiterAdmitted{true};

  std::thread holder([&] {
    std::lock_guard lock(libraryLock);
    TCancellableOperation scope([&] {
      ++holderCancels;
      holderOp.Stop();
    });
    ASSERT_TRUE(scope.Admitted());
    holderOp.Run();
  });
  ASSERT_TRUE(holderOp.WaitRunning());
  std::thread waiter([&] {
    waiterSlot.set_value(TCallCancelSlot::Current());
    waiterWaiting.set_value();
    std::lock_guard lock(libraryLock);
    waiterAdmitted = TCancellableOperation([] {}).Admitted();
  });
  std::shared_ptr<TCallCancelSlot> slot = waiterSlot.get_future().get();
  waiterWaiting.get_future().wait();
  slot->Cancel();
  EXPECT_EQ(holderOp.Stops(), 0);
  holderOp.Stop();  // the holder's statement ends by itself
  holder.join();
  waiter.join();
  EXPECT_EQ(holderCancels, 0);
  EXPECT_FALSE(waiterAdmitted.load());
}

// Once Leave has returned, the canceller is never run: a cancel that races
// with the end of an operation either runs it while the operation is still
// registered or not at all.
TEST(CallCancelSlot, CancelRacingWithOperationsOnlyEverRunsARegisteredCanceller) {
  std::promise<std::shared_ptr<TCallCancelSlot>> slotOf;
  std::atomic<bool> stop{false};
  std::atomic<int> strayRuns{0};
  std::atomic<int> runs{0};
  std::thread worker([&] {
    auto slot = TCallCancelSlot::Current();
    slotOf.set_value(slot);
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
      std::atomic<bool> registered{true};
      {
        TCancellableOperation scope([&] {
          if (!registered.load()) ++strayRuns;
          ++runs;
        });
        scope.End();
        registered = false;
      }
      slot->Reset();
    }
  });
  std::shared_ptr<TCallCancelSlot> slot = slotOf.get_future().get();
  for (int i = 0; i < 20000 && runs.load() < 200; ++i) {
    slot->Cancel();
    std::this_thread::yield();
  }
  stop = true;
  worker.join();
  EXPECT_EQ(strayRuns.load(), 0);
  EXPECT_GT(runs.load(), 0);  // the race was exercised
}

TEST(CallCancelSlot, EachThreadHasItsOwnSlot) {
  auto mine = TCallCancelSlot::Current();
  std::shared_ptr<TCallCancelSlot> other;
  std::thread([&] { other = TCallCancelSlot::Current(); }).join();
  ASSERT_TRUE(other);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, TCallCancelSlot::Current());
  other->Cancel();  // outlives its thread
  EXPECT_TRUE(other->Cancelled());
  EXPECT_FALSE(mine->Cancelled());
}

}  // namespace
