/*
 * Keeps one cancel slot per thread, shared by pointer so that a cancelling thread can still hold
 * it after the owning thread ends. Enter and Leave bracket operations with a nesting depth, and
 * Cancel marks the slot and fires the installed canceller under the same mutex. The cancelled mark
 * survives Leave and is cleared only by Reset.
 */
#include "platform/com/CallCancel.h"

#include <utility>

namespace {

std::shared_ptr<TCallCancelSlot>& ThreadSlot() {
  // Made on the thread's first use; copies handed out by Current keep it alive on other threads.
  thread_local std::shared_ptr<TCallCancelSlot> slot = std::make_shared<TCallCancelSlot>();
  return slot;
}

}  // namespace

std::shared_ptr<TCallCancelSlot> TCallCancelSlot::Current() { return ThreadSlot(); }

bool TCallCancelSlot::CurrentCancelled() { return ThreadSlot()->Cancelled(); }

bool TCallCancelSlot::Enter(Canceller canceller) {
  std::lock_guard lock(mutex_);
  if (cancelled_.load()) return false;
  // Only the outermost Enter installs its canceller: at depth 1 an inner Enter raises it to 2 and
  // leaves the outer canceller in place.
  if (depth_++ == 0) {
    canceller_ = std::move(canceller);
    fired_ = false;
  }
  return true;
}

bool TCallCancelSlot::Leave() {
  Canceller done;  // destroyed outside the lock: it may own anything
  std::lock_guard lock(mutex_);
  if (depth_ == 0) return false;
  const bool fired = fired_;
  if (--depth_ == 0) {
    // Moved into done so that its destructor runs after the lock is released.
    done = std::move(canceller_);
    canceller_ = nullptr;
    fired_ = false;
  }
  return fired;
}

void TCallCancelSlot::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_release);
  if (depth_ > 0 && canceller_) {
    fired_ = true;
    try {
      canceller_();
    } catch (...) {
      // A canceller that fails leaves the operation to run to its end; the
      // call stays marked, so nothing further of it starts.
    }
  }
}

bool TCallCancelSlot::Busy() const {
  std::lock_guard lock(mutex_);
  return depth_ > 0;
}

void TCallCancelSlot::Reset() {
  std::lock_guard lock(mutex_);
  cancelled_.store(false);
}

TCancellableOperation::TCancellableOperation(TCallCancelSlot::Canceller canceller)
    : slot_(TCallCancelSlot::Current()) {
  admitted_ = slot_->Enter(std::move(canceller));
  open_ = admitted_;
}

TCancellableOperation::~TCancellableOperation() { End(); }

bool TCancellableOperation::End() {
  if (!open_) return false;
  open_ = false;
  return slot_->Leave();
}
