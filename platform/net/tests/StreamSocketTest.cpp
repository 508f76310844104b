/*
 * Tests StreamSocket over loopback connections. Connected() pairs a client with the socket a
 * shared listener accepts for it. The tests cover bytes flowing both ways, peer addresses,
 * non-blocking reads and the peer's end, Shutdown waking a poll in another thread, Shutdown racing
 * Close while the descriptor number is reused, writes to a reset peer, connect errors, and name
 * lookup.
 */
#include "platform/net/StreamSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/net/testing/LoopbackListener.h"

namespace {

struct Pair {
  std::shared_ptr<StreamSocket> client, server;
};

Pair Connected(const std::string& bindAddress = {}) {
  // Static, so one listener and port serve every test in the process. The client's connect
  // completes in the listen backlog before Accept takes it.
  static LoopbackListener listener;
  Pair p;
  p.client = StreamSocket::Connect("127.0.0.1", listener.Port(), bindAddress);
  p.server = listener.Accept();
  if (!p.server) throw std::runtime_error("no connection accepted");
  return p;
}

TEST(StreamSocket, BytesTravelBothWaysAndAddressesAreDotted) {
  // Binds the client to another loopback address, so each end reports a different peer.
  Pair p = Connected("127.0.0.2");
  EXPECT_EQ(p.server->RemoteAddress(), "127.0.0.2");
  EXPECT_EQ(p.client->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(p.server->RemotePort(), p.client->LocalPort());
  std::vector<uint8_t> big(1 << 20);
  // The pattern i*7 mod 256 makes misplaced bytes show, e.g. i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  // WriteAll of more than the socket buffers holds needs a reader at once.
  auto writer = std::async(std::launch::async, [&] { p.client->WriteAll(big.data(), big.size()); });
  std::vector<uint8_t> got;
  uint8_t buf[65536];
  while (got.size() < big.size()) {
    size_t n = p.server->ReadSome(buf, sizeof buf);
    // A 0 here would mean the peer ended early, and the loop would otherwise never finish.
    ASSERT_GT(n, 0u);
    got.insert(got.end(), buf, buf + n);
  }
  // Rethrows any SocketError raised in the writer thread.
  writer.get();
  EXPECT_EQ(got, big);
  p.server->WriteAll("ok", 2);
  char reply[2];
  ASSERT_EQ(p.client->ReadSome(reply, 2), 2u);
  EXPECT_EQ(std::string(reply, 2), "ok");
}

TEST(StreamSocket, ReadAvailableNeverBlocksAndThrowsAtThePeersEnd) {
  Pair p = Connected();
  char buf[16];
  // Nothing has been sent yet, so this must return 0 at once rather than block.
  EXPECT_EQ(p.server->ReadAvailable(buf, sizeof buf), 0u);
  p.client->WriteAll("abc", 3);
  pollfd pf{p.server->Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  EXPECT_EQ(p.server->ReadAvailable(buf, sizeof buf), 3u);
  p.client->Close();
  // The same pollfd reports POLLIN once the client's end of stream arrives.
  ASSERT_EQ(poll(&pf, 1, 5000), 1);
  EXPECT_THROW(p.server->ReadAvailable(buf, sizeof buf), SocketError);
  EXPECT_FALSE(p.server->Connected());
  EXPECT_EQ(p.server->RemoteAddress(), "");
}

TEST(StreamSocket, ReadSomeGivesZeroWhenThePeerCloses) {
  Pair p = Connected();
  // Dropping the only reference runs the destructor, which closes the descriptor.
  p.client.reset();  // the destructor closes
  char buf[4];
  EXPECT_EQ(p.server->ReadSome(buf, sizeof buf), 0u);
  EXPECT_FALSE(p.server->Connected());
}

TEST(StreamSocket, ShutdownFromAnotherThreadWakesAPoll) {
  Pair p = Connected();
  auto waiter = std::async(std::launch::async, [&] {
    pollfd pf{p.server->Fd(), POLLIN, 0};
    return poll(&pf, 1, 10000);
  });
  // Gives the waiter time to enter poll; a poll that starts after the shutdown returns 1 as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.server->Shutdown();
  // The second call checks that Shutdown is idempotent.
  p.server->Shutdown();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_FALSE(p.server->Connected());
  EXPECT_GE(p.server->Fd(), 0);  // the descriptor stays until its owner closes it
  p.server->Close();
  p.server->Close();
  EXPECT_EQ(p.server->Fd(), -1);
  char buf[1];
  // After Close, fd_ is -1, so both calls throw with EBADF.
  EXPECT_THROW(p.server->ReadSome(buf, 1), SocketError);
  EXPECT_THROW(p.server->WriteAll(buf, 1), SocketError);
}

// Another thread shuts a socket down while its owner closes it, and the
// descriptor's number goes at once to an unrelated socket: that one must
// never be shut down.
TEST(StreamSocket, ShutdownRacingCloseNeverReachesAReusedDescriptor) {
  using Clock = std::chrono::steady_clock;
  // Repeats rounds for 1.5 s, because a single round rarely hits the race.
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  constexpr int kShutters = 3;
  int rounds = 0, reused = 0;
  while (Clock::now() < until) {
    Pair p = Connected();
    const int victim = p.server->Fd();
    std::atomic<int> started{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> shutters;
    for (int i = 0; i < kShutters; ++i)
      shutters.emplace_back([&] {
        ++started;
        while (!stop) p.server->Shutdown();
      });
    while (started < kShutters) std::this_thread::yield();
    // Close runs while every shutter thread is spinning on Shutdown.
    p.server->Close();
    int fds[2];
    // New descriptors take the lowest free number, so the pair often gets the victim's number.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    reused += fds[0] == victim || fds[1] == victim;
    // A stale shutdown has had its chance while the thread still spins.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    stop = true;
    for (std::thread& t : shutters) t.join();
    pollfd pf[2] = {{fds[0], POLLIN | POLLRDHUP, 0}, {fds[1], POLLIN | POLLRDHUP, 0}};
    // A shutdown that reached the pair would make it readable or report POLLRDHUP; nothing has
    // been sent, so no event may be pending.
    EXPECT_EQ(poll(pf, 2, 0), 0) << "round " << rounds << ": the unrelated socket was shut down";
    char c = 0;
    // The pair must still carry a byte after the race.
    EXPECT_EQ(send(fds[0], "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(recv(fds[1], &c, 1, 0), 1);
    close(fds[0]);
    close(fds[1]);
    ++rounds;
    if (HasFailure()) break;
  }
  // Fails the test when no round reused the number, since the race was then never tried.
  EXPECT_GT(reused, 0) << "no round reused the closed descriptor's number, so none tried the race";
}

TEST(StreamSocket, WritingToAResetPeerThrowsInsteadOfRaisingSigpipe) {
  Pair p = Connected();
  // The first bytes that reach the closed end draw a reset; 1000 chunks of 64 KiB exceed what the
  // buffers hold, so a later write must fail.
  p.server->Close();
  std::vector<char> chunk(65536, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) p.client->WriteAll(chunk.data(), chunk.size());
      },
      SocketError);
}

TEST(StreamSocket, ConnectFailuresCarryTheSystemsCode) {
  uint16_t port;
  {
    // Destroyed at the end of the block, so the port it held refuses connections.
    LoopbackListener gone;
    port = gone.Port();
  }
  try {
    StreamSocket::Connect("127.0.0.1", port);
    FAIL() << "connected to a closed port";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.code, ECONNREFUSED);
    EXPECT_NE(std::string(e.what()).find("connect 127.0.0.1:"), std::string::npos);
  }
  // The bind address is one the test expects no local interface to have, so bind fails.
  EXPECT_THROW(StreamSocket::Connect("127.0.0.1", port, "10.255.255.1"), SocketError);
  // Names in the reserved ".invalid" domain never resolve.
  EXPECT_THROW(StreamSocket::Connect("no-such-host.invalid", port), SocketError);
}

TEST(StreamSocket, ConnectsByName) {
  LoopbackListener listener;
  // "localhost" must resolve to an IPv4 address, because Resolve asks only for AF_INET results.
  auto c = StreamSocket::Connect("localhost", listener.Port());
  auto s = listener.Accept();
  ASSERT_TRUE(s);
  EXPECT_TRUE(c->Connected());
  EXPECT_TRUE(s->Connected());
}

}  // namespace
