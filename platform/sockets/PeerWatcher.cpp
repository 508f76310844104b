/*
 * One background thread polls every watched socket for POLLRDHUP, together with an eventfd. Watch
 * and Unwatch change the entry map under the mutex and then write to the eventfd, so the thread
 * rebuilds its poll set. A socket that reports anything leaves the poll set; its callback runs
 * then and once every repeat interval after, until Unwatch removes it, and each poll's timeout is
 * the nearest such repeat. The destructor sets stopping_ and wakes the thread before joining it.
 */
#include "platform/sockets/PeerWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

TPeerWatcher::TPeerWatcher(std::chrono::milliseconds repeatInterval)
    : repeat_(std::max(repeatInterval, std::chrono::milliseconds(1))) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  // If the thread cannot start, the eventfd is closed before the exception goes on.
  try {
    thread_ = std::thread(&TPeerWatcher::Run, this);
  } catch (...) {
    close(wakeFd_);
    throw;
  }
}

TPeerWatcher::~TPeerWatcher() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that Run sees it at either of its two checks.
    stopping_ = true;
  }
  Wake();
  thread_.join();
  close(wakeFd_);
}

void TPeerWatcher::Wake() {
  const std::uint64_t one = 1;
  // eventfd adds to a counter, so several wakes before a read collapse into one; a write that
  // fails on a full counter still leaves it readable.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

TPeerWatcher::Token TPeerWatcher::Watch(int fd, std::function<void()> onGone) {
  Token token;
  {
    std::lock_guard lock(mutex_);
    token = nextToken_++;
    // Tokens come from a counter starting at 1 and are never reused, so a stale token finds
    // nothing.
    entries_.emplace(token, Entry{fd, std::move(onGone), Entry::State::Watching, {}});
  }
  Wake();
  return token;
}

void TPeerWatcher::Unwatch(Token token) {
  std::function<void()> done;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(token);
    // An unknown or already removed token is ignored.
    if (it == entries_.end()) return;
    done = std::move(it->second.onGone);
    // onGone runs only under this lock, so erasing under it means it is not running once the lock
    // is released.
    entries_.erase(it);
  }
  // The polled set shrinks now, before the owner closes the descriptor and
  // its number is given to another socket.
  Wake();
}

std::size_t TPeerWatcher::WatchedCount() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void TPeerWatcher::Run() {
  std::vector<pollfd> fds;
  std::vector<Token> tokens;  // tokens[i] is polled as fds[i + 1]
  for (;;) {
    // -1 makes poll wait without a timeout unless some entry is gone.
    int timeoutMs = -1;
    // Slot 0 is always the eventfd, and every revents starts at 0.
    fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
    tokens.clear();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      const auto now = std::chrono::steady_clock::now();
      for (auto& [token, entry] : entries_) {
        if (entry.state == Entry::State::Watching) {
          fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
          tokens.push_back(token);
          continue;
        }
        if (entry.state != Entry::State::Gone) continue;
        // Rounding up keeps poll from waking before the repeat is due; a due entry gives 0.
        // Entries due in 250.4 ms and 900 ms give a timeout of 251, and the 60000 cap keeps the
        // value inside an int.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            entry.next > now ? entry.next - now : std::chrono::steady_clock::duration::zero());
        const int ms = static_cast<int>(std::min<long long>(wait.count(), 60000));
        timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
      }
    }
    const int n = poll(fds.data(), fds.size(), timeoutMs);
    if (n < 0 && errno != EINTR) {
      // Cannot wait at all (out of memory for the set): try again shortly
      // rather than spin.
      poll(fds.data(), 1, 100);
    }
    // Reading drains the counter, so the next poll blocks again.
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
    }
    // The lock is held for the rest of the round, callbacks included, which is why onGone must not
    // call Watch or Unwatch.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const auto now = std::chrono::steady_clock::now();
    // On a timeout or an error n is not positive, and no socket's revents are examined.
    for (std::size_t i = 0; n > 0 && i < tokens.size(); ++i) {
      const short events = fds[i + 1].revents;
      if (!events) continue;
      auto it = entries_.find(tokens[i]);
      // An entry removed, or no longer watched, since the set was built is skipped.
      if (it == entries_.end() || it->second.state != Entry::State::Watching) continue;
      Entry& entry = it->second;
      if (events & POLLNVAL) {
        // Closed while watched, against the rule: no peer to speak of.
        entry.state = Entry::State::Closed;
        continue;
      }
      // Any event other than POLLNVAL, such as POLLRDHUP, POLLHUP or POLLERR, counts as the peer
      // gone, and the first callback runs now.
      entry.state = Entry::State::Gone;
      entry.next = now + repeat_;
      if (entry.onGone) entry.onGone();
    }
    // Entries that became gone just above have next set in the future, so they do not fire twice
    // in one round.
    for (auto& [token, entry] : entries_) {
      if (entry.state != Entry::State::Gone || entry.next > now) continue;
      entry.next = now + repeat_;
      if (entry.onGone) entry.onGone();
    }
  }
}
