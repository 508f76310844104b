// The exceptions of the system's code. Messages are UTF-8; they become
// UTF-16 where they enter error information and code page 936 where 8-bit
// text is asked for.
#pragma once

#include <exception>
#include <string>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

class Exception : public std::exception {
 public:
  explicit Exception(std::string message, DWORD helpContext = 0)
      : message_(std::move(message)), helpContext_(helpContext) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  DWORD HelpContext() const { return helpContext_; }

 private:
  std::string message_;
  DWORD helpContext_;
};

// A failed COM call: its HRESULT and what the callee's error information said.
class EOleException : public Exception {
 public:
  EOleException(std::string message, HRESULT errorCode, std::string source = {},
                std::string helpFile = {}, DWORD helpContext = 0)
      : Exception(std::move(message), helpContext),
        errorCode_(errorCode),
        source_(std::move(source)),
        helpFile_(std::move(helpFile)) {}
  HRESULT ErrorCode() const { return errorCode_; }
  const std::string& Source() const { return source_; }
  const std::string& HelpFile() const { return helpFile_; }

 private:
  HRESULT errorCode_;
  std::string source_;
  std::string helpFile_;
};

// A failed conversion or operation on a variant ("Invalid variant type
// conversion", "Could not convert variant of type (Null) into type (OleStr)").
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// Raises EOleException for a failing HRESULT. The message is the
// description of the thread's error information when there is one (which is
// taken), otherwise the code's system text ("Unspecified error" and the like).
void OleCheck(HRESULT hr);
// The system text of a code, as the platform words it for OleCheck.
std::string SysErrorMessage(HRESULT hr);
