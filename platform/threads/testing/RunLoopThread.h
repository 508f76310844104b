// Runs the main run loop on a thread of its own for a test's scope, so that
// Synchronize from any other thread (the test's included) is served.
#pragma once

#include <future>
#include <thread>

#include "platform/threads/RunLoop.h"

class RunLoopThread {
 public:
  RunLoopThread() {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([&started] {
      // The first call it runs tells the test that the loop has taken over.
      MainRunLoop::Instance().Post([&started] { started.set_value(std::this_thread::get_id()); });
      MainRunLoop::Instance().Run();
    });
    id_ = id.get();
  }
  ~RunLoopThread() {
    MainRunLoop::Instance().Quit();
    thread_.join();
  }
  RunLoopThread(const RunLoopThread&) = delete;
  RunLoopThread& operator=(const RunLoopThread&) = delete;
  std::thread::id Id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
};
