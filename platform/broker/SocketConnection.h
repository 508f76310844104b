// The client end of the data-broker protocol: one TCP connection to a
// service host, through which the client creates objects on the server
// machine and calls them. Use it on one thread; the proxies it hands out
// belong to that thread too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/broker/DataBlockInterpreter.h"
#include "platform/broker/TransportSender.h"

class TSocketConnection {
 public:
  // Connects and exchanges versions. Throws SocketError when the
  // connection cannot be made, EBrokerConnection when the server ends it
  // (a host that does not admit the address closes it at once).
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
