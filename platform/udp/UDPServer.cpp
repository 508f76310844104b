#include "platform/udp/UDPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/threads/RunLoop.h"

namespace {

bool OnMainThread() { return syscall(SYS_gettid) == getpid(); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

TIdUDPServer::TIdUDPServer() = default;

TIdUDPServer::~TIdUDPServer() { SetActive(false); }

void TIdUDPServer::CloseSockets() {
  for (auto& binding : Bindings) CloseFd(binding.fd_);
  CloseFd(stopFd_);
  CloseFd(doneFd_);
}

void TIdUDPServer::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    doneFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || doneFd_ < 0) {
      int code = errno;
      CloseSockets();
      throw std::runtime_error(std::string("Could not create socket: ") + std::strerror(code));
    }
    for (auto& binding : Bindings) {
      int port = binding.Port ? binding.Port : DefaultPort;
      std::string where = binding.IP + ":" + std::to_string(port);
      // A wider number would wrap to another port, one nobody announces to.
      if (port < 0 || port > 65535) {
        CloseSockets();
        throw std::runtime_error("Could not bind socket to " + where +
                                 ": not a port number (0 to 65535)");
      }
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      if (inet_pton(AF_INET, binding.IP.c_str(), &addr.sin_addr) != 1) {
        CloseSockets();
        throw std::runtime_error("Could not bind socket to " + where + ": not an IPv4 address");
      }
      // No SO_REUSEADDR: on Linux it would let a second UDP socket share a
      // port that another program holds.
      binding.fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (binding.fd_ < 0 ||
          bind(binding.fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int code = errno;
        CloseSockets();
        throw std::runtime_error("Could not bind socket to " + where + ": " + std::strerror(code));
      }
    }
    listener_ = std::thread([this] { Listen(); });
    active_ = true;
    return;
  }

  std::uint64_t one = 1;
  ssize_t ignored = write(stopFd_, &one, sizeof one);
  (void)ignored;
  if (OnMainThread()) {
    // The listener may wait in Synchronize for this very thread: run its
    // call here until it has ended.
    MainRunLoop& loop = MainRunLoop::Instance();
    while (true) {
      pollfd p[2] = {{doneFd_, POLLIN, 0}, {loop.WakeFd(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0 && errno != EINTR) break;
      if (p[0].revents) break;
      if (p[1].revents) loop.RunPending();
    }
  }
  listener_.join();
  CloseSockets();
  active_ = false;
}

void TIdUDPServer::Listen() {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(BufferSize > 0 ? BufferSize : 1));
  std::vector<pollfd> fds;
  fds.push_back({stopFd_, POLLIN, 0});
  for (auto& binding : Bindings) fds.push_back({binding.fd_, POLLIN, 0});
  bool stop = false;
  while (!stop) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    for (std::size_t i = 1; i < fds.size() && !stop; ++i) {
      if (!fds[i].revents) continue;
      TIdSocketHandle& binding = Bindings[i - 1];
      sockaddr_in peer{};
      socklen_t peerSize = sizeof peer;
      // MSG_TRUNC: the datagram's own length, even when it is longer than
      // the buffer, so that a long one is known and dropped.
      ssize_t n = recvfrom(binding.fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&peer), &peerSize);
      if (n < 0) continue;  // EAGAIN, or an error reported for an earlier send
      if (static_cast<std::size_t>(n) > buffer.size()) continue;
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      binding.PeerIP = text;
      binding.PeerPort = ntohs(peer.sin_port);
      Deliver(binding, buffer.data(), static_cast<std::size_t>(n));
      // A stop that came during the event ends the loop before the next.
      pollfd s{stopFd_, POLLIN, 0};
      stop = poll(&s, 1, 0) > 0;
    }
  }
  std::uint64_t one = 1;
  ssize_t ignored = write(doneFd_, &one, sizeof one);
  (void)ignored;
}

void TIdUDPServer::Deliver(TIdSocketHandle& binding, const std::uint8_t* data, std::size_t size) {
  if (!OnUDPRead) return;
  try {
    TMemoryStream stream;
    stream.Write(data, size);
    stream.SetPosition(0);
    auto event = [&] { OnUDPRead(this, stream, binding); };
    if (ThreadedEvent) {
      event();
    } else {
      MainRunLoop::Instance().Synchronize(event);
    }
  } catch (...) {
    // The read event's failure is nobody's to hear.
  }
}
