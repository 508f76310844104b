// A Firebird status vector owned for one call sequence. Check() turns an
// error into EDatabaseError with Firebird's own text (IUtil::formatStatus).
#pragma once

#include <string>

#include <firebird/Interface.h>

class FbStatus {
 public:
  explicit FbStatus(Firebird::IMaster* master);
  FbStatus(const FbStatus&) = delete;
  FbStatus& operator=(const FbStatus&) = delete;
  ~FbStatus() { status_->dispose(); }

  // What the OO API's calls take.
  Firebird::CheckStatusWrapper* get() { return &wrapper_; }
  bool Failed() const { return (wrapper_.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  // Raises EDatabaseError when the last call failed and clears the status.
  void Check();
  // Firebird's text of the current errors.
  std::string Text();
  void Clear() { wrapper_.init(); }

 private:
  Firebird::IMaster* master_;
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper wrapper_;
};
