// ConnectAnnounced, the client's announce-and-connect call, against small
// loopback peers that play a gate's refusal and a server that fails
// (AnnounceSystemTest.cpp runs it against the installed QuarvService).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/broker/Announce.h"
#include "platform/broker/SocketConnection.h"
#include "platform/net/StreamSocket.h"

namespace announce_test {
namespace {

// A TCP peer on 127.0.0.1 that does one thing to every connection, on a
// thread of its own, until destroyed.
class LoopbackPeer {
 public:
  enum class Reply { CloseAtOnce, PartOfABlockThenClose };

  explicit LoopbackPeer(Reply reply) : reply_(reply) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      throw std::runtime_error("listen: " + std::string(std::strerror(errno)));
    }
    socklen_t n = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &n);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) != 1) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      if (reply_ == Reply::PartOfABlockThenClose) {
        // Reads the client's first block, so that the close is a plain end
        // and not a reset, then sends 3 bytes of a block header.
        pollfd in{c, POLLIN, 0};
        char buffer[256];
        if (poll(&in, 1, 10000) == 1 && recv(c, buffer, sizeof buffer, 0) > 0) {
          const char part[3] = {'\x01', '\xDA', '\x00'};
          (void)send(c, part, sizeof part, MSG_NOSIGNAL);
        }
      }
      close(c);
    }
  }

  Reply reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A UDP socket on 127.0.0.1 that counts the datagrams that reach it.
class AnnouncementCounter {
 public:
  AnnouncementCounter() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
    socklen_t n = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &n);
    port_ = ntohs(addr.sin_port);
  }
  ~AnnouncementCounter() { close(fd_); }
  AnnouncementCounter(const AnnouncementCounter&) = delete;
  AnnouncementCounter& operator=(const AnnouncementCounter&) = delete;
  uint16_t Port() const { return port_; }

  // The datagrams queued now; each must be exactly the announcement.
  int Take(bool* allAnnouncements) {
    int count = 0;
    *allAnnouncements = true;
    char buffer[64];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) {
      ++count;
      if (std::string(buffer, static_cast<size_t>(n)) != kAnnouncement) *allAnnouncements = false;
    }
    return count;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, never listening).
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t n = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &n);
    port_ = ntohs(addr.sin_port);
  }
  ~ClosedPort() { close(fd_); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

enum class Outcome { Refused, Broken, NoListener };

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Refused: return "EBrokerRefused";
    case Outcome::Broken: return "EBrokerConnection (not a refusal)";
    case Outcome::NoListener: return "SocketError";
  }
  return "?";
}

// What a call threw, told apart the way a caller would.
template <typename F>
std::optional<Outcome> Thrown(F&& call) {
  try {
    call();
  } catch (const EBrokerRefused&) {
    return Outcome::Refused;
  } catch (const EBrokerConnection&) {
    return Outcome::Broken;
  } catch (const SocketError&) {
    return Outcome::NoListener;
  }
  return std::nullopt;
}

TEST(ConnectAnnounced, RetriesOnlyTheRefusalBeforeAnyByteAndAnnouncesEachTime) {
  struct Case {
    const char* what;
    std::optional<LoopbackPeer::Reply> peer;  // none: nothing listens
    Outcome expected;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"a gate that closes every connection at once", LoopbackPeer::Reply::CloseAtOnce, Outcome::Refused, true},
      {"a server that answers part of a block, then ends", LoopbackPeer::Reply::PartOfABlockThenClose,
       Outcome::Broken, false},
      {"nothing listening", std::nullopt, Outcome::NoListener, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AnnouncementCounter udp;
    std::unique_ptr<LoopbackPeer> peer;
    std::unique_ptr<ClosedPort> closed;
    uint16_t port;
    if (c.peer) {
      peer = std::make_unique<LoopbackPeer>(*c.peer);
      port = peer->Port();
    } else {
      closed = std::make_unique<ClosedPort>();
      port = closed->Port();
    }
    int refusals = -1;
    auto thrown = Thrown([&] { ConnectAnnounced("127.0.0.1", port, udp.Port(), "", std::chrono::seconds(2), &refusals); });
    ASSERT_TRUE(thrown.has_value()) << "the connection was made";
    EXPECT_EQ(*thrown, c.expected) << "threw " << Name(*thrown);
    bool allAnnouncements = false;
    int announcements = udp.Take(&allAnnouncements);
    EXPECT_TRUE(allAnnouncements);
    if (c.retried) {
      // Several tries in 2 s, each with an announcement before it.
      EXPECT_GE(refusals, 2);
      EXPECT_EQ(announcements, refusals);
      EXPECT_EQ(peer->Accepted(), refusals);
    } else {
      EXPECT_EQ(refusals, 0);
      EXPECT_EQ(announcements, 1);
      if (peer) {
        EXPECT_EQ(peer->Accepted(), 1);
      }
    }
  }
}

TEST(ConnectAnnounced, TheConstructorTellsTheRefusalApartAndStillRaisesAConnectionError) {
  LoopbackPeer gate(LoopbackPeer::Reply::CloseAtOnce);
  LoopbackPeer broken(LoopbackPeer::Reply::PartOfABlockThenClose);
  EXPECT_EQ(Thrown([&] { TSocketConnection c("127.0.0.1", gate.Port()); }), Outcome::Refused);
  EXPECT_EQ(Thrown([&] { TSocketConnection c("127.0.0.1", broken.Port()); }), Outcome::Broken);
  // Callers that catch the connection error go on catching the refusal.
  bool caught = false;
  try {
    TSocketConnection c("127.0.0.1", gate.Port());
  } catch (const EBrokerConnection& e) {
    caught = true;
    EXPECT_NE(std::string(e.what()).find("before any byte"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace announce_test
