// Variants of every kind, nested and by reference, converted to each type,
// in place and into another variant, and copied.
#include <cstddef>
#include <cstdint>

#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/com/fuzz/FuzzVariant.h"

namespace {

constexpr VARTYPE kTargets[] = {
    VT_EMPTY, VT_NULL, VT_I2,  VT_I4,  VT_R4,   VT_R8,  VT_CY,   VT_DATE,  VT_BSTR,  VT_DISPATCH,
    VT_ERROR, VT_BOOL, VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
    VT_UI8,   VT_INT,  VT_UINT, VT_ARRAY | VT_VARIANT, VT_ARRAY | VT_UI1, VT_BYREF | VT_I4};

VARTYPE Target(FuzzInput& in) {
  std::uint8_t b = in.Byte();
  if (b == 0xFF) return in.U16();  // anything, known or not
  return kTargets[b % std::size(kTargets)];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Text "12.5" to Integer; an array of [Integer 7, reference to Double].
  const std::uint8_t text[] = {3, 0, 8, 8, '1', 0, '2', 0, '.', 0, '5', 0};
  const std::uint8_t nested[] = {23, 0, 18, 2, 0, 3, 7, 0, 0, 0, 19, 5, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  WriteFuzzSeed("text", text, sizeof text);
  WriteFuzzSeed("nested", nested, sizeof nested);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  VARTYPE to = Target(in);
  USHORT flags = in.Byte() & (VARIANT_NOVALUEPROP | VARIANT_ALPHABOOL);
  FuzzVariantMaker maker;
  VARIANT src = maker.Make(in);
  VARIANT out;
  VariantInit(&out);
  if (SUCCEEDED(VariantChangeType(&out, &src, flags, to))) {
    // What came out converts back.
    VARIANT back;
    VariantInit(&back);
    VariantChangeType(&back, &out, flags, src.vt & ~VT_BYREF);
    VariantClear(&back);
  }
  VariantClear(&out);
  VariantCopy(&out, &src);
  VariantClear(&out);
  VariantCopyInd(&out, &src);
  VariantClear(&out);
  VariantChangeType(&src, &src, flags, Target(in));
  VariantClear(&src);
  return 0;
}
