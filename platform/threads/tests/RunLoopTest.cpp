/*
 * Drives the single MainRunLoop instance, mostly with RunLoopThread running it on a thread of its
 * own and a Watchdog aborting on a deadlock. The tests cover where Synchronize runs its call and
 * when it runs inline, how exceptions travel, the order of Post, Quit before and during Run, and
 * another loop serving a waiting caller through WakeFd and RunPending. Every test shares the one
 * instance, so the quit flag and the queue carry over from one test to the next.
 */
#include "platform/threads/RunLoop.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/testing/RunLoopThread.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(RunLoopTest, SynchronizeRunsOnTheLoopThreadAndWaits) {
  Watchdog watchdog(10s);
  RunLoopThread loop;
  std::thread::id ranOn;
  bool finished = false;
  std::thread worker([&] {
    MainRunLoop::Instance().Synchronize([&] {
      std::this_thread::sleep_for(20ms);  // the caller must still be waiting
      ranOn = std::this_thread::get_id();
    });
    // True only if Synchronize returned after the call had set ranOn, that is, only if the caller
    // waited.
    finished = ranOn == loop.Id();
  });
  worker.join();
  EXPECT_EQ(ranOn, loop.Id());
  EXPECT_TRUE(finished);
}

TEST(RunLoopTest, SynchronizeCarriesTheExceptionToTheCaller) {
  Watchdog watchdog(10s);
  RunLoopThread loop;
  std::string caught;
  std::thread worker([&] {
    try {
      MainRunLoop::Instance().Synchronize([] { throw std::runtime_error("from the loop"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(caught, "from the loop");
  // The loop survived and still serves.
  int served = 0;
  // The test thread is not the loop's thread, so this call is queued and the loop thread must
  // still be serving.
  MainRunLoop::Instance().Synchronize([&] { ++served; });
  EXPECT_EQ(served, 1);
}

TEST(RunLoopTest, NestedSynchronizeOnTheLoopThreadRunsInline) {
  Watchdog watchdog(10s);
  RunLoopThread loop;
  std::vector<int> order;
  // The outer call runs on the loop thread. There the inner Synchronize finds OnLoopThread true
  // and runs inline; queuing it would make the loop thread wait for itself.
  MainRunLoop::Instance().Synchronize([&] {
    order.push_back(1);
    MainRunLoop::Instance().Synchronize([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, MainThreadWithoutARunningLoopRunsInline) {
  // gtest runs the tests on the process's main thread.
  std::thread::id ranOn;
  // No Run() is active and this is the main thread, so the call runs inline and its exception
  // comes straight out of Synchronize.
  MainRunLoop::Instance().Synchronize([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_THROW(MainRunLoop::Instance().Synchronize([] { throw std::logic_error("x"); }),
               std::logic_error);
}

TEST(RunLoopTest, PostKeepsOrderDoesNotWaitAndSurvivesAFailingCall) {
  Watchdog watchdog(10s);
  RunLoopThread loop;
  std::vector<int> order;
  std::atomic<bool> release{false};
  // Blocks the loop until release, so the calls posted next queue up behind it; Post returning
  // shows it does not wait.
  MainRunLoop::Instance().Post([&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    order.push_back(1);
  });
  // RunAll puts the calls after this one back and rethrows, RunRound drops the exception, and the
  // next round runs the rest.
  MainRunLoop::Instance().Post([] { throw std::runtime_error("nobody waits for this"); });
  MainRunLoop::Instance().Post([&] { order.push_back(2); });
  // Post returned while the first call still blocks the loop.
  release.store(true);
  // Queued behind the posts, so when it returns, 1 and 2 have already run in order.
  MainRunLoop::Instance().Synchronize([&] { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoopTest, QuitFromAnotherThreadEndsRunAndAnEarlyQuitIsKept) {
  Watchdog watchdog(10s);
  std::thread quitter([] {
    std::this_thread::sleep_for(20ms);
    MainRunLoop::Instance().Quit();
  });
  MainRunLoop::Instance().Run();  // on the main thread, as the service does
  quitter.join();
  // Run clears the quit flag when it returns, so a later Run loops again.
  EXPECT_FALSE(MainRunLoop::Instance().QuitRequested());

  // With no Run() active the flag stays set. Run sees it before its first poll, runs one round and
  // returns.
  MainRunLoop::Instance().Quit();
  MainRunLoop::Instance().Run();  // returns at once
  EXPECT_FALSE(MainRunLoop::Instance().QuitRequested());
}

TEST(RunLoopTest, AWaitingCallerIsServedByRunPendingOfAnotherLoop) {
  Watchdog watchdog(10s);
  MainRunLoop& loop = MainRunLoop::Instance();
  std::thread::id ranOn;
  // The worker is neither the main thread nor a loop's thread, so its call waits in the queue
  // until some thread serves it.
  std::thread worker([&] { loop.Synchronize([&] { ranOn = std::this_thread::get_id(); }); });
  // The service's own loop polls the wake descriptor among others.
  pollfd p{loop.WakeFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // Marks this thread as the loop's and runs the waiting call here, which lets the worker's
  // Synchronize return.
  loop.RunPending();
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // Running the round drained the eventfd, since nothing else was queued.
  EXPECT_FALSE(Readable(loop.WakeFd()));
}

}  // namespace
