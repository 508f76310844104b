// Watches the sockets of connections whose threads are inside a call, and
// tells when a peer has gone while its call runs: the thread that serves
// the connection is busy and does not read its socket then, so it cannot
// see the end itself.
//
// One thread polls, with POLLRDHUP, every watched socket and an eventfd
// that wakes it when the set changes; nothing is read from the sockets. A
// peer has gone when it has closed its end (or reset the connection): a
// peer that only shuts down its sending side while it waits for an answer
// is taken for gone as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class TPeerWatcher {
 public:
  using Token = std::uint64_t;

  // Starts the watching thread; throws std::system_error when it cannot.
  explicit TPeerWatcher(std::chrono::milliseconds repeatInterval = std::chrono::milliseconds(1000));
  ~TPeerWatcher();  // stops and joins the thread; every socket must be unwatched
  TPeerWatcher(const TPeerWatcher&) = delete;
  TPeerWatcher& operator=(const TPeerWatcher&) = delete;

  // Any thread: watches `fd` until Unwatch. Once the peer has gone,
  // onGone runs on the watching thread, and again every repeatInterval
  // while the socket stays watched (a cancel may find nothing to cancel at
  // first). onGone runs under the watcher's lock: it must return promptly
  // and must not call Watch or Unwatch. `fd` stays open until Unwatch.
  Token Watch(int fd, std::function<void()> onGone);
  // Any thread: once it returns, onGone is not running and never runs again.
  void Unwatch(Token token);

  // For tests: sockets watched now.
  std::size_t WatchedCount();

 private:
  struct Entry {
    int fd;
    std::function<void()> onGone;
    // Gone and Closed are no longer polled: each would report for ever.
    enum class State { Watching, Gone, Closed } state = State::Watching;
    std::chrono::steady_clock::time_point next;  // the next repeat, once gone
  };
  void Run();
  void Wake();

  const std::chrono::milliseconds repeat_;
  int wakeFd_ = -1;
  std::mutex mutex_;
  bool stopping_ = false;               // GUARDED_BY(mutex_)
  Token nextToken_ = 1;                 // GUARDED_BY(mutex_)
  std::map<Token, Entry> entries_;      // GUARDED_BY(mutex_)
  std::thread thread_;
};
