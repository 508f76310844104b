/*
 * Exercises TIdUDPServer against real loopback sockets. Each test binds a server to a port just
 * found free, sends datagrams from a Sender, and reads back what the read event saw through a
 * Collector. The Collector's condition variable lets the test thread wait for events raised on
 * another thread. Most tests run a RunLoopThread so that events delivered through the main loop
 * have a thread to run on. The last test runs none and relies on SetActive(false) running the
 * waiting event itself.
 */
#include "platform/udp/UDPServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/RunLoop.h"
#include "platform/threads/testing/RunLoopThread.h"
#include "platform/threads/testing/Watchdog.h"

namespace {

using namespace std::chrono_literals;

// One read event as the collector saw it: the datagram's bytes, the sender's IP, the thread that
// ran the event and the stream's position on entry.
struct Received {
  std::string bytes;
  std::string peer;
  std::thread::id thread;
  std::size_t position;
};

// Collects the read events.
class Collector {
 public:
  // Position is read before Read so a test can check that the stream is handed over at its start;
  // the lock covers only the shared vector, so the stream is read outside it.
  TUDPReadEvent Event() {
    return [this](TIdUDPServer*, TMemoryStream& data, TIdSocketHandle& binding) {
      std::string bytes(data.Size(), '\0');
      std::size_t position = data.Position();
      data.Read(bytes.data(), bytes.size());
      std::lock_guard<std::mutex> hold(lock_);
      got_.push_back({bytes, binding.PeerIP, std::this_thread::get_id(), position});
      changed_.notify_all();
    };
  }
  // Waits until count events have come (or a time-out).
  std::vector<Received> WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    // Returns after five seconds even when fewer events came, so a missing event shows up as a
    // short vector in the caller's size check rather than as a hang.
    changed_.wait_for(hold, 5s, [&] { return got_.size() >= count; });
    return got_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Received> got_;
};

// A UDP socket bound to a loopback address, for sending.
class Sender {
 public:
  // Binding to a chosen loopback address with port 0 fixes the source address the server reports
  // as PeerIP; a failed bind is recorded as a test failure, but the object is still built.
  explicit Sender(const char* from = "127.0.0.1") {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, from, &addr.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  ~Sender() { close(fd_); }
  // sendto must accept every byte: a datagram is sent whole or not at all.
  void Send(int port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
  }

 private:
  int fd_;
};

// A port that was free a moment ago (UDP).
int FreeUdpPort() {
  // Binding port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
  // closed before returning so that the server can bind that port.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t n = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n);
  close(fd);
  return ntohs(addr.sin_port);
}

// BufferSize 1024 is the limit the long datagrams of the first test are measured against; the
// single binding listens on every local address.
void Configure(TIdUDPServer& server, int port) {
  server.BufferSize = 1024;
  server.Bindings.emplace_back();
  server.Bindings[0].IP = "0.0.0.0";
  server.Bindings[0].Port = port;
}

TEST(UDPServer, DeliversEachDatagramOnTheMainLoopAndDropsLongOnes) {
  Watchdog watchdog(20s);
  RunLoopThread loop;
  Collector events;
  TIdUDPServer server;
  int port = FreeUdpPort();
  Configure(server, port);
  server.OnUDPRead = events.Event();
  server.SetActive(true);
  // A second activation of an active server must change nothing.
  server.SetActive(true);  // nothing more
  EXPECT_TRUE(server.Active());

  Sender second("127.0.0.2");
  // With BufferSize 1024, the 1024-byte datagram fits exactly, while 1025 and 60000 bytes exceed
  // it and must raise no event; the empty datagram must still raise one, with no bytes.
  const std::vector<std::string> sent = {
      "IIS", std::string("I\0S", 3), "", std::string(1024, 'x'),
      std::string(1025, 'y'),   // one byte too long: dropped
      std::string(60000, 'z'),  // far too long: dropped
      "last"};
  for (const auto& s : sent) second.Send(port, s);
  // The first wait ends once five events have come; the pause and the second wait then catch any
  // sixth, which would mean a dropped datagram was delivered after all.
  auto got = events.WaitFor(5);
  std::this_thread::sleep_for(100ms);  // room for an event that must not come
  got = events.WaitFor(5);
  ASSERT_EQ(got.size(), 5u);
  const std::vector<std::string> expected = {"IIS", std::string("I\0S", 3), "",
                                             std::string(1024, 'x'), "last"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes, expected[i]) << i;
    EXPECT_EQ(got[i].peer, "127.0.0.2");
    // Delivery goes through the main loop, which runs on the RunLoopThread and not on the
    // listener.
    EXPECT_EQ(got[i].thread, loop.Id());
    EXPECT_EQ(got[i].position, 0u);
  }
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  // Deactivation closes the socket and resets the binding's handle to -1.
  EXPECT_EQ(server.Bindings[0].Handle(), -1);
}

TEST(UDPServer, AFailingReadEventIsDiscarded) {
  Watchdog watchdog(20s);
  RunLoopThread loop;
  Collector events;
  TIdUDPServer server;
  int port = FreeUdpPort();
  Configure(server, port);
  TUDPReadEvent collect = events.Event();
  // Collects before throwing, so every call is recorded; receiving "two" after "one" threw shows
  // that the listener goes on after a failing read event.
  server.OnUDPRead = [&](TIdUDPServer* s, TMemoryStream& data, TIdSocketHandle& b) {
    collect(s, data, b);
    throw std::runtime_error("read event broke");
  };
  server.SetActive(true);
  Sender sender;
  sender.Send(port, "one");
  sender.Send(port, "two");
  auto got = events.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].bytes, "two");
}

