// The counts that decide whether a server module may be unloaded
// (DllCanUnloadNow): its live objects, the references that callers hold on
// its class factories, and LockServer locks. Changed from any thread.
//
// An object base that belongs to a server module takes a ServerCounts* at
// construction (null for objects outside any server) and holds a
// LiveObjectCount for its whole life; ComObjectFactory hands its module's
// counts to the objects it makes.
#pragma once

#include <atomic>

#include "platform/com/Types.h"

class ServerCounts {
 public:
  ServerCounts() = default;
  ServerCounts(const ServerCounts&) = delete;
  ServerCounts& operator=(const ServerCounts&) = delete;

  void ObjectCreated() noexcept { objects_.fetch_add(1, std::memory_order_relaxed); }
  void ObjectDestroyed() noexcept { objects_.fetch_sub(1, std::memory_order_acq_rel); }
  void FactoryReferenced() noexcept { factoryRefs_.fetch_add(1, std::memory_order_relaxed); }
  void FactoryReleased() noexcept { factoryRefs_.fetch_sub(1, std::memory_order_acq_rel); }
  void Locked() noexcept { locks_.fetch_add(1, std::memory_order_relaxed); }
  void Unlocked() noexcept { locks_.fetch_sub(1, std::memory_order_acq_rel); }

  LONG Objects() const noexcept { return objects_.load(std::memory_order_acquire); }
  LONG FactoryReferences() const noexcept { return factoryRefs_.load(std::memory_order_acquire); }
  LONG Locks() const noexcept { return locks_.load(std::memory_order_acquire); }
  // True when nothing of the module is in use.
  bool Idle() const noexcept { return Objects() <= 0 && FactoryReferences() <= 0 && Locks() <= 0; }

 private:
  std::atomic<LONG> objects_{0};
  std::atomic<LONG> factoryRefs_{0};
  std::atomic<LONG> locks_{0};
};

// One live object of a module for as long as it exists; a null module counts nothing.
class LiveObjectCount {
 public:
  explicit LiveObjectCount(ServerCounts* counts) noexcept : counts_(counts) {
    if (counts_) counts_->ObjectCreated();
  }
  ~LiveObjectCount() {
    if (counts_) counts_->ObjectDestroyed();
  }
  LiveObjectCount(const LiveObjectCount&) = delete;
  LiveObjectCount& operator=(const LiveObjectCount&) = delete;
  ServerCounts* Counts() const noexcept { return counts_; }

 private:
  ServerCounts* counts_;
};
