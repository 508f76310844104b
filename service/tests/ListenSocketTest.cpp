// The connection gate over real loopback sockets: 127.0.0.1 and 127.0.0.2
// are two peers.
#include "service/ListenSocket.h"

#include <cerrno>
#include <cstring>

#include "platform/net/testing/LoopbackListener.h"
#include "service/tests/GateFixture.h"

namespace {

using ListenSocketTest = GateTest;

TEST_F(ListenSocketTest, AdmitsOnlyListedAddresses) {
  Open();
  EXPECT_TRUE(Peer("127.0.0.1")->EndsWithoutAByte()) << "admitted before it was listed";
  gate->AddAddress("127.0.0.1");
  auto one = Peer("127.0.0.1");
  EXPECT_TRUE(one->Answers());
  auto refused = Peer("127.0.0.2");
  EXPECT_TRUE(refused->EndsWithoutAByte());
  gate->AddAddress("127.0.0.2");
  auto two = Peer("127.0.0.2");
  EXPECT_TRUE(two->Answers());
  EXPECT_TRUE(one->Answers());
}

TEST_F(ListenSocketTest, AnAddressIsListedOnceWhateverItsCase) {
  gate->AddAddress("127.0.0.1");
  gate->AddAddress("host.Example");
  gate->AddAddress("127.0.0.1");
  gate->AddAddress("HOST.example");
  EXPECT_EQ(gate->Addresses(), (std::vector<std::string>{"127.0.0.1", "host.Example"}));
}

TEST_F(ListenSocketTest, AnEndedConnectionTakesItsAddressOffTheList) {
  Open();
  gate->AddAddress("127.0.0.2");
  auto first = Peer("127.0.0.2");
  auto second = Peer("127.0.0.2");
  ASSERT_TRUE(first->Answers());
  ASSERT_TRUE(second->Answers());
  first.reset();
  WaitForCount("gone", 1);
  EXPECT_TRUE(gate->Addresses().empty());
  EXPECT_TRUE(Peer("127.0.0.2")->EndsWithoutAByte()) << "a third one was admitted";
  EXPECT_TRUE(second->Answers()) << "the second connection was dropped";
  gate->AddAddress("127.0.0.2");
  EXPECT_TRUE(Peer("127.0.0.2")->Answers());
}

TEST_F(ListenSocketTest, ACachedThreadReportsItsNewPeerAndARefusedOneAnEmptyAddress) {
  gate->FThreadCacheSize = 1;
  Open();
  gate->AddAddress("127.0.0.1");
  gate->AddAddress("127.0.0.2");
  auto a = Peer("127.0.0.1");
  ASSERT_TRUE(a->Answers());
  a.reset();
  WaitForCount("gone", 1);
  WaitForIdleThreads(1);
  auto b = Peer("127.0.0.2");
  ASSERT_TRUE(b->Answers());
  b.reset();
  WaitForCount("gone", 2);
  WaitForIdleThreads(1);
  // 127.0.0.1 left the list with its connection: refused now.
  gate->AddAddress("127.0.0.2");
  auto c = Peer("127.0.0.1");
  EXPECT_TRUE(c->EndsWithoutAByte());
  WaitForCount("gone", 3);
  EXPECT_EQ(gate->Addresses(), std::vector<std::string>{"127.0.0.2"}) << "the refusal removed something";

  const std::vector<Report> r = Reports();
  ASSERT_EQ(r.size(), 8u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"connect", "127.0.0.1"}, {"disconnect", "127.0.0.1"}, {"gone", "127.0.0.1"},
      {"connect", "127.0.0.2"}, {"disconnect", "127.0.0.2"}, {"gone", "127.0.0.2"},
      {"disconnect", ""},       {"gone", ""}};
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].hook, expected[i].first);
    EXPECT_EQ(r[i].address, expected[i].second);
    EXPECT_TRUE(r[i].onLoopThread) << "a hook ran off the main thread";
    // One thread, from the cache, served all three connections.
    EXPECT_EQ(r[i].thread, r[0].thread);
  }
}

TEST_F(ListenSocketTest, ReopeningEndsConnectionsAndClosingTwiceDoesNothing) {
  Open();
  gate->AddAddress("127.0.0.1");
  gate->AddAddress("127.0.0.2");
  auto a = Peer("127.0.0.1");
  ASSERT_TRUE(a->Answers());
  gate->Open();
  ASSERT_TRUE(gate->Active());
  EXPECT_TRUE(a->EndsWithoutAByte());
  EXPECT_EQ(Count("gone"), 1u);  // reported before Open returned
  EXPECT_TRUE(Peer("127.0.0.2")->Answers());
  gate->Close();
  gate->Close();
  EXPECT_FALSE(gate->Active());
  EXPECT_EQ(Count("disconnect"), 2u);
}

// Short connections from 127.0.0.2 that its side closes first, as the
// other tests here make them: each leaves a TIME_WAIT socket on a port of
// 127.0.0.2.
void LeaveTimeWaitSocketsOn127002(int count) {
  LoopbackListener server("127.0.0.1");
  for (int i = 0; i < count; ++i) {
    auto client = StreamSocket::Connect("127.0.0.1", server.Port(), "127.0.0.2");
    auto accepted = server.Accept();
    ASSERT_TRUE(accepted);
    client.reset();
  }
}

