/*
 * Exercises the VARIANT functions: conversion to text, integers and Boolean with their range,
 * rounding and parsing rules, exact decimal values, in-place and by-reference conversion, arrays,
 * and deep copies. Small builders make one typed VARIANT each, and Text converts a value and then
 * clears it. The nesting tests build values deeper than kMaxVariantNesting through NestedVariant.
 * They check that every copying path refuses such a value with E_INVALIDARG and leaves the
 * destination empty, while a value exactly at the limit still copies whole.
 */
#include <gtest/gtest.h>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"
#include "platform/com/tests/NestedVariant.h"

namespace {

// The builders return a VARIANT by value. Only Str allocates, so whoever receives its result must
// clear it.
VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT R8(double v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_R8;
  x.dblVal = v;
  return x;
}
VARIANT Str(std::u16string_view s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocStringView(s);
  return x;
}
VARIANT Bool(bool b) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
VARIANT Null() {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_NULL;
  return x;
}

// Takes ownership of src and clears it on both paths. A failure comes back as the HRESULT text in
// angle brackets so it can sit in the same string comparison.
std::u16string Text(VARIANT src, USHORT flags = 0) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &src, flags, VT_BSTR);
  VariantClear(&src);
  if (FAILED(hr)) return u"<" + Utf8ToUtf16(HResultToString(hr)) + u">";
  std::u16string t(BStrView(out.bstrVal));
  VariantClear(&out);
  return t;
}

TEST(VariantChangeType, ToText) {
  EXPECT_EQ(Text(I4(-42)), u"-42");
  EXPECT_EQ(Text(R8(1.5)), u"1.5");
  EXPECT_EQ(Text(R8(0.1)), u"0.1");
  EXPECT_EQ(Text(R8(1e20)), u"1E+20");
  // Without VARIANT_ALPHABOOL, true becomes its numeric value, VARIANT_TRUE being -1.
  EXPECT_EQ(Text(Bool(true)), u"-1");
  EXPECT_EQ(Text(Bool(true), VARIANT_ALPHABOOL), u"True");
  EXPECT_EQ(Text(Bool(false), VARIANT_ALPHABOOL), u"False");
  VARIANT empty;
  VariantInit(&empty);
  EXPECT_EQ(Text(empty), u"");
  EXPECT_EQ(Text(Null()), u"<0x80020005>");
  VARIANT cy;
  VariantInit(&cy);
  cy.vt = VT_CY;
  cy.cyVal.int64 = -12345;  // -1.2345
  EXPECT_EQ(Text(cy), u"-1.2345");
  VARIANT dec;
  VariantInit(&dec);
  dec.vt = VT_DECIMAL;
  dec.decVal.scale = 2;
  // Scale 2 puts the decimal point two digits from the right of the integer, so 123456789012345678
  // reads as 1234567890123456.78.
  dec.decVal.Lo64 = 123456789012345678ull;
  dec.vt = VT_DECIMAL;
  EXPECT_EQ(Text(dec), u"1234567890123456.78");
  VARIANT date;
  VariantInit(&date);
  date.vt = VT_DATE;
  date.date = 46371.75;  // 2026-12-15 18:00
  EXPECT_EQ(Text(date), u"2026-12-15 18:00:00");
}