TEST(UDPServer, HeldPortThrowsTheSystemMessageAndStaysUsable) {
  Watchdog watchdog(20s);
  RunLoopThread loop;
  // The holder binds port 0 on every address, the same address the server's binding asks for, so
  // the server's bind of that port fails with EADDRINUSE.
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t n = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &n);
  int held = ntohs(addr.sin_port);

  TIdUDPServer server;
  Configure(server, held);
  try {
    server.SetActive(true);
    FAIL() << "bound a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not bind socket to 0.0.0.0:" + std::to_string(held) + ": " + std::strerror(EADDRINUSE));
  }
  EXPECT_FALSE(server.Active());
  // A failed activation leaves no socket behind, which is what lets the same object activate again
  // once the holder is closed.
  EXPECT_EQ(server.Bindings[0].Handle(), -1);
  close(holder);

  // Free again: the same server binds it.
  Collector events;
  server.OnUDPRead = events.Event();
  server.SetActive(true);
  Sender sender;
  sender.Send(held, "again");
  ASSERT_EQ(events.WaitFor(1).size(), 1u);
}

TEST(UDPServer, APortOutsideTheRangeFailsTheActivationAndNamesIt) {
  // 65536 and 68537 used to be cut to 16 bits: a random port, and 3001.
  struct Case {
    int port, defaultPort, named;
  } cases[] = {{65536, 0, 65536}, {68537, 0, 68537}, {-1, 0, -1}, {0, 70000, 70000}, {0, -5, -5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TIdUDPServer server;
    // A good binding first: the failed activation must release it too.
    int good = FreeUdpPort();
    Configure(server, good);
    server.Bindings.emplace_back();
    server.Bindings[1].IP = "127.0.0.1";
    server.Bindings[1].Port = c.port;
    server.DefaultPort = c.defaultPort;
    try {
      server.SetActive(true);
      FAIL() << "activated on port " << c.named;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "Could not bind socket to 127.0.0.1:" + std::to_string(c.named) + ": not a port number (0 to 65535)");
    }
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Bindings[0].Handle(), -1);
    EXPECT_EQ(server.Bindings[1].Handle(), -1);
    // The probe can bind the good port only if the failed activation closed any socket it held for
    // binding 0.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(good));
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "the good binding was kept";
    close(probe);
  }
}

TEST(UDPServer, DatagramsWhileInactiveAreLost) {
  Watchdog watchdog(20s);
  RunLoopThread loop;
  Collector events;
  TIdUDPServer server;
  int port = FreeUdpPort();
  Configure(server, port);
  server.OnUDPRead = events.Event();
  server.SetActive(true);
  // The socket closes on deactivation, so "lost" finds no socket on the port, and the reactivated
  // server opens a fresh one that sees only "after".
  server.SetActive(false);
  Sender sender;
  sender.Send(port, "lost");
  server.SetActive(true);
  sender.Send(port, "after");
  auto got = events.WaitFor(1);
  // The pause gives a late "lost" event time to arrive before the second count.
  std::this_thread::sleep_for(50ms);
  got = events.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "after");
}

TEST(UDPServer, DeactivationWaitsForTheReadEventInProgress) {
  Watchdog watchdog(20s);
  RunLoopThread loop;
  TIdUDPServer server;
  int port = FreeUdpPort();
  Configure(server, port);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  // The event blocks until the test releases it, which holds the listener inside a read event.
  server.OnUDPRead = [&](TIdUDPServer*, TMemoryStream&, TIdSocketHandle&) {
    entered.set_value();
    released.wait();
    finished = true;
  };
  server.SetActive(true);
  Sender sender;
  sender.Send(port, "slow");
  entered.get_future().wait();
  // Deactivated from a thread that is not the loop's, as the service thread does.
  auto off = std::async(std::launch::async, [&] { server.SetActive(false); });
  // While the event is blocked, SetActive(false) must still be waiting after 100ms; it returns
  // only after the release, and finished then shows the event ran to its end first.
  EXPECT_EQ(off.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  off.get();
  EXPECT_TRUE(finished);
}

TEST(UDPServer, DeactivationOnTheIdleMainThreadRunsTheWaitingEvent) {
  Watchdog watchdog(20s);
  // No loop runs: this thread (the program's main thread) is the loop's.
  Collector events;
  TIdUDPServer server;
  int port = FreeUdpPort();
  Configure(server, port);
  server.OnUDPRead = events.Event();
  server.SetActive(true);
  Sender sender;
  sender.Send(port, "waits");
  // The listener now waits in Synchronize for this thread.
  std::this_thread::sleep_for(100ms);
  server.SetActive(false);
  auto got = events.WaitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "waits");
  // The event ran on this thread, inside SetActive(false), since no loop was running to take it.
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
}

}  // namespace