// The holder takes its port on every address, as the gate does. A port the
// kernel hands out for 127.0.0.1 alone may be one that a TIME_WAIT socket
// of 127.0.0.2 still has; 0.0.0.0 cannot be bound to it even once the
// holder has gone (that socket has no SO_REUSEADDR), so the reopen failed.
TEST_F(ListenSocketTest, ABusyPortRaisesAndTheListenerStaysUsable) {
  LeaveTimeWaitSocketsOn127002(400);
  gate->AddAddress("127.0.0.1");
  for (size_t round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto holder = std::make_unique<LoopbackListener>("0.0.0.0");
    gate->FPort = holder->Port();
    try {
      gate->Open();
      FAIL() << "opened on a port in use";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not bind socket to 0.0.0.0:" + std::to_string(gate->FPort) +
                                           ": " + std::strerror(EADDRINUSE));
    }
    EXPECT_FALSE(gate->Active());
    gate->AddAddress("127.0.0.2");
    EXPECT_EQ(gate->Addresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    holder.reset();
    gate->Open();
    EXPECT_EQ(gate->LocalPort(), gate->FPort);
    EXPECT_TRUE(Peer("127.0.0.2")->Answers());
    // Its end takes 127.0.0.2 off the list again for the next round.
    WaitForCount("gone", round + 1);
  }
}

TEST_F(ListenSocketTest, ClosingWithFiftyConnectionsReturnsAfterEveryEndReport) {
  // The default interval: only the wake-up of Close can end the waits soon.
  constexpr int kConnections = 50, kInACall = 10;
  Open();
  gate->AddAddress("127.0.0.1");
  gate->AddAddress("127.0.0.2");
  std::vector<std::unique_ptr<RawPeer>> peers;
  // One at a time: a burst would overrun the backlog of 5 and wait out
  // SYN retries.
  for (int i = 0; i < kConnections; ++i) {
    peers.push_back(Peer(i % 2 ? "127.0.0.2" : "127.0.0.1"));
    ASSERT_TRUE(peers.back()->Answers());
  }
  WaitForCount("connect", kConnections);

  // Some threads are in a call into their client that the client never
  // answers: Send with the wait flag, started from a message.
  std::vector<TSocketDispatcherThread*> threads;
  for (const Report& r : Reports())
    if (r.hook == "connect") threads.push_back(r.thread);
  for (int i = 0; i < kInACall; ++i) {
    TSocketDispatcherThread* t = threads[i];
    auto queue = t->MessageQueue();
    ASSERT_TRUE(queue);
    queue->Post([t] { t->Send(NewDataBlock(kCallSignature | 0x02).get(), true); });
  }
  // Exactly those clients see the call arrive.
  size_t readable = 0;
  const auto until = std::chrono::steady_clock::now() + 5s;
  std::vector<pollfd> fds;
  while (readable < kInACall && std::chrono::steady_clock::now() < until) {
    fds.clear();
    for (auto& p : peers) fds.push_back({p->Socket().Fd(), POLLIN, 0});
    poll(fds.data(), fds.size(), 50);
    readable = 0;
    for (auto& f : fds) readable += (f.revents & POLLIN) != 0;
  }
  ASSERT_EQ(readable, size_t{kInACall});
  for (size_t i = 0; i < peers.size(); ++i) {
    if (!(fds[i].revents & POLLIN)) continue;
    auto b = peers[i]->ReadBlock();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->signature, 0xDA02u);
  }

  const auto started = std::chrono::steady_clock::now();
  gate->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(Count("disconnect"), size_t{kConnections});
  EXPECT_EQ(Count("gone"), size_t{kConnections});
  EXPECT_TRUE(gate->Addresses().empty());
  for (auto& p : peers) EXPECT_TRUE(p->EndsWithoutAByte(2s));
}

// Under ThreadSanitizer in the concurrency label: connections come and go
// from several threads while the list changes under them.
TEST_F(ListenSocketTest, ConnectionsComeAndGoWhileAddressesChange) {
  constexpr int kThreads = 4, kEach = 50;  // 200 connections
  gate->FThreadCacheSize = 3;
  Open();
  std::atomic<bool> stop{false};
  std::thread announcer([&] {
    while (!stop.load()) {
      gate->AddAddress("127.0.0.1");
      gate->AddAddress("127.0.0.2");
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> admitted{0}, refused{0}, neither{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        RawPeer peer(gate->LocalPort(), (t + i) % 2 ? "127.0.0.2" : "127.0.0.1");
        // An admitted peer is served; a refused one sees the end first.
        bool ended = false;
        try {
          peer.Send(0xDA08, HelloPayload());
        } catch (const SocketError&) {
          ended = true;
        }
        auto reply = ended ? std::nullopt : peer.ReadBlock();
        if (reply && reply->signature == 0xDB08)
          ++admitted;
        else if (ended || peer.EndsWithoutAByte())
          ++refused;
        else
          ++neither;
      }
    });
  for (auto& c : clients) c.join();
  stop.store(true);
  announcer.join();
  gate->Close();
  EXPECT_EQ(neither.load(), 0);
  EXPECT_EQ(admitted + refused, kThreads * kEach);
  EXPECT_GT(admitted.load(), 0);
  // Every connection got a thread and its end report; only admitted ones
  // a connect report.
  EXPECT_EQ(Count("disconnect"), size_t{kThreads * kEach});
  EXPECT_EQ(Count("gone"), size_t{kThreads * kEach});
  EXPECT_EQ(Count("connect"), size_t(admitted.load()));
  EXPECT_EQ(gate->Dispatcher().ThreadCount(), 0u);
}

}  // namespace
