/*
 * Turns the exception in flight into an HRESULT and fills the thread's error information from it,
 * without letting a second exception escape. Each branch picks a code and a description. Report
 * then builds an error object through CreateErrorInfo and installs it with SetErrorInfo.
 */
#include "platform/com/ComMethod.h"

#include <new>
#include <string>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Exception.h"

namespace {

constexpr std::u16string_view kOutOfMemory = u"Out of memory";
constexpr std::u16string_view kUnknownException = u"Unknown exception";

HRESULT Report(const ErrorOrigin& origin, HRESULT hr, std::u16string_view description,
               DWORD helpContext) noexcept {
  SetMethodErrorInfo(origin, description, helpContext);
  return hr;
}

}  // namespace

void SetMethodErrorInfo(const ErrorOrigin& origin, std::u16string_view description,
                        DWORD helpContext) noexcept {
  try {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Receive()))) return;
    // The setters take pointers to text, so the views are copied into owned, null-terminated
    // strings.
    std::u16string source(origin.source);
    std::u16string text(description);
    create->SetGUID(origin.iid);
    create->SetSource(source.data());
    create->SetDescription(text.data());
    create->SetHelpContext(helpContext);
    ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
    SetErrorInfo(0, info.get());
  } catch (...) {
    // Without memory for the error object the caller still gets the code.
  }
}

HRESULT HandleMethodException(const ErrorOrigin& origin) noexcept {
  try {
    throw;
  } catch (const EOleException& e) {
    // A non-negative code means no failure, so it becomes E_UNEXPECTED: an EOleException carrying
    // S_FALSE (1) still reports a failure.
    HRESULT hr = e.ErrorCode() < 0 ? e.ErrorCode() : E_UNEXPECTED;
    // Converting the message may itself throw; the code is then returned without error
    // information.
    try {
      return Report(origin, hr, Utf8ToUtf16(e.Message()), e.HelpContext());
    } catch (...) {
      return hr;
    }
  } catch (const Exception& e) {
    try {
      return Report(origin, E_UNEXPECTED, Utf8ToUtf16(e.Message()), e.HelpContext());
    } catch (...) {
      return E_UNEXPECTED;
    }
  } catch (const std::bad_alloc&) {
    return Report(origin, E_OUTOFMEMORY, kOutOfMemory, 0);
  } catch (const std::exception& e) {
    try {
      return Report(origin, E_UNEXPECTED, Utf8ToUtf16(e.what()), 0);
    } catch (...) {
      return E_UNEXPECTED;
    }
  } catch (...) {
    return Report(origin, E_UNEXPECTED, kUnknownException, 0);
  }
}
