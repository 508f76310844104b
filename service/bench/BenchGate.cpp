// A connection through the gate against the floor of TCP on loopback.
//
// Gate: connect, be admitted, have a cached connection thread take the
// connection (its connect report runs on the main loop), and get the first
// reply: the hello exchange. Floor: connect to an accept loop of this
// program that writes one byte, and read it. Both close their connection
// at the end of an iteration. Creating the remote data module is left out
// of both: it opens the database and would swamp the figure.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/broker/SocketConnection.h"
#include "platform/com/Apartment.h"
#include "platform/threads/RunLoop.h"
#include "service/ListenSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
// Samples of one connection each, alternating between the two sides so that
// both see the same load; medians resist the outliers of a busy machine.
constexpr int kWarmUp = 200, kSamples = 3000;

// An accept loop that answers each connection with one byte.
class RawServer {
 public:
  RawServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 5);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listening socket was shut down
        StreamSocket s(c);
        const char byte = 1;
        try {
          s.WriteAll(&byte, 1);
        } catch (const SocketError&) {
        }
      }
    });
  }
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double Micros(F once) {
  const auto start = Clock::now();
  once();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::thread loop([] { MainRunLoop::Instance().Run(); });
  CoInitialize(nullptr);
  std::vector<double> gate, raw;
  {
    TListenSocket listener;
    // An ended connection's address leaves the list when its thread's
    // report runs, which may come after the next connect of this loop; the
    // report still runs, through the main loop, but keeps the list.
    ClientGoneHook = [](TSocketDispatcherThread*, TRemoteHostInfo) {};
    listener.AddAddress("127.0.0.1");
    listener.Open();
    const uint16_t gatePort = listener.LocalPort();
    RawServer server;

    auto throughGate = [&] { TSocketConnection c("127.0.0.1", gatePort); };
    auto rawTcp = [&] {
      auto s = StreamSocket::Connect("127.0.0.1", server.Port());
      char byte;
      s->ReadSome(&byte, 1);
    };
    // Warm: the thread cache filled, the code paged in.
    for (int i = 0; i < kWarmUp; ++i) {
      Micros(throughGate);
      Micros(rawTcp);
    }
    for (int i = 0; i < kSamples; ++i) {
      gate.push_back(Micros(throughGate));
      raw.push_back(Micros(rawTcp));
    }
    std::printf("threads in the gate's cache: %zu\n", listener.Dispatcher().IdleThreadCount());
  }
  CoUninitialize();
  MainRunLoop::Instance().Quit();
  loop.join();

  const double g = Median(gate), t = Median(raw);
  std::printf("gate: connect, admission, cached thread, hello reply: %.1f us per connection\n", g);
  std::printf("raw:  connect, accept, one-byte reply:                %.1f us per connection\n", t);
  std::printf("RATIO connect-vs-tcp %.2f\n", g / t);
  return 0;
}
