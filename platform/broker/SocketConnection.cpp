#include "platform/broker/SocketConnection.h"

#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "platform/broker/Announce.h"
#include "platform/broker/BrokerMessages.h"
#include "platform/broker/SocketTransport.h"

namespace {

// A second descriptor of the connection's socket: the transport closes its
// own when the exchange fails, and the kernel's count of what the peer sent
// is still wanted then.
class SocketWitness {
 public:
  explicit SocketWitness(int fd) : fd_(fcntl(fd, F_DUPFD_CLOEXEC, 0)) {}
  ~SocketWitness() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketWitness(const SocketWitness&) = delete;
  SocketWitness& operator=(const SocketWitness&) = delete;

  // True only when the kernel says for certain that no byte came.
  bool NothingReceived() const {
    if (fd_ < 0) return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    // Segments that carried data, not bytes: the kernel's byte count takes
    // the peer's end of stream for one. A kernel too old to count gives a
    // shorter structure: unknown.
    if (len < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in) return false;
    return info.tcpi_data_segs_in == 0;
  }

 private:
  int fd_;
};

}  // namespace

TSocketConnection::TSocketConnection(const std::string& host, uint16_t port,
                                     const std::string& bindAddress) {
  std::shared_ptr<StreamSocket> socket = StreamSocket::Connect(host, port, bindAddress);
  SocketWitness witness(socket->Fd());
  transport_ = MakeSocketTransport(std::move(socket));
  sender_ = TTransportSender::Create(transport_);
  interpreter_ = std::make_unique<TDataBlockInterpreter>(sender_.get(), std::string());
  sender_->SetInterpreter(interpreter_.get());
  try {
    serverVersion_ = interpreter_->Hello();
  } catch (const EBrokerConnection&) {
    if (witness.NothingReceived()) {
      throw EBrokerRefused("connection closed by " + host + ":" + std::to_string(port) +
                           " before any byte (the address is not admitted)");
    }
    throw;
  }
}

TSocketConnection::~TSocketConnection() { Close(); }

void TSocketConnection::Close() {
  if (interpreter_) {
    // The connection's end releases the server's objects; there is no
    // need to release them one by one first.
    transport_->SetConnected(false);
    sender_->SetInterpreter(nullptr);
    interpreter_.reset();
  }
}

bool TSocketConnection::Connected() { return transport_ && transport_->Connected(); }

ComPtr<IDispatch> TSocketConnection::CreateObject(const std::string& progIdOrClassId) {
  if (!interpreter_) throw EBrokerConnection(SConnectionClosed);
  return interpreter_->CreateObject(progIdOrClassId);
}

std::vector<TServerInfo> TSocketConnection::GetServerList() {
  if (!interpreter_) throw EBrokerConnection(SConnectionClosed);
  return interpreter_->ServerList();
}

bool TSocketConnection::ServeIncoming(int timeoutMs) {
  if (!interpreter_ || !transport_->Connected()) throw EBrokerConnection(SConnectionClosed);
  pollfd p{transport_->WaitEvent(), POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  bool any = false;
  try {
    while (ComPtr<IDataBlock> block = transport_->Receive(false, 0)) {
      any = true;
      interpreter_->InterpretData(block.get());
    }
  } catch (...) {
    transport_->SetConnected(false);
    throw;
  }
  return any;
}

std::unique_ptr<TSocketConnection> ConnectAnnounced(const std::string& host, uint16_t tcpPort,
                                                    uint16_t udpPort, const std::string& bindAddress,
                                                    std::chrono::milliseconds total, int* refusals) {
  const auto deadline = std::chrono::steady_clock::now() + total;
  auto pause = std::chrono::milliseconds(10);
  int refused = 0;
  if (refusals) *refusals = 0;
  for (;;) {
    SendAnnouncement(host, udpPort, bindAddress);
    try {
      return std::make_unique<TSocketConnection>(host, tcpPort, bindAddress);
    } catch (const EBrokerRefused& e) {
      ++refused;
      if (refusals) *refusals = refused;
      const auto now = std::chrono::steady_clock::now();
      if (now + pause >= deadline) {
        throw EBrokerRefused(std::string(e.what()) + "; refused " + std::to_string(refused) +
                             " times in " + std::to_string(total.count()) + " ms, announcing each time");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
  }
}
