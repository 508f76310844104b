// A queue of calls with an eventfd that is readable while calls wait: the
// ground of the main run loop and of every thread's message queue.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

class CallQueue {
 public:
  CallQueue();  // throws std::system_error when no eventfd can be made
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  void Post(std::function<void()> call);  // any thread
  int Fd() const { return fd_; }
  // Runs the calls that wait now, in order, on the calling thread; calls
  // posted meanwhile wait for the next round. An exception from a call
  // leaves after the rest of the round has been put back at the front, so
  // nothing posted is lost. False when nothing waited.
  bool RunAll();
  // Wakes a poll on Fd() without a call (the run loop's Quit).
  void Wake();

 private:
  void DrainFd();  // REQUIRES: mutex_ held

  int fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;  // GUARDED_BY(mutex_)
};
