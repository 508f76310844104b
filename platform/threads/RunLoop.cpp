#include "platform/threads/RunLoop.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <future>
#include <system_error>

namespace {

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

// Marks the calling thread as the loop's for a scope.
class LoopThreadScope {
 public:
  explicit LoopThreadScope(std::atomic<std::thread::id>& slot)
      : slot_(slot), previous_(slot.exchange(std::this_thread::get_id())) {}
  ~LoopThreadScope() { slot_.store(previous_); }

 private:
  std::atomic<std::thread::id>& slot_;
  std::thread::id previous_;
};

}  // namespace

MainRunLoop& MainRunLoop::Instance() {
  static MainRunLoop loop;
  return loop;
}

bool MainRunLoop::OnLoopThread() const {
  const std::thread::id loop = loopThread_.load();
  if (loop == std::thread::id{}) return IsMainThread();
  return loop == std::this_thread::get_id();
}

void MainRunLoop::RunRound() {
  try {
    queue_.RunAll();
  } catch (...) {
    // A posted call's failure has nobody to go to; Synchronize's calls
    // carry theirs to the caller and never throw here.
  }
}

void MainRunLoop::Run() {
  LoopThreadScope scope(loopThread_);
  while (!quit_.load()) {
    pollfd p{queue_.Fd(), POLLIN, 0};
    const int n = poll(&p, 1, -1);
    if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
    RunRound();
  }
  // What came with the Quit still runs, so no Synchronize caller of that
  // moment is left waiting.
  RunRound();
  quit_.store(false);
}

void MainRunLoop::Quit() {
  quit_.store(true);
  queue_.Wake();
}

void MainRunLoop::RunPending() {
  LoopThreadScope scope(loopThread_);
  RunRound();
}

void MainRunLoop::Post(std::function<void()> fn) { queue_.Post(std::move(fn)); }

void MainRunLoop::Synchronize(std::function<void()> fn) {
  if (OnLoopThread()) {
    fn();
    return;
  }
  std::promise<void> done;
  std::future<void> result = done.get_future();
  queue_.Post([&fn, &done] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}
