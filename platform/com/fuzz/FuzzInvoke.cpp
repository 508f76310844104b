// IDispatch::Invoke of an automation object served from its type
// information, with any member, flags, argument count and arguments (of any
// type, nested, by reference), named arguments and out pointers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/com/ErrorInfo.h"
#include "platform/com/ServerCounts.h"
#include "platform/com/TypeLib.h"
#include "platform/com/fuzz/FuzzSeeds.h"
#include "platform/com/fuzz/FuzzVariant.h"
#include "platform/com/tests/ObjectTestLibrary.h"

namespace {

// Member identifiers chosen by a byte modulo this array's size; a member byte of 0xFF instead
// reads a raw 32-bit identifier, so identifiers outside this list are tried too.
constexpr DISPID kMembers[] = {0xc9, 0x12d, 0x12e, 0x12f, 0x130, 0x131, 0x132, 0x133, 0x135, 0x136};

// Builds the type library from TestLib once and makes the automation class for TestObjClass;
// counts is handed over by address, so the Library has to outlive that class.
struct Library {
  Library() {
    CreateTypeLibFromDesc(&TestLib, lib.Receive());
    testObjClass = MakeAutoClass(lib.get(), TestObjClass.clsid, &counts);
  }
  ComPtr<ITypeLib> lib;
  ServerCounts counts;
  std::shared_ptr<const AutoClass> testObjClass;
};

Library& TheLibrary() {
  // Never deleted, so the class and the counts it points at stay valid for every input; the static
  // is initialised once, on the first call.
  static Library* library = new Library;  // lives to the end of the process
  return *library;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Add(2, 3); Twice(Old out, 4 and "ab" by reference), one argument named.
  const std::uint8_t add[] = {1, 1, 2, 0, 7, 3, 2, 0, 0, 0, 3, 3, 0, 0, 0};
  const std::uint8_t twice[] = {5, 1, 3, 1, 7, 0x93, 0, 19, 3, 4, 0, 0, 0, 19, 8, 4, 'a', 0, 'b', 0, 2};
  WriteFuzzSeed("add", add, sizeof add);
  WriteFuzzSeed("twice", twice, sizeof twice);
  return 0;
}

// Input layout: member byte (plus four bytes when it is 0xFF), flags, argument count, named count,
// out mask, then each argument, then each named identifier; FuzzInput::Byte yields 0 once the data
// runs out, so short inputs still make a full call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::uint8_t member = in.Byte();
  DISPID id = member == 0xFF ? static_cast<DISPID>(in.U32()) : kMembers[member % std::size(kMembers)];
  WORD flags = in.Byte() & 0x0F;
  // At most 6 arguments; the named count, 0 to 2, is capped at argCount because DISPPARAMS never
  // names more arguments than it passes.
  UINT argCount = in.Byte() % 7;
  UINT namedCount = in.Byte() % 3;
  if (namedCount > argCount) namedCount = argCount;
  std::uint8_t outs = in.Byte();

  FuzzVariantMaker maker;
  std::vector<VARIANTARG> args(argCount);
  for (VARIANTARG& a : args) a = maker.Make(in);
  std::vector<DISPID> named(namedCount);
  for (DISPID& n : named) {
    std::uint8_t b = in.Byte();
    // A byte below 0x80 gives an identifier from 0 to 7 (0x13 gives 3), 0x80 to 0xBF gives
    // DISPID_PROPERTYPUT, and anything higher reads a raw 32-bit identifier.
    n = b < 0x80 ? static_cast<DISPID>(b % 8) : b < 0xC0 ? DISPID_PROPERTYPUT : static_cast<DISPID>(in.U32());
  }
  // Empty vectors pass null rather than data(), as a caller with no arguments would.
  DISPPARAMS params{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(), argCount,
                    namedCount};

  // A fresh object for each input, so nothing one call changes reaches the next.
  ComPtr<TestObj> object = MakeObject<TestObj>(TheLibrary().testObjClass);
  ComPtr<IDispatch> disp = object.As<IDispatch>();
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info{};
  UINT argErr = 0;
  // Bits 0, 1 and 2 of outs decide whether the result, EXCEPINFO and argument-error pointers are
  // passed, so Invoke also runs without each of them.
  disp->Invoke(id, IID_NULL, 0, flags, &params, (outs & 1) ? &result : nullptr, (outs & 2) ? &info : nullptr,
               (outs & 4) ? &argErr : nullptr);
  VariantClear(&result);
  // info was zero-initialised, so fields Invoke left untouched are null here.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  // Clears this thread's error information so a failure in one input is not seen by the next.
  SetErrorInfo(0, nullptr);
  // The arguments are cleared before maker is destroyed, because by-reference arguments point into
  // values the maker owns.
  for (VARIANTARG& a : args) VariantClear(&a);
  return 0;
}
