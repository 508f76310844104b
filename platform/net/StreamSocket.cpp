/*
 * Wraps one blocking IPv4 TCP descriptor. Connect resolves the host, optionally binds, connects,
 * and hands the descriptor to a StreamSocket. Reads and writes retry on EINTR and wait in poll
 * when the descriptor turns out to be non-blocking. A peer's end, a failed call, Shutdown and
 * Close all clear connected_. The release_ mutex makes Close's release of fd_ exclusive with the
 * calls made from other threads, so those calls never act on a number that the kernel has already
 * handed to another socket.
 */
#include "platform/net/StreamSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The message is the caller's label plus the system text for code, e.g. "read: Connection reset by
// peer"; code itself goes into SocketError::code.
[[noreturn]] void ThrowErrno(const std::string& what, int code) {
  throw SocketError(code, what + ": " + std::strerror(code));
}

// Resolves a dotted address or a host name to an IPv4 address.
in_addr Resolve(const std::string& host) {
  in_addr out{};
  // A literal dotted address is taken as is, without a name lookup.
  if (inet_pton(AF_INET, host.c_str(), &out) == 1) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // With AF_INET only IPv4 results come back, and the first one is used.
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    // Code 0, because getaddrinfo reports its own codes rather than errno values.
    throw SocketError(0, "cannot resolve host " + host + ": " + gai_strerror(rc));
  }
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return out;
}

}  // namespace

// Expects the address in network byte order, as sockaddr_in holds it, so no conversion is done
// here.
std::string DottedAddress(uint32_t networkOrderAddress) {
  in_addr a{};
  a.s_addr = networkOrderAddress;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// connected_ starts true exactly when a descriptor is adopted. The setsockopt result is not
// checked.
StreamSocket::StreamSocket(int fd) : fd_(fd), connected_(fd >= 0) {
  if (fd >= 0) {
    // Blocks are small request/reply exchanges; Nagle would hold each
    // reply back for the peer's delayed ack.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

StreamSocket::~StreamSocket() { Close(); }

std::shared_ptr<StreamSocket> StreamSocket::Connect(const std::string& host, uint16_t port,
                                                    const std::string& bindAddress) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr = Resolve(host);
  // SOCK_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowErrno("socket", errno);
  // Wrapped before bind and connect, so a throw from either one closes the descriptor through the
  // destructor.
  auto sock = std::make_shared<StreamSocket>(fd);
  if (!bindAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = Resolve(bindAddress);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ThrowErrno("bind " + bindAddress, errno);
    }
  }
  int rc;
  // An interrupted connect is issued again rather than reported.
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) ThrowErrno("connect " + host + ":" + std::to_string(port), errno);
  return sock;
}

int StreamSocket::Fd() const { return fd_.load(); }

bool StreamSocket::Connected() const {
  // The lock stops Close from releasing the number between the load and the poll.
  std::lock_guard lock(release_);
  int fd = fd_.load();
  if (fd < 0 || !connected_.load()) return false;
  // A reset or a hang-up in both directions is visible without a read; a
  // plain end of the peer's stream shows once the bytes before it are read.
  pollfd p{fd, 0, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
  return true;
}

std::string StreamSocket::RemoteAddress() const {
  // Same lock as Connected. Returns "" when getpeername fails or the peer is not IPv4.
  std::lock_guard lock(release_);
  int fd = fd_.load();
  if (fd < 0 || !connected_.load()) return {};
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET) {
    return {};
  }
  return DottedAddress(peer.sin_addr.s_addr);
}

uint16_t StreamSocket::RemotePort() const {
  std::lock_guard lock(release_);
  int fd = fd_.load();
  if (fd < 0 || !connected_.load()) return 0;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  return ntohs(peer.sin_port);
}

uint16_t StreamSocket::LocalPort() const {
  // No lock: this call belongs to the owning thread, the same one that calls Close. It still
  // answers after Shutdown.
  int fd = fd_.load();
  if (fd < 0) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}

size_t StreamSocket::ReadSome(void* buf, size_t n) {
  int fd = fd_.load();
  if (fd < 0) throw SocketError(EBADF, "read: socket closed");
  for (;;) {
    ssize_t got = recv(fd, buf, n, 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      // recv with n == 0 also returns 0, so only a non-empty read counts as the peer's end.
      if (n != 0) connected_ = false;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Somebody made the descriptor non-blocking; wait for it here.
      pollfd p{fd, POLLIN, 0};
      // Waits with no timeout and then retries recv; the poll result is not checked.
      poll(&p, 1, -1);
      continue;
    }
    int code = errno;
    connected_ = false;
    ThrowErrno("read", code);
  }
}

// MSG_DONTWAIT makes this one call non-blocking without changing the descriptor's flags.
size_t StreamSocket::ReadAvailable(void* buf, size_t n) {
  int fd = fd_.load();
  if (fd < 0) throw SocketError(EBADF, "read: socket closed");
  // Must come first: recv of 0 bytes returns 0, which would be taken for the peer's end.
  if (n == 0) return 0;
  for (;;) {
    ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      // Unlike ReadSome, the peer's end is raised as an error with code 0.
      connected_ = false;
      throw SocketError(0, "read: connection closed by the peer");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    int code = errno;
    connected_ = false;
    ThrowErrno("read", code);
  }
}

void StreamSocket::WriteAll(const void* buf, size_t n) {
  int fd = fd_.load();
  if (fd < 0) throw SocketError(EBADF, "write: socket closed");
  auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a reset peer into an EPIPE error instead of a SIGPIPE.
    ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd pf{fd, POLLOUT, 0};
        poll(&pf, 1, -1);
        continue;
      }
      int code = errno;
      connected_ = false;
      ThrowErrno("write", code);
    }
    // A partial send advances the buffer: for 1 MiB with 200000 bytes accepted, 848576 bytes
    // remain for the next pass.
    p += put;
    n -= static_cast<size_t>(put);
  }
}

void StreamSocket::Shutdown() {
  // The flag is cleared before waiting for the lock. After Close, fd_ is -1 and no shutdown is
  // issued.
  connected_ = false;
  std::lock_guard lock(release_);
  int fd = fd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void StreamSocket::ShutdownReceive() {
  // Leaves connected_ alone; the read that then sees the end of the stream clears it.
  std::lock_guard lock(release_);
  int fd = fd_.load();
  if (fd >= 0) shutdown(fd, SHUT_RD);
}

void StreamSocket::Close() {
  connected_ = false;
  std::lock_guard lock(release_);
  // The exchange happens under the lock, so a thread already using the old number finishes first,
  // and any later call loads -1.
  int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}
