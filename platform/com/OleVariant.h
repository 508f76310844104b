// A VARIANT as a value type: copies are deep, destruction clears it. The
// conversions raise EVariantError with the platform's wording, as variant
// operations do in the system's code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Exception.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

class OleVariant {
 public:
  OleVariant() { VariantInit(&v_); }  // Unassigned
  OleVariant(const OleVariant& o);
  OleVariant(OleVariant&& o) noexcept;
  explicit OleVariant(const VARIANT& v);  // deep copy
  OleVariant& operator=(const OleVariant& o);
  OleVariant& operator=(OleVariant&& o) noexcept;
  ~OleVariant() { VariantClear(&v_); }

  OleVariant(bool b);
  OleVariant(std::int32_t i);
  OleVariant(std::int64_t i);
  OleVariant(double d);
  OleVariant(std::u16string_view text);  // VT_BSTR
  OleVariant(const char16_t* text) : OleVariant(std::u16string_view(text)) {}
  OleVariant(IDispatch* d);  // VT_DISPATCH, one reference added
  OleVariant(IUnknown* u);   // VT_UNKNOWN, one reference added

  static OleVariant Null();
  static OleVariant FromUtf8(std::string_view text);  // VT_BSTR
  static OleVariant FromError(SCODE code);
  // Takes over the VARIANT's contents and leaves it VT_EMPTY.
  static OleVariant Attach(VARIANT& v);
  // Takes over an array; vt is VT_ARRAY | element type.
  static OleVariant AttachArray(SAFEARRAY* array);
  // A one-dimensional VT_ARRAY | VT_VARIANT with bounds 0 .. n-1.
  static OleVariant ArrayOf(const std::vector<OleVariant>& items);
  // A one-dimensional VT_ARRAY | VT_UI1 with bounds 0 .. n-1; raises
  // EVariantError "Error creating variant or safe array" when it cannot be made.
  static OleVariant ByteArray(const void* bytes, std::size_t count);

  VARTYPE Type() const { return v_.vt; }
  bool IsEmpty() const { return v_.vt == VT_EMPTY; }
  bool IsNull() const { return v_.vt == VT_NULL; }
  bool IsArray() const { return (v_.vt & VT_ARRAY) != 0; }

  // Conversions through VariantChangeType. Failures raise EVariantError:
  // "Could not convert variant of type (Null) into type (Integer)" for a
  // type mismatch, "Arithmetic overflow converting variant of type (%s)
  // into type (%s)" for an overflow.
  std::int32_t AsInt() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBool() const;
  std::u16string AsWide() const;
  std::string AsUtf8() const;
  ComPtr<IDispatch> AsDispatch() const;  // VT_DISPATCH (or VT_UNKNOWN answering IDispatch)

  // The element at `index` of a one-dimensional array, whatever its element type.
  OleVariant ArrayItem(LONG index) const;
  LONG LowBound(UINT dim = 1) const;
  LONG HighBound(UINT dim = 1) const;
  SAFEARRAY* Array() const { return IsArray() ? ((v_.vt & VT_BYREF) ? *v_.pparray : v_.parray) : nullptr; }

  const VARIANT& get() const { return v_; }
  VARIANT* ptr() { return &v_; }
  // For out parameters: clears first.
  VARIANT* Receive() {
    VariantClear(&v_);
    return &v_;
  }
  // Hands the contents to the caller, leaving this Unassigned.
  VARIANT Detach();

 private:
  VARIANT v_;
};
