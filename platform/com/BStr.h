// BSTR allocation, and the UTF-8/UTF-16 conversions the runtime needs for
// its own messages. 8-bit text in the system code page goes through the text
// helpers instead (platform/text/CodePage.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/Types.h"

BSTR SysAllocString(LPCOLESTR text);  // null text gives null
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);  // text may be null: zero-filled
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
UINT SysStringLen(BSTR text);  // null counts as empty
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);

// A null BSTR is the empty string, as COM treats it.
inline std::u16string_view BStrView(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }
BSTR SysAllocStringView(std::u16string_view text);

// Ill-formed input is replaced by U+FFFD rather than refused: these serve
// messages, never data.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Owns one BSTR.
class BStr {
 public:
  BStr() = default;
  explicit BStr(std::u16string_view text) : text_(SysAllocStringView(text)) {}
  static BStr FromUtf8(std::string_view text) { return BStr(Utf8ToUtf16(text)); }
  static BStr Attach(BSTR text) {
    BStr b;
    b.text_ = text;
    return b;
  }
  BStr(const BStr& other) : text_(other.text_ ? SysAllocStringView(other.View()) : nullptr) {}
  BStr(BStr&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  BStr& operator=(BStr other) noexcept {
    std::swap(text_, other.text_);
    return *this;
  }
  ~BStr() { SysFreeString(text_); }

  BSTR get() const { return text_; }
  BSTR Detach() {
    BSTR t = text_;
    text_ = nullptr;
    return t;
  }
  // For out parameters: frees the current string first.
  BSTR* Receive() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  std::u16string_view View() const { return BStrView(text_); }
  std::string Utf8() const { return Utf16ToUtf8(View()); }
  UINT Length() const { return SysStringLen(text_); }

 private:
  BSTR text_ = nullptr;
};
