// The main thread's run loop: it runs the calls that other threads hand to
// the main thread, Synchronize's (the caller waits) and Post's (it does not).
//
// The service host's main thread runs it for the whole life of the program;
// the connection threads' reports and the UDP read event come through it.
// Whatever waits for such a thread (closing the gate, stopping the UDP
// listener) must therefore never run on the loop's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/threads/CallQueue.h"

class MainRunLoop {
 public:
  static MainRunLoop& Instance();
  MainRunLoop(const MainRunLoop&) = delete;
  MainRunLoop& operator=(const MainRunLoop&) = delete;

  // Runs queued calls until Quit(). Normally on the main thread; a test may
  // run it on a thread of its own, which then counts as the loop's thread.
  // A Quit() that came before Run() makes it return at once. One Run() at
  // a time.
  void Run();
  void Quit();  // any thread

  // Runs fn on the loop's thread and waits until it has run; an exception
  // from fn is rethrown here. On the loop's own thread, or on the main
  // thread while no Run() is active, fn runs inline. Any other thread waits
  // until a Run() (or a RunPending()) takes the call.
  void Synchronize(std::function<void()> fn);
  // Queued; does not wait. An exception from fn is dropped: nobody waits
  // for it.
  void Post(std::function<void()> fn);

  // For a loop that polls more than this queue: WakeFd() is readable while
  // calls wait or a Quit() is pending; RunPending() runs what waits now on
  // the calling thread, which counts as the loop's thread meanwhile.
  int WakeFd() const { return queue_.Fd(); }
  void RunPending();
  // True once Quit() was called and until Run() has returned because of it.
  bool QuitRequested() const { return quit_.load(); }

 private:
  MainRunLoop() = default;
  bool OnLoopThread() const;
  void RunRound();

  CallQueue queue_;
  std::atomic<bool> quit_{false};
  // The thread inside Run() or RunPending(); a default id when none is.
  std::atomic<std::thread::id> loopThread_{};
};
