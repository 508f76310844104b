// ITransport over a connected StreamSocket.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/broker/Transport.h"
#include "platform/net/StreamSocket.h"

class TSocketTransport;  // the implementation, in SocketTransport.cpp

// The transport owns a share of the socket; closing it (SetConnected(false))
// closes the socket.
ComPtr<ITransport> MakeSocketTransport(std::shared_ptr<StreamSocket> socket);

// The bound on the bytes that unfinished blocks of more than kReceiveChunk
// hold across every transport of the process (kDefaultUnfinishedBlockLimit
// unless set). A transport whose next chunk would pass it closes its
// connection; the bytes it held go back at once. Any thread.
void SetUnfinishedBlockLimit(size_t bytes);
size_t UnfinishedBlockLimit();
// What unfinished blocks hold now, in whole chunks (for tests and diagnostics).
size_t UnfinishedBlockBytes();
