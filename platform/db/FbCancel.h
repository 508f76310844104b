// Engine work that another thread may cancel: for its scope, an operation
// on an attachment is registered in the calling thread's call-cancellation
// slot (platform/com/CallCancel.h), with IAttachment::cancelOperation as
// its canceller. The cancelled operation fails with the engine's own error
// (isc_cancelled, "operation was cancelled"); the engine undoes only that
// statement, so its transaction and committed work stay as they are.
#pragma once

#include <optional>

#include <firebird/Interface.h>

#include "platform/com/CallCancel.h"

// Raises EDatabaseError with the engine's text of isc_cancelled when the
// calling thread's call is cancelled. Asked before each engine call of an
// operation, so that a cancel that found the engine between two calls (the
// rows of a fetch being encoded) still ends the operation.
void FbCheckCancelled(Firebird::IMaster* master);

class FbCancelScope {
 public:
  // Raises EDatabaseError with the engine's text of isc_cancelled when the
  // thread's call is cancelled already, so that nothing starts. With no
  // attachment there is no engine work, and nothing is registered.
  // `attachment` must stay attached for the scope.
  FbCancelScope(Firebird::IMaster* master, Firebird::IAttachment* attachment);
  ~FbCancelScope();  // the canceller can no longer run once it returns
  FbCancelScope(const FbCancelScope&) = delete;
  FbCancelScope& operator=(const FbCancelScope&) = delete;

 private:
  std::optional<TCancellableOperation> operation_;
};
