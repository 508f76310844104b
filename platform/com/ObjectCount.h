// The live objects of one module, for DllCanUnloadNow. A module keeps one
// and hands it to each class (AutoClass::liveObjects); every automation
// object counts itself from construction to destruction. A module may count
// other holds (LockServer, factory references) on the same counter.
#pragma once

#include <atomic>

class ObjectCount {
 public:
  ObjectCount() = default;
  ObjectCount(const ObjectCount&) = delete;
  ObjectCount& operator=(const ObjectCount&) = delete;

  void Increment() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void Decrement() noexcept { count_.fetch_sub(1, std::memory_order_acq_rel); }
  long Value() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> count_{0};
};
