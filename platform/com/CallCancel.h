// Cancelling, from another thread, the call that a thread is serving.
//
// Every thread has one slot. The thread that serves a call marks each
// engine operation of it (a statement, a fetch, a commit) with a canceller
// for the time the operation runs; another thread (a stop, a watcher that
// saw the caller go away) cancels the slot, which runs the canceller of the
// operation under way and leaves the call marked cancelled, so that any
// operation the call starts later is refused at once. The mark lasts until
// the serving thread begins its next call (Reset).
//
// The slot lives in the COM runtime because both deliverables share it: the
// service host cancels, the library's database layer registers, and neither
// links the other. It is not COM's CoCancelCall, which cancels an outgoing
// call of the calling thread through its proxy: this runtime has no proxies,
// and here the cancel reaches the thread that serves the call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TCallCancelSlot {
 public:
  // Runs on the cancelling thread under the slot's lock: it must return
  // promptly and never wait for the slot's own thread.
  using Canceller = std::function<void()>;

  TCallCancelSlot() = default;
  TCallCancelSlot(const TCallCancelSlot&) = delete;
  TCallCancelSlot& operator=(const TCallCancelSlot&) = delete;

  // The calling thread's slot, made at its first use. Holders on other
  // threads keep it valid after the thread has ended.
  static std::shared_ptr<TCallCancelSlot> Current();

  // Slot's own thread: an operation starts. false when the call is
  // cancelled already: nothing is registered and the operation must not
  // start. Operations may nest; the outermost one's canceller serves.
  [[nodiscard]] bool Enter(Canceller canceller);
  // Slot's own thread: the operation of the matching Enter is over. Once
  // the outermost one has left, its canceller never runs again. Returns
  // whether the canceller ran while it was registered.
  bool Leave();
  // Any thread: cancels the call, running the canceller of the operation
  // under way and refusing every later one. May be called again: the
  // canceller runs each time while the operation is registered, for a
  // cancel that reached the engine just before the operation entered it.
  void Cancel();
  // Any thread; cheap enough to be asked between the steps of an operation.
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Any thread: an operation is registered now.
  bool Busy() const;
  // Slot's own thread, between calls: forgets the previous call's cancel.
  void Reset();

  // The calling thread's call is cancelled (a check between the steps of
  // an operation that runs outside the engine for long).
  static bool CurrentCancelled();

 private:
  mutable std::mutex mutex_;
  std::atomic<bool> cancelled_{false};  // written under mutex_
  int depth_ = 0;           // GUARDED_BY(mutex_)
  bool fired_ = false;      // GUARDED_BY(mutex_): the canceller ran for this operation
  Canceller canceller_;     // GUARDED_BY(mutex_)
};

// One operation's registration in the current thread's slot, for its scope.
class TCancellableOperation {
 public:
  explicit TCancellableOperation(TCallCancelSlot::Canceller canceller);
  ~TCancellableOperation();
  TCancellableOperation(const TCancellableOperation&) = delete;
  TCancellableOperation& operator=(const TCancellableOperation&) = delete;

  // false: the call was cancelled before the operation began; it must not run.
  bool Admitted() const { return admitted_; }
  // Ends the registration early; whether the canceller ran (false when not
  // admitted). Nothing further happens at the end of the scope.
  bool End();

 private:
  std::shared_ptr<TCallCancelSlot> slot_;
  bool admitted_ = false;
  bool open_ = false;
};
