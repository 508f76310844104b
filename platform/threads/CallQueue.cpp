#include "platform/threads/CallQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

CallQueue::CallQueue() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

CallQueue::~CallQueue() { close(fd_); }

void CallQueue::Post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  Wake();
}

void CallQueue::Wake() {
  const uint64_t one = 1;
  // The counter cannot overflow in practice; a full counter is readable anyway.
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void CallQueue::DrainFd() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
}

bool CallQueue::RunAll() {
  std::deque<std::function<void()>> round;
  {
    // Swapped out and drained under the lock, so the descriptor is readable
    // exactly while calls_ holds something.
    std::lock_guard lock(mutex_);
    DrainFd();
    round.swap(calls_);
  }
  if (round.empty()) return false;
  while (!round.empty()) {
    std::function<void()> call = std::move(round.front());
    round.pop_front();
    try {
      call();
    } catch (...) {
      std::lock_guard lock(mutex_);
      for (auto it = round.rbegin(); it != round.rend(); ++it) calls_.push_front(std::move(*it));
      if (!calls_.empty()) Wake();
      throw;
    }
  }
  return true;
}
