// The error convention of every COM method body:
//
//   HRESULT STDMETHODCALLTYPE TFoo::Bar(LONG value) {
//     return ComMethod(this, [&] { ...may throw... });
//   }
//
// An exception ends the body; the thread's error information is set (the
// class's default interface, its ProgID as source, the message as
// description, the help context) and the result is E_UNEXPECTED, or the
// negative HRESULT an EOleException carries, or E_OUTOFMEMORY for
// std::bad_alloc. A body may return void (S_OK) or an HRESULT. OleCheck
// (Exception.h) is the inverse for callers.
#pragma once

#include <string_view>
#include <type_traits>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

// Who reports a failure: the interface named in the error information and
// the source text. `source` must outlive the call.
struct ErrorOrigin {
  IID iid;
  std::u16string_view source;
};

// Replaces the thread's error information.
void SetMethodErrorInfo(const ErrorOrigin& origin, std::u16string_view description,
                        DWORD helpContext) noexcept;

// Call inside a catch block: maps the exception in flight to its HRESULT and
// sets the error information from it.
HRESULT HandleMethodException(const ErrorOrigin& origin) noexcept;

template <class F>
HRESULT ComMethod(const ErrorOrigin& origin, F&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (...) {
    return HandleMethodException(origin);
  }
}
