// The client end of the data-broker protocol: one TCP connection to a
// service host, through which the client creates objects on the server
// machine and calls them. Use it on one thread; the proxies it hands out
// belong to that thread too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/broker/BrokerError.h"
#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/TransportSender.h"

// The host closed the connection before it sent a single byte: what a
// service host's gate does to an address that has not announced itself (or
// whose announcement it has not read yet). A server that answered and then
// failed raises plain EBrokerConnection instead.
class EBrokerRefused : public EBrokerConnection {
 public:
  using EBrokerConnection::EBrokerConnection;
};

class TSocketConnection {
 public:
  // Connects and exchanges versions. Throws SocketError when the
  // connection cannot be made, EBrokerRefused when the host closes it
  // before answering (a host that does not admit the address closes it at
  // once), EBrokerConnection when the server ends it later. Sends no
  // announcement and does not retry: see ConnectAnnounced.
  TSocketConnection(const std::string& host, uint16_t port, const std::string& bindAddress = {});
  // Closes the connection: the server releases every object it made for
  // this client. Proxies still held fail their calls from then on.
  ~TSocketConnection();
  TSocketConnection(const TSocketConnection&) = delete;
  TSocketConnection& operator=(const TSocketConnection&) = delete;

  // A new object of the class named by ProgID or by class id in braces,
  // as an IDispatch whose calls go over the connection. A refusal raises
  // EOleException with the server's message ("Object not available: {...}").
  ComPtr<IDispatch> CreateObject(const std::string& progIdOrClassId);
  // The server's registered application servers that this transport may create.
  std::vector<TServerInfo> GetServerList();
  uint32_t ServerVersion() const { return serverVersion_; }

  // Reads and performs what the server sent while the client was idle
  // (keep-alive blocks, calls into objects the client passed), waiting at
  // most timeoutMs for the first block. False when nothing came.
  bool ServeIncoming(int timeoutMs);
  bool Connected();
  void Close();

 private:
  ComPtr<ITransport> transport_;
  ComPtr<TTransportSender> sender_;
  std::unique_ptr<TDataBlockInterpreter> interpreter_;
  uint32_t serverVersion_ = 0;
};

// Announces this machine to a service host and connects to it:
//
//   auto connection = ConnectAnnounced("192.168.1.5", 3000, 3001);
//
// Sends the "IIS" announcement to udpPort, connects to tcpPort and
// exchanges versions. The host reads announcements apart from its
// connections, so a connection made right after the announcement can reach
// the gate before the address is on its list, and the gate closes it before
// any byte; the host also takes the address off the list when any of its
// connections ends. Only that refusal is retried: the call announces again,
// waits a short, growing pause (10 ms, doubling up to 200 ms) and connects
// again, until `total` has passed (5 s unless given); then it throws the
// last EBrokerRefused. Every other failure is thrown at once: SocketError
// when nothing listens or the address is unusable, EBrokerConnection when
// the server answered and then failed.
//
// host and bindAddress are dotted IPv4 addresses; bindAddress, when not
// empty, is the local address both the announcement and the connection
// come from (the address the host admits). refusals, when given, receives
// how many connections the gate refused before the one returned or thrown.
std::unique_ptr<TSocketConnection> ConnectAnnounced(
    const std::string& host, uint16_t tcpPort, uint16_t udpPort, const std::string& bindAddress = {},
    std::chrono::milliseconds total = std::chrono::seconds(5), int* refusals = nullptr);
