#include "platform/sockets/PeerWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/testing/LoopbackListener.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// One connection over loopback: the server's end is watched, the client's
// end plays the peer.
struct Connection {
  explicit Connection(LoopbackListener& listener, const std::string& from = "127.0.0.1")
      : client(StreamSocket::Connect("127.0.0.1", listener.Port(), from)), server(listener.Accept()) {}
  std::shared_ptr<StreamSocket> client;
  std::shared_ptr<StreamSocket> server;
};

struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::function<void()> Counter() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      changed.notify_all();
    };
  }
  bool WaitAtLeast(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return count >= n; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }
};

class PeerWatcherTest : public ::testing::Test {
 protected:
  Watchdog watchdog{30s};
  LoopbackListener listener;
};

TEST_F(PeerWatcherTest, TellsOnlyOfThePeerThatHasGone) {
  TPeerWatcher watcher(1h);  // no repeats within the test
  Connection stays(listener, "127.0.0.2");
  Connection leaves(listener);
  ASSERT_TRUE(stays.server && leaves.server);
  Reports staying, leaving;
  auto a = watcher.Watch(stays.server->Fd(), staying.Counter());
  auto b = watcher.Watch(leaves.server->Fd(), leaving.Counter());
  // Data from a peer that stays is not an end.
  const char byte = 'x';
  stays.client->WriteAll(&byte, 1);
  leaves.client->Close();  // as a killed client's system does
  ASSERT_TRUE(leaving.WaitAtLeast(1));
  watcher.Unwatch(b);
  // The peer that stays is still connected; its end is told once it goes.
  EXPECT_EQ(staying.Count(), 0);
  stays.client->Close();
  ASSERT_TRUE(staying.WaitAtLeast(1));
  watcher.Unwatch(a);
  EXPECT_EQ(leaving.Count(), 1);
  EXPECT_EQ(watcher.WatchedCount(), 0u);
}

TEST_F(PeerWatcherTest, RepeatsTheReportWhileTheSocketStaysWatched) {
  TPeerWatcher watcher(5ms);
  Connection c(listener);
  Reports reports;
  auto token = watcher.Watch(c.server->Fd(), reports.Counter());
  c.client->Close();
  ASSERT_TRUE(reports.WaitAtLeast(3));
  watcher.Unwatch(token);
  const int after = reports.Count();
  // Once Unwatch has returned there is no further report, however long.
  Connection other(listener);
  Reports sentinel;
  auto s = watcher.Watch(other.server->Fd(), sentinel.Counter());
  other.client->Close();
  ASSERT_TRUE(sentinel.WaitAtLeast(3));  // the watcher went round several times
  watcher.Unwatch(s);
  EXPECT_EQ(reports.Count(), after);
}

TEST_F(PeerWatcherTest, AReportAndAnUnwatchThatRaceNeverReportAfterUnwatch) {
  TPeerWatcher watcher(1ms);
  for (int i = 0; i < 50; ++i) {
    Connection c(listener);
    ASSERT_TRUE(c.server);
    std::atomic<bool> unwatched{false};
    std::atomic<int> late{0};
    auto token = watcher.Watch(c.server->Fd(), [&] {
      if (unwatched.load()) ++late;
    });
    c.client->Close();
    if (i % 2) std::this_thread::yield();
    watcher.Unwatch(token);
    unwatched = true;
    std::this_thread::sleep_for(2ms);  // a repeat would come meanwhile
    EXPECT_EQ(late.load(), 0);
  }
}

}  // namespace
