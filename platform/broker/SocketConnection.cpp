#include "platform/broker/SocketConnection.h"

#include <poll.h>

#include "platform/broker/BrokerError.h"
#include "platform/broker/BrokerMessages.h"
#include "platform/broker/SocketTransport.h"

TSocketConnection::TSocketConnection(const std::string& host, uint16_t port,
                                     const std::string& bindAddress) {
  transport_ = MakeSocketTransport(StreamSocket::Connect(host, port, bindAddress));
  sender_ = TTransportSender::Create(transport_);
  interpreter_ = std::make_unique<TDataBlockInterpreter>(sender_.get(), std::string());
  sender_->SetInterpreter(interpreter_.get());
  serverVersion_ = interpreter_->Hello();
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
