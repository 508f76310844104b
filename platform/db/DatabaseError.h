// The database layer's exception: a failed statement, transaction step or
// connection, with the text that Firebird (or the layer) gives for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Exception.h"

class EDatabaseError : public Exception {
 public:
  // `errorCode` is Firebird's first error code (isc_*), 0 when the layer
  // itself refused the call.
  explicit EDatabaseError(std::string message, std::intptr_t errorCode = 0)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  std::intptr_t ErrorCode() const { return errorCode_; }

 private:
  std::intptr_t errorCode_;
};
