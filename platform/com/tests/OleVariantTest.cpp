#include <gtest/gtest.h>

#include "platform/com/OleVariant.h"

namespace {

TEST(OleVariant, ValueSemantics) {
  OleVariant a(u"text");
  OleVariant b = a;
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
