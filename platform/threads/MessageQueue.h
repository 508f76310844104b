// A thread's own message queue: other threads post calls to it, and the
// thread runs them when its wait (a poll over Fd() and whatever else it
// serves) says they are there.
#pragma once

#include <functional>
#include <memory>

#include "platform/threads/CallQueue.h"

class ThreadMessageQueue {
 public:
  // The calling thread's queue, made on first use and freed when the
  // thread ends.
  static ThreadMessageQueue& Current();
  // The same, shared: for a poster that may outlive the thread.
  static std::shared_ptr<ThreadMessageQueue> CurrentShared();

  ThreadMessageQueue() = default;
  ThreadMessageQueue(const ThreadMessageQueue&) = delete;
  ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

  void Post(std::function<void()> msg) { queue_.Post(std::move(msg)); }  // any thread
  int Fd() const { return queue_.Fd(); }  // readable while messages wait
  // Runs every waiting message on the calling thread; false if none. An
  // exception from a message leaves here; the messages after it stay queued.
  bool DispatchAll() { return queue_.RunAll(); }

 private:
  CallQueue queue_;
};
