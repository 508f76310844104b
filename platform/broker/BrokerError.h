// The broker's exceptions. Messages are UTF-8.
#pragma once

#include <string>

#include "platform/com/Exception.h"

// Bytes from the peer that break the protocol (a bad signature, a length
// beyond the limit, a truncated or malformed value, an unknown action). The
// connection cannot be trusted any more: such an error is never answered,
// it ends the connection.
class EBrokerProtocol : public Exception {
 public:
  using Exception::Exception;
};

// The connection is gone (closed by the peer, a read or write failed, or an
// object's connection ended before the call).
class EBrokerConnection : public Exception {
 public:
  using Exception::Exception;
};
