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

// A request the peer refused or a call that failed on the peer's side:
// CallResult() is what the peer's call returned (DISP_E_EXCEPTION when the
// callee raised), ErrorCode() the callee's own code.
class ERemoteCallError : public EOleException {
 public:
  ERemoteCallError(std::string message, HRESULT errorCode, HRESULT callResult, std::string source,
                   DWORD helpContext, unsigned argErr)
      : EOleException(std::move(message), errorCode, std::move(source), {}, helpContext),
        callResult_(callResult),
        argErr_(argErr) {}
  HRESULT CallResult() const { return callResult_; }
  unsigned ArgErr() const { return argErr_; }

 private:
  HRESULT callResult_;
  unsigned argErr_;
};
