/*
 * Tests OleVariant copying, moving, conversion errors and arrays. It also checks that a value
 * nested 100000 arrays deep raises the nesting error on every path that copies or converts it.
 * NestedVariant builds and frees the deep value. The test borrows that value into a by-reference
 * variant and into an outer array, and empties the array's element at the end so that only
 * NestedVariant frees the deep value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/com/OleVariant.h"
#include "platform/com/tests/NestedVariant.h"

namespace {

TEST(OleVariant, ValueSemantics) {
  OleVariant a(u"text");
  OleVariant b = a;
  // The copy holds its own BSTR rather than sharing the pointer.
  EXPECT_NE(a.get().bstrVal, b.get().bstrVal);
  OleVariant c = std::move(a);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(c.AsWide(), u"text");
  b = OleVariant::Null();
  EXPECT_TRUE(b.IsNull());
}

TEST(OleVariant, ConversionErrorsUseThePlatformWording) {
  try {
    OleVariant::Null().AsInt();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (Integer)");
  }
  try {
    // 2^40 is outside the 32-bit range, so this is the overflow error rather than the type error.
    OleVariant(std::int64_t{1} << 40).AsInt();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Arithmetic overflow converting variant of type (Int64) into type (Integer)");
  }
  EXPECT_EQ(OleVariant(true).AsUtf8(), "True");
  EXPECT_EQ(OleVariant(u"15").AsInt(), 15);
}

TEST(OleVariant, Arrays) {
  OleVariant bytes = OleVariant::ByteArray("abc", 3);
  EXPECT_EQ(bytes.Type(), VT_ARRAY | VT_UI1);
  // A 3-byte array runs from bound 0 to bound 2.
  EXPECT_EQ(bytes.LowBound(), 0);
  EXPECT_EQ(bytes.HighBound(), 2);
  EXPECT_EQ(bytes.ArrayItem(1).AsInt(), 'b');
  OleVariant items = OleVariant::ArrayOf({OleVariant(u"ID"), OleVariant(std::int32_t{5})});
  EXPECT_EQ(items.Type(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(items.ArrayItem(0).AsWide(), u"ID");
  EXPECT_EQ(items.ArrayItem(1).AsInt(), 5);
  EXPECT_THROW(items.ArrayItem(2), EVariantError);
  EXPECT_THROW(OleVariant(1).ArrayItem(0), EVariantError);
}

}  // namespace

namespace {

// Each way an OleVariant copies or converts a value raises the one clear
// error for a value nested too deeply.
TEST(OleVariant, TooDeepValuesRaiseTheNestingError) {
  NestedVariant deep(100000);
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  // ref points into deep without owning it; the const_cast exists only because pvarVal is not a
  // pointer to const.
  ref.pvarVal = const_cast<VARIANT*>(&deep.get());
  // An array whose one element is the deep value, borrowed.
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  // The outer element is a byte copy of deep's VARIANT, so both refer to the same nested arrays.
  std::memcpy(outer->pvData, &deep.get(), sizeof(VARIANT));
  OleVariant items = OleVariant::AttachArray(outer);
  const std::function<void()> calls[] = {
      [&] { OleVariant copy(deep.get()); },
      [&] { (void)OleVariant(ref).AsInt(); },
      [&] { (void)OleVariant(ref).AsWide(); },
      [&] { (void)items.ArrayItem(0); },
      [&] { OleVariant copy(items); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), kVariantNestingError);
    }
  }
  // Emptying the borrowed element before items frees outer keeps deep's arrays from being freed
  // twice.
  VariantInit(static_cast<VARIANT*>(outer->pvData));
}

}  // namespace
