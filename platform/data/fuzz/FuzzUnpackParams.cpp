// Packed parameters as a client may send them: any variant, arrays nested
// a little beyond the variant layer's limit, references among them. What
// unpacks must pack again.
#include <cstddef>
#include <cstdint>

#include "platform/com/Exception.h"
#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/com/fuzz/FuzzVariant.h"
#include "platform/data/Params.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // [["ID", 42, ftInteger, ptInput]] and [["N", Null]].
  const std::uint8_t one[] = {18, 1, 0, 18, 4, 0, 8, 4, 'I', 0, 'D', 0, 3, 42, 0, 0, 0, 3, 3, 0, 0, 0, 3, 1, 0, 0, 0};
  const std::uint8_t two[] = {18, 1, 0, 18, 2, 0, 8, 2, 'N', 0, 1};
  WriteFuzzSeed("one", one, sizeof one);
  WriteFuzzSeed("two", two, sizeof two);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  FuzzVariantMaker maker;
  VARIANT made = maker.Make(in);
  OleVariant packed = OleVariant::Attach(made);
  try {
    TParams params;
    UnpackParams(packed, params);
    for (std::size_t i = 0; i < params.Count(); ++i) {
      (void)params[i].Name();
      (void)params[i].IsNull();
    }
    OleVariant again = PackParams(params);
    TParams back;
    UnpackParams(again, back);
  } catch (const Exception&) {
  }
  return 0;
}