TEST(VariantChangeType, ToIntegersWithRangeAndRounding) {
  struct Case {
    VARIANT src;
    VARTYPE to;
    HRESULT hr;
    LONGLONG value;
  } cases[] = {
      {I4(300), VT_UI1, DISP_E_OVERFLOW, 0},
      {I4(255), VT_UI1, S_OK, 255},
      {I4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
      {I4(40000), VT_I2, DISP_E_OVERFLOW, 0},
      {R8(2.5), VT_I4, S_OK, 2},   // ties to even
      {R8(3.5), VT_I4, S_OK, 4},
      {R8(-2.5), VT_I4, S_OK, -2},
      {R8(1e300), VT_I4, DISP_E_OVERFLOW, 0},
      {Str(u" 12 "), VT_I4, S_OK, 12},
      {Str(u"12.5"), VT_I4, S_OK, 12},
      {Str(u"x"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {Str(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {Str(u"9223372036854775807"), VT_I8, S_OK, 9223372036854775807LL},
      {Str(u"9223372036854775808"), VT_I8, DISP_E_OVERFLOW, 0},
      {Bool(true), VT_I4, S_OK, -1},
      {Null(), VT_I4, DISP_E_TYPEMISMATCH, 0},
  };
  // The string cases follow the same rules: surrounding spaces are accepted, "12.5" rounds to even
  // giving 12, and an empty string is a type mismatch rather than zero.
  for (auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &c.src, 0, c.to);
    EXPECT_EQ(hr, c.hr) << "to " << c.to << " from " << c.src.vt;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.to);
      // Reads the union member matching the target type. The successful cases not named here all
      // target VT_I4.
      LONGLONG got = c.to == VT_UI1 ? out.bVal : c.to == VT_I8 ? out.llVal : c.to == VT_I2 ? out.iVal : out.lVal;
      EXPECT_EQ(got, c.value);
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // dest untouched on failure
    }
    // The conversion leaves its source alone, so each source is cleared here; only the Str cases
    // hold memory.
    VariantClear(&c.src);
  }
}

TEST(VariantChangeType, ToBoolean) {
  struct Case {
    VARIANT src;
    HRESULT hr;
    VARIANT_BOOL value;
  } cases[] = {
      {I4(0), S_OK, VARIANT_FALSE},     {I4(5), S_OK, VARIANT_TRUE},
      {Str(u"True"), S_OK, VARIANT_TRUE}, {Str(u"false"), S_OK, VARIANT_FALSE},
      {Str(u"-1"), S_OK, VARIANT_TRUE},   {Str(u"yes"), DISP_E_TYPEMISMATCH, 0},
      {Null(), DISP_E_TYPEMISMATCH, 0},
  };
  // Words match in either case, as "True" and "false" show, and "-1" parses as a number, but "yes"
  // is refused.
  for (auto& c : cases) {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(VariantChangeType(&out, &c.src, 0, VT_BOOL), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(out.boolVal, c.value);
    }
    VariantClear(&c.src);
  }
}

TEST(VariantChangeType, DecimalKeepsEveryDigit) {
  // The largest magnitude a DECIMAL holds, 2^96 - 1 at scale 0, so Hi32 and Lo64 must have every
  // bit set.
  VARIANT s = Str(u"-79228162514264337593543950335");
  VARIANT d;
  VariantInit(&d);
  ASSERT_EQ(VariantChangeType(&d, &s, 0, VT_DECIMAL), S_OK);
  EXPECT_EQ(d.decVal.Hi32, 0xFFFFFFFFu);
  EXPECT_EQ(d.decVal.Lo64, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(d.decVal.sign, DECIMAL_NEG);
  EXPECT_EQ(Text(d), u"-79228162514264337593543950335");
  VariantClear(&s);
}

TEST(VariantChangeType, InPlaceAndByReference) {
  VARIANT v = I4(7);
  // Source and destination may be the same VARIANT, and the I4 is replaced by its string.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(BStrView(v.bstrVal), u"7");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_BSTR;
  // The reference borrows v's string. ref owns nothing and is never cleared; only v is.
  ref.pbstrVal = &v.bstrVal;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  EXPECT_EQ(out.lVal, 7);
  VariantClear(&v);
}

TEST(VariantChangeType, ArraysOnlyToThemselves) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_ARRAY | VT_UI1;
  a.parray = SafeArrayCreateVector(VT_UI1, 0, 2);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &a, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // Converting an array to its own type copies it into a new SAFEARRAY, which is why out and a are
  // cleared separately.
  EXPECT_EQ(VariantChangeType(&out, &a, 0, VT_ARRAY | VT_UI1), S_OK);
  EXPECT_NE(out.parray, a.parray);
  VariantClear(&out);
  VariantClear(&a);
  VARIANT bad;
  VariantInit(&bad);
  // 99 is no valid type, and that is reported as a bad type rather than a mismatch.
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, 99), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyIsDeepAndClearFrees) {
  VARIANT s = Str(u"abc");
  VARIANT c;
  VariantInit(&c);
  ASSERT_EQ(VariantCopy(&c, &s), S_OK);
  EXPECT_NE(c.bstrVal, s.bstrVal);
  VariantClear(&s);
  EXPECT_EQ(BStrView(c.bstrVal), u"abc");
  // Copying onto itself must not free the string before reading it. c still owns one string, which
  // the clear below releases.
  EXPECT_EQ(VariantCopy(&c, &c), S_OK);
  VariantClear(&c);
  EXPECT_EQ(c.vt, VT_EMPTY);
}

TEST(Variant, CopyIndFollowsReferences) {
  VARIANT inner = Str(u"deep");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_VARIANT;
  ref.pvarVal = &inner;
  VARIANT out;
  VariantInit(&out);
  // The copy follows the reference and makes its own string, so clearing out leaves inner intact.
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, inner.bstrVal);
  VariantClear(&out);
  VariantClear(&ref);  // owns nothing
  EXPECT_EQ(BStrView(inner.bstrVal), u"deep");
  VariantClear(&inner);
}

}  // namespace

