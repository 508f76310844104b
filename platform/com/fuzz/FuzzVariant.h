// Variants made from a fuzzer's bytes: every scalar type, strings, byte
// arrays, arrays of variants nested a little beyond kMaxVariantNesting, and
// references (VT_BYREF) to values the maker keeps. Bounded by the input: each
// value takes at least one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t Byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(U16() | static_cast<std::uint32_t>(U16()) << 16); }
  std::uint64_t U64() { return U32() | static_cast<std::uint64_t>(U32()) << 32; }
  // Up to n bytes, fewer at the end.
  std::string_view Take(std::size_t n) {
    n = n < Left() ? n : Left();
    std::string_view s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  std::string_view Rest() { return Take(Left()); }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Owns what the variants it makes refer to; the variants themselves belong
// to the caller, who clears them before the maker goes.
class FuzzVariantMaker {
 public:
  static constexpr unsigned kMaxDepth = kMaxVariantNesting + 4;

  FuzzVariantMaker() = default;
  FuzzVariantMaker(const FuzzVariantMaker&) = delete;
  FuzzVariantMaker& operator=(const FuzzVariantMaker&) = delete;
  ~FuzzVariantMaker() {
    for (VARIANT& v : targets_) VariantClear(&v);
  }

  VARIANT Make(FuzzInput& in, unsigned depth = 0) {
    VARIANT v;
    VariantInit(&v);
    std::uint8_t tag = in.Byte();
    switch (tag % 20) {
      case 0: break;
      case 1: v.vt = VT_NULL; break;
      case 2: v.vt = VT_I2; v.iVal = static_cast<SHORT>(in.U16()); break;
      case 3: v.vt = VT_I4; v.lVal = static_cast<LONG>(in.U32()); break;
      case 4: v.vt = VT_R4; { std::uint32_t b = in.U32(); std::memcpy(&v.fltVal, &b, 4); } break;
      case 5: v.vt = VT_R8; { std::uint64_t b = in.U64(); std::memcpy(&v.dblVal, &b, 8); } break;
      case 6: v.vt = VT_CY; v.llVal = static_cast<LONGLONG>(in.U64()); break;
      case 7: v.vt = VT_DATE; { std::uint64_t b = in.U64(); std::memcpy(&v.date, &b, 8); } break;
      case 8: {
        v.vt = VT_BSTR;
        std::string_view bytes = in.Take(in.Byte());
        v.bstrVal = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size() & ~std::size_t{1}));
        break;
      }
      case 9: v.vt = VT_ERROR; v.scode = static_cast<SCODE>(in.U32()); break;
      case 10: v.vt = VT_BOOL; v.boolVal = in.Byte() & 1 ? VARIANT_TRUE : static_cast<VARIANT_BOOL>(in.U16()); break;
      case 11: {
        v.decVal.scale = in.Byte();
        v.decVal.sign = in.Byte();
        v.decVal.Hi32 = in.U32();
        v.decVal.Lo64 = in.U64();
        v.vt = VT_DECIMAL;
        break;
      }
      case 12: v.vt = VT_I1; v.cVal = static_cast<CHAR>(in.Byte()); break;
      case 13: v.vt = VT_UI1; v.bVal = in.Byte(); break;
      case 14: v.vt = VT_UI4; v.ulVal = in.U32(); break;
      case 15: v.vt = VT_I8; v.llVal = static_cast<LONGLONG>(in.U64()); break;
      case 16: v.vt = VT_UI8; v.ullVal = in.U64(); break;
      case 17: {  // a byte array
        std::string_view bytes = in.Take(in.U16());
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, static_cast<LONG>(static_cast<std::int8_t>(in.Byte())),
                                             static_cast<ULONG>(bytes.size()));
        if (!a) break;
        if (!bytes.empty()) std::memcpy(a->pvData, bytes.data(), bytes.size());
        v.vt = VT_ARRAY | VT_UI1;
        v.parray = a;
        break;
      }
      case 18: {  // an array of variants
        if (depth >= kMaxDepth) break;
        ULONG count = in.Byte() % 6;
        LONG low = static_cast<LONG>(static_cast<std::int8_t>(in.Byte())) % 3;
        SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, low, count);
        if (!a) break;
        auto* items = static_cast<VARIANT*>(a->pvData);
        for (ULONG i = 0; i < count; ++i) items[i] = Make(in, depth + 1);
        v.vt = VT_ARRAY | VT_VARIANT;
        v.parray = a;
        break;
      }
      case 19: {  // a reference to a value kept here
        if (depth >= kMaxDepth) break;
        VARIANT& target = targets_.emplace_back(Make(in, depth + 1));
        // A reference to a reference is only sound through a variant: the
        // typed form would point at the inner pointer, not at its value.
        if ((tag & 0x80) || target.vt == VT_DECIMAL || target.vt == VT_EMPTY || (target.vt & VT_BYREF)) {
          v.vt = VT_BYREF | VT_VARIANT;
          v.pvarVal = &target;
        } else {
          v.vt = VT_BYREF | target.vt;
          v.byref = &target.llVal;
        }
        break;
      }
    }
    return v;
  }

 private:
  std::deque<VARIANT> targets_;
};
