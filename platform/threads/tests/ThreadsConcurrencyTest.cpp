// Many threads synchronising with the run loop and posting to one another's
// queues at once; run under ThreadSanitizer in the concurrency label.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/threads/MessageQueue.h"
#include "platform/threads/RunLoop.h"
#include "platform/threads/testing/RunLoopThread.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

TEST(ThreadsConcurrencyTest, ManyThreadsSynchronizeAndPost) {
  Watchdog watchdog(60s);
  RunLoopThread loop;
  constexpr int kThreads = 8, kCalls = 500;
  int onLoop = 0;  // touched only on the loop's thread
  std::atomic<int> posted{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        MainRunLoop::Instance().Synchronize([&] { ++onLoop; });
        MainRunLoop::Instance().Post([&] { posted.fetch_add(1); });
      }
    });
  for (auto& w : workers) w.join();
  MainRunLoop::Instance().Synchronize([] {});  // posts before this have run
  int seen = 0;
  MainRunLoop::Instance().Synchronize([&] { seen = onLoop; });
  EXPECT_EQ(seen, kThreads * kCalls);
  EXPECT_EQ(posted.load(), kThreads * kCalls);
}

TEST(ThreadsConcurrencyTest, PostersAndAnOwnerDispatchingAtOnce) {
  Watchdog watchdog(60s);
  constexpr int kPosters = 6, kEach = 1000;
  std::promise<std::shared_ptr<ThreadMessageQueue>> made;
  auto queueFuture = made.get_future();
  int received = 0;  // only the owner touches it
  std::thread owner([&] {
    auto queue = ThreadMessageQueue::CurrentShared();
    made.set_value(queue);
    while (received < kPosters * kEach) {
      pollfd p{queue->Fd(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      queue->DispatchAll();
    }
  });
  auto queue = queueFuture.get();
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) queue->Post([&] { ++received; });
    });
  for (auto& p : posters) p.join();
  owner.join();
  EXPECT_EQ(received, kPosters * kEach);
}

}  // namespace
