/*
 * Exercises the server socket over loopback. Each test connection is served by a TestThread that
 * echoes bytes, and the Journal counts threads made and connections served and ended under its own
 * mutex, so tests wait on its condition variable rather than sleep. SetUp installs the echo
 * factory as OnGetThread; tests replace it when they need threads that throw or no thread at all.
 * Port and ThreadCacheSize are set before Open, which is the only time the server reads them.
 */
#include "platform/sockets/ServerSocket.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/net/testing/LoopbackListener.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// A connection thread whose work is the test's.
class TestThread : public TServerClientThread {
 public:
  using Body = std::function<void(TestThread&)>;
  TestThread(std::shared_ptr<StreamSocket> socket, Body body)
      : TServerClientThread(std::move(socket)), body_(std::move(body)) {}

 protected:
  // Passes the thread itself so the body can reach ClientSocket(), which is set only while this
  // runs.
  void ClientExecute() override { body_(*this); }

 private:
  Body body_;
};

// Counts what the server socket does, for the test to wait on.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  // created rises on each OnGetThread call, so only for connections that found no idle thread;
  // served and ended rise at the start and at the end of each Echo.
  int created = 0, served = 0, ended = 0;
  std::vector<std::string> peers;           // peer address as each connection thread saw it
  std::set<const TServerClientThread*> servers;

  void WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    // Waits up to 5 seconds, under the mutex, for done to hold; a timeout fails the test at this
    // assert.
    ASSERT_TRUE(changed.wait_for(lock, 5s, done));
  }
};

// Echoes one byte per read until the peer ends or the server shuts it down.
void Echo(TestThread& self, Journal& journal) {
  auto socket = self.ClientSocket();
  {
    std::lock_guard lock(journal.mutex);
    ++journal.served;
    // Recorded before any byte is echoed, so a test that has waited for served also has the peer
    // address.
    journal.peers.push_back(socket->RemoteAddress());
    journal.servers.insert(&self);
  }
  journal.changed.notify_all();
  char c;
  // A peer that closes makes ReadSome return other than 1, and Close's shutdown of the receiving
  // side wakes a read that has no time limit. A SocketError raised along the way also ends the
  // loop, and the end is still counted.
  try {
    while (socket->Connected() && socket->ReadSome(&c, 1) == 1) socket->WriteAll(&c, 1);
  } catch (const SocketError&) {
  }
  {
    std::lock_guard lock(journal.mutex);
    ++journal.ended;
  }
  journal.changed.notify_all();
}

class ServerSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs on the accept thread, and only when no idle thread is free, so created counts new
    // threads, not connections.
    server.OnGetThread = [this](std::shared_ptr<StreamSocket> socket) -> TServerClientThread* {
      {
        std::lock_guard lock(journal.mutex);
        ++journal.created;
      }
      return new TestThread(std::move(socket), [this](TestThread& t) { Echo(t, journal); });
    };
  }

  std::shared_ptr<StreamSocket> Connect(const std::string& from = "127.0.0.1") {
    return StreamSocket::Connect("127.0.0.1", server.LocalPort(), from);
  }

  static char RoundTrip(StreamSocket& s, char c) {
    s.WriteAll(&c, 1);
    char back = 0;
    // Checks that exactly one byte came back; back stays 0 when the read returns nothing.
    EXPECT_EQ(s.ReadSome(&back, 1), 1u);
    return back;
  }

  Watchdog watchdog{20s};
  Journal journal;
  TServerSocket server;
};

TEST_F(ServerSocketTest, ServesEachConnectionOnAThreadAfterOnAccept) {
  std::vector<std::string> accepted;
  // Runs on the accept thread before each connection gets its thread; the vector is read only
  // after Close.
  server.OnAccept = [&](StreamSocket& s) { accepted.push_back(s.RemoteAddress()); };
  server.Open();
  ASSERT_TRUE(server.Active());
  ASSERT_NE(server.LocalPort(), 0);
  auto a = Connect("127.0.0.1");
  auto b = Connect("127.0.0.2");
  EXPECT_EQ(RoundTrip(*a, 'x'), 'x');
  EXPECT_EQ(RoundTrip(*b, 'y'), 'y');
  journal.WaitFor([&] { return journal.served == 2; });
  EXPECT_EQ(server.ThreadCount(), 2u);
  server.Close();
  EXPECT_FALSE(server.Active());
  std::multiset<std::string> peers(journal.peers.begin(), journal.peers.end());
  EXPECT_EQ(peers, (std::multiset<std::string>{"127.0.0.1", "127.0.0.2"}));
  std::multiset<std::string> seen(accepted.begin(), accepted.end());
  // Compared as multisets because the two connections are served on separate threads in no fixed
  // order.
  EXPECT_EQ(seen, peers);  // OnAccept saw every connection first
}

TEST_F(ServerSocketTest, AConnectionClosedByOnAcceptStillGetsAThread) {
  server.OnAccept = [](StreamSocket& s) { s.Close(); };
  server.Open();
  auto a = Connect();
  char c;
  EXPECT_EQ(a->ReadSome(&c, 1), 0u);  // closed before any byte
  journal.WaitFor([&] { return journal.ended == 1; });
  // Echo still ran once, on the socket that OnAccept had closed, so there is exactly one peer
  // entry.
  EXPECT_EQ(journal.peers, std::vector<std::string>{""});
}

