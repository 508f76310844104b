// ITransport over a connected StreamSocket.
#pragma once

#include <memory>

#include "platform/broker/Transport.h"
#include "platform/net/StreamSocket.h"

class TSocketTransport;  // the implementation, in SocketTransport.cpp

// The transport owns a share of the socket; closing it (SetConnected(false))
// closes the socket.
ComPtr<ITransport> MakeSocketTransport(std::shared_ptr<StreamSocket> socket);