// Copying and converting recurse once per array level: a value deeper than
// kMaxVariantNesting is refused, whatever its depth, instead of running out
// of stack (100,000 levels used to crash the process).
TEST(VariantNesting, DeepValuesAreRefusedWhereverTheyAreCopied) {
  struct Case {
    const char* what;
    HRESULT (*call)(VARIANT* dest, const VARIANT* src);
  };
  // Each entry is one way a nested value can be copied, and all of them must stop at the same
  // limit.
  const Case cases[] = {
      {"VariantCopy", [](VARIANT* d, const VARIANT* s) { return VariantCopy(d, s); }},
      {"VariantCopyInd", [](VARIANT* d, const VARIANT* s) { return VariantCopyInd(d, s); }},
      {"VariantChangeType to itself",
       [](VARIANT* d, const VARIANT* s) { return VariantChangeType(d, s, 0, VT_ARRAY | VT_VARIANT); }},
      {"VariantChangeType to Integer", [](VARIANT* d, const VARIANT* s) { return VariantChangeType(d, s, 0, VT_I4); }},
      {"SafeArrayCopy",
       [](VARIANT* d, const VARIANT* s) {
         SAFEARRAY* copy = nullptr;
         HRESULT hr = SafeArrayCopy(s->parray, &copy);
         if (SUCCEEDED(hr)) {
           d->vt = s->vt;
           d->parray = copy;
         }
         return hr;
       }},
      {"a reference to the value",
       [](VARIANT* d, const VARIANT* s) {
         VARIANT ref;
         VariantInit(&ref);
         ref.vt = VT_BYREF | VT_VARIANT;
         ref.pvarVal = const_cast<VARIANT*>(s);
         return VariantCopyInd(d, &ref);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One level over the limit and far beyond it: the refusal must not depend on how deep the
    // value goes.
    for (unsigned depth : {kMaxVariantNesting + 1, 1000u, 100000u}) {
      SCOPED_TRACE(depth);
      NestedVariant deep(depth);
      VARIANT out;
      VariantInit(&out);
      EXPECT_EQ(c.call(&out, &deep.get()), E_INVALIDARG);
      EXPECT_EQ(out.vt, VT_EMPTY);
      // Called either way so that a copy which wrongly succeeded is not leaked.
      NestedVariant::Free(&out);
    }
  }
  // The deepest value allowed copies whole (a reference to it is one level
  // more, and an array converts to nothing else).
  NestedVariant deepest(kMaxVariantNesting);
  for (const Case& c : cases) {
    std::string_view what = c.what;
    if (what == "VariantChangeType to Integer" || what == "a reference to the value") continue;
    SCOPED_TRACE(c.what);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(c.call(&out, &deepest.get()), S_OK);
    // The same depth and a different top-level array show that the copy is deep, not a shared
    // pointer.
    EXPECT_EQ(NestedVariant::Depth(out), kMaxVariantNesting);
    EXPECT_NE(out.parray, deepest.get().parray);
    VariantClear(&out);
  }
}

TEST(VariantNesting, ReferenceChainsAndCyclesEndAtTheLimit) {
  VARIANT chain[200];
  // chain[0] holds the value and each later element refers to the one before, so chain[i] is i
  // references away from 5.
  VariantInit(&chain[0]);
  chain[0].vt = VT_I4;
  chain[0].lVal = 5;
  for (int i = 1; i < 200; ++i) {
    VariantInit(&chain[i]);
    chain[i].vt = VT_BYREF | VT_VARIANT;
    chain[i].pvarVal = &chain[i - 1];
  }
  VARIANT out;
  VariantInit(&out);
  // kMaxVariantNesting references are allowed and reach the value, while the 199 references of
  // chain[199] go past the limit.
  EXPECT_EQ(VariantCopyInd(&out, &chain[kMaxVariantNesting]), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 5);
  EXPECT_EQ(VariantCopyInd(&out, &chain[199]), E_INVALIDARG);

  VARIANT self;
  VariantInit(&self);
  self.vt = VT_BYREF | VT_VARIANT;
  // A reference to itself never reaches a value. It ends at the limit instead of looping forever.
  self.pvarVal = &self;
  EXPECT_EQ(VariantCopyInd(&out, &self), E_INVALIDARG);
  EXPECT_EQ(VariantChangeType(&out, &self, 0, VT_I4), E_INVALIDARG);
}