TEST_F(ServerSocketTest, IdleThreadsAreReusedUpToTheCacheSize) {
  struct Case {
    int cacheSize;
    int created;       // threads made for four connections one after another
    size_t idleAfter;  // idle threads once all four have ended
  };
  // With a cache of 1, the single thread goes idle after each connection and serves all four, so
  // one thread is created and one is idle at the end. With a cache of 0, none is kept, so each
  // connection makes a new thread, four in all, and none stays idle.
  for (const Case& c : {Case{1, 1, 1}, Case{0, 4, 0}}) {
    SCOPED_TRACE(c.cacheSize);
    // The journal and server are reused across cases, each with its own Open and Close, so the
    // counts restart from zero.
    journal.created = journal.served = journal.ended = 0;
    journal.servers.clear();
    server.ThreadCacheSize = c.cacheSize;
    server.Open();
    for (int i = 0; i < 4; ++i) {
      auto s = Connect();
      EXPECT_EQ(RoundTrip(*s, 'a'), 'a');
      // Dropping the client ends its connection, so Echo returns and the thread goes back before
      // the next connect.
      s.reset();
      journal.WaitFor([&] { return journal.ended == i + 1; });
      // The thread reports back to the server socket just after its work.
      for (int spin = 0; spin < 500 && server.IdleThreadCount() != c.idleAfter; ++spin)
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(journal.created, c.created);
    EXPECT_EQ(server.IdleThreadCount(), c.idleAfter);
    server.Close();
    EXPECT_EQ(server.ThreadCount(), 0u);
  }
}

TEST_F(ServerSocketTest, CloseWakesEveryBlockedConnectionAtOnce) {
  server.Open();
  constexpr int kConnections = 20;
  std::vector<std::shared_ptr<StreamSocket>> clients;
  // One at a time, each echoed: a burst would overrun the backlog of 5.
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(Connect());
    EXPECT_EQ(RoundTrip(*clients.back(), 'w'), 'w');
  }
  journal.WaitFor([&] { return journal.served == kConnections; });
  const auto started = std::chrono::steady_clock::now();
  server.Close();
  // Each thread sits in a read without a time limit; only the shutdown
  // wakes it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Close returns only after each ClientExecute has returned, so every Echo has counted its end.
  EXPECT_EQ(journal.ended, kConnections);
  EXPECT_EQ(server.ThreadCount(), 0u);
  for (auto& c : clients) {
    char byte;
    // Every server side was shut down, so each client reads end of stream.
    EXPECT_EQ(c->ReadSome(&byte, 1), 0u);
  }
}

TEST_F(ServerSocketTest, AThreadWhoseWorkFailedIsNotReused) {
  std::atomic<int> runs{0};
  server.OnGetThread = [&](std::shared_ptr<StreamSocket> socket) -> TServerClientThread* {
    return new TestThread(std::move(socket), [&](TestThread&) {
      ++runs;
      throw std::runtime_error("connection failed");
    });
  };
  server.Open();
  for (int i = 0; i < 3; ++i) {
    auto s = Connect();
    char c;
    // The throwing thread ends and its connection is closed, so the client reads end of stream.
    EXPECT_EQ(s->ReadSome(&c, 1), 0u);
  }
  // A thread that failed leaves the count only after its run has ended, so the test polls rather
  // than reading the count at once.
  for (int spin = 0; spin < 500 && server.ThreadCount() != 0; ++spin) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(server.IdleThreadCount(), 0u);
  EXPECT_EQ(server.ThreadCount(), 0u);
}

TEST_F(ServerSocketTest, NoThreadFromOnGetThreadClosesTheConnection) {
  // A null thread makes the server socket close the accepted connection.
  server.OnGetThread = [](std::shared_ptr<StreamSocket>) -> TServerClientThread* { return nullptr; };
  server.Open();
  auto s = Connect();
  char c;
  EXPECT_EQ(s->ReadSome(&c, 1), 0u);
}

TEST_F(ServerSocketTest, OpenAndCloseAreIdempotentAndABusyPortRaises) {
  server.Close();  // closed: nothing
  LoopbackListener holder;  // holds a port on 127.0.0.1
  server.Port = holder.Port();
  try {
    server.Open();
    FAIL() << "opened on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not bind socket to 0.0.0.0:" + std::to_string(holder.Port()) +
                                         ": " + std::strerror(EADDRINUSE));
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.LocalPort(), 0);
  server.Port = 0;
  server.Open();
  const uint16_t port = server.LocalPort();
  server.Open();  // open: nothing changes
  EXPECT_EQ(server.LocalPort(), port);
  auto s = Connect();
  EXPECT_EQ(RoundTrip(*s, 'q'), 'q');
  server.Close();
  server.Close();
  EXPECT_FALSE(server.Active());
  // Values outside 0 to 65535 are refused with their own message, and the server stays closed.
  for (int wrong : {70000, 65536, -1}) {
    SCOPED_TRACE(wrong);
    server.Port = wrong;
    try {
      server.Open();
      ADD_FAILURE() << "opened on a port that no port has";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not bind socket to 0.0.0.0:" + std::to_string(wrong) + ": not a port number (0 to 65535)");
    }
    EXPECT_FALSE(server.Active());
  }
}

TEST_F(ServerSocketTest, ManyClientsConnectingAndLeavingFromSeveralThreads) {
  server.ThreadCacheSize = 4;
  server.Open();
  // Six client threads make 30 connections each, 180 in all, using a source address chosen by the
  // thread's parity.
  constexpr int kClients = 6, kEach = 30;
  std::vector<std::thread> clients;
  std::atomic<int> echoed{0};
  for (int t = 0; t < kClients; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto s = Connect(t % 2 ? "127.0.0.2" : "127.0.0.1");
        if (RoundTrip(*s, 'z') == 'z') ++echoed;
      }
    });
  for (auto& c : clients) c.join();
  server.Close();
  EXPECT_EQ(echoed.load(), kClients * kEach);
  EXPECT_EQ(journal.ended, kClients * kEach);
  // Reuse of the four cached threads can only lower the count: there is at most one new thread per
  // connection.
  EXPECT_LE(journal.created, kClients * kEach);
}

}  // namespace
