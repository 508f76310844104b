/*
 * Tests ThreadMessageQueue through the descriptor that a poll would watch. It is readable exactly
 * while messages wait, and a message posted during dispatch waits for the next round. A throwing
 * message leaves the ones after it queued, and each thread owns its own queue, which other threads
 * post to. Tests on the main thread share its single Current() queue, so each one leaves that
 * queue drained.
 */
#include "platform/threads/MessageQueue.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// By default the timeout is zero, so it reports the state at once instead of waiting; the owner
// thread passes 5000 ms to block.
bool Readable(int fd, int timeoutMs = 0) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

TEST(MessageQueueTest, DescriptorIsReadableExactlyWhileMessagesWait) {
  ThreadMessageQueue& queue = ThreadMessageQueue::Current();
  // The queue starts empty only if the earlier tests on this thread drained it.
  EXPECT_FALSE(queue.DispatchAll());
  EXPECT_FALSE(Readable(queue.Fd()));
  std::vector<int> order;
  queue.Post([&] { order.push_back(1); });
  queue.Post([&] { order.push_back(2); });
  EXPECT_TRUE(Readable(queue.Fd()));
  EXPECT_TRUE(queue.DispatchAll());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(Readable(queue.Fd()));
  EXPECT_FALSE(queue.DispatchAll());
}

TEST(MessageQueueTest, AMessagePostedWhileDispatchingWaitsForTheNextRound) {
  ThreadMessageQueue& queue = ThreadMessageQueue::Current();
  int runs = 0;
  queue.Post([&] {
    ++runs;
    queue.Post([&] { ++runs; });
  });
  EXPECT_TRUE(queue.DispatchAll());
  EXPECT_EQ(runs, 1);
  // The message posted during the first round made the descriptor readable again.
  EXPECT_TRUE(Readable(queue.Fd()));
  EXPECT_TRUE(queue.DispatchAll());
  EXPECT_EQ(runs, 2);
}

TEST(MessageQueueTest, AFailingMessageLeavesTheRestQueued) {
  ThreadMessageQueue& queue = ThreadMessageQueue::Current();
  std::vector<int> order;
  queue.Post([&] { order.push_back(1); });
  queue.Post([] { throw std::runtime_error("bad message"); });
  queue.Post([&] { order.push_back(3); });
  // The throw leaves after message 1 has run; message 3 was put back, which keeps the descriptor
  // readable.
  EXPECT_THROW(queue.DispatchAll(), std::runtime_error);
  EXPECT_EQ(order, (std::vector<int>{1}));
  EXPECT_TRUE(Readable(queue.Fd()));
  EXPECT_TRUE(queue.DispatchAll());
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  EXPECT_FALSE(Readable(queue.Fd()));
}

TEST(MessageQueueTest, EachThreadHasItsOwnQueueAndOthersPostToIt) {
  Watchdog watchdog(10s);
  ThreadMessageQueue* mine = &ThreadMessageQueue::Current();
  EXPECT_EQ(mine, &ThreadMessageQueue::Current());

  std::shared_ptr<ThreadMessageQueue> theirs;
  std::thread::id ranOn;
  std::promise<void> ready;
  std::thread owner([&] {
    // Written before ready is set, so the test thread reads theirs only after the future's wait.
    theirs = ThreadMessageQueue::CurrentShared();
    ready.set_value();
    // The owner's one wait, as a connection thread has it.
    while (ranOn == std::thread::id{}) {
      ASSERT_TRUE(Readable(theirs->Fd(), 5000));
      theirs->DispatchAll();
    }
  });
  ready.get_future().wait();
  EXPECT_NE(theirs.get(), mine);
  const std::thread::id ownerId = owner.get_id();
  theirs->Post([&] { ranOn = std::this_thread::get_id(); });
  owner.join();
  EXPECT_EQ(ranOn, ownerId);
  // Posting to a queue whose thread has ended is harmless for a holder.
  theirs->Post([] {});
  EXPECT_TRUE(Readable(theirs->Fd()));
  EXPECT_FALSE(Readable(mine->Fd()));
}

}  // namespace
