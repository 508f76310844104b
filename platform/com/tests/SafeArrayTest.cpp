/*
 * Exercises the SAFEARRAY runtime: creating vectors and multidimensional arrays, reading bounds,
 * locking the data, copying, redimensioning, and refusing bad types or sizes. Elements are reached
 * through SafeArrayPutElement and SafeArrayGetElement, which check each index against its
 * dimension's lower bound and element count. A few checks read pvData directly to pin down the
 * memory layout. String and variant elements belong to the array, so putting, copying,
 * redimensioning and destroying each copy or free them, while the test frees its own copies
 * separately.
 */
#include <gtest/gtest.h>

#include "platform/com/BStr.h"
#include "platform/com/SafeArray.h"

namespace {

TEST(SafeArray, VectorBoundsAndData) {
  // A vector of 3 elements starting at index 1, so the valid indices are 1, 2 and 3, and the upper
  // bound is 1 + 3 - 1 = 3.
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 1, 3);
  ASSERT_NE(psa, nullptr);
  LONG lb, ub;
  EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 1);
  EXPECT_EQ(ub, 3);
  // Dimensions are counted from 1, so for a one-dimensional array both dimension 2 and dimension 0
  // are out of range.
  EXPECT_EQ(SafeArrayGetLBound(psa, 2, &lb), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);
  VARTYPE vt;
  EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  void* data;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // Raw offset 2 is the third element, which is index 3 when the lower bound is 1; the GetElement
  // at index 3 below reads this 7 back.
  static_cast<BYTE*>(data)[2] = 7;
  // While SafeArrayAccessData holds its lock the array cannot be destroyed; SafeArrayUnaccessData
  // must release the lock first.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
  LONG i = 3;
  BYTE b = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &b), S_OK);
  EXPECT_EQ(b, 7);
  // Index 4 is one past the upper bound and index 0 is below the lower bound, so both are refused.
  i = 4;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &b), DISP_E_BADINDEX);
  i = 0;
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &b), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, MultipleDimensionsWithLowerBounds) {
  // Each SAFEARRAYBOUND gives the element count first, then the lower bound: indices run -1..0,
  // 5..7 and 0..3, giving 2 * 3 * 4 = 24 elements.
  SAFEARRAYBOUND bounds[3] = {{2, -1}, {3, 5}, {4, 0}};
  SAFEARRAY* psa = SafeArrayCreate(VT_I4, 3, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 3u);
  EXPECT_EQ(SafeArrayElementCount(psa), 24u);
  for (UINT d = 1; d <= 3; ++d) {
    LONG lb, ub;
    SafeArrayGetLBound(psa, d, &lb);
    SafeArrayGetUBound(psa, d, &ub);
    EXPECT_EQ(lb, bounds[d - 1].lLbound);
    // The upper bound is lLbound + cElements - 1, for example 5 + 3 - 1 = 7 for the second
    // dimension.
    EXPECT_EQ(ub, bounds[d - 1].lLbound + static_cast<LONG>(bounds[d - 1].cElements) - 1);
  }
  // Every index names its own element.
  for (LONG a = -1; a <= 0; ++a)
    for (LONG b = 5; b <= 7; ++b)
      for (LONG c = 0; c <= 3; ++c) {
        LONG idx[3] = {a, b, c};
        // Encodes the index into a distinct value: {-1, 6, 2} stores -100 + 60 + 2 = -38.
        LONG v = a * 100 + b * 10 + c;
        ASSERT_EQ(SafeArrayPutElement(psa, idx, &v), S_OK);
      }
  for (LONG a = -1; a <= 0; ++a)
    for (LONG b = 5; b <= 7; ++b)
      for (LONG c = 0; c <= 3; ++c) {
        LONG idx[3] = {a, b, c};
        LONG v;
        ASSERT_EQ(SafeArrayGetElement(psa, idx, &v), S_OK);
        EXPECT_EQ(v, a * 100 + b * 10 + c);
      }
  // The first dimension varies fastest.
  auto* data = static_cast<LONG*>(psa->pvData);
  // data[0] holds index {-1, 5, 0} and data[1] holds {0, 5, 0}, so the first index is the one that
  // changes between neighbours.
  EXPECT_EQ(data[0], -100 + 50 + 0);
  EXPECT_EQ(data[1], 0 + 50 + 0);
  // Index 1 lies past the first dimension's upper bound of 0, even though the other two indices
  // are in range.
  LONG out[3] = {1, 5, 0};
  LONG v;
  EXPECT_EQ(SafeArrayGetElement(psa, out, &v), DISP_E_BADINDEX);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, StringElementsAreCopied) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 0;
  BSTR s = SysAllocString(u"one");
  // For VT_BSTR, PutElement takes the BSTR itself rather than a pointer to it, and stores a copy.
  EXPECT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);
  SysFreeString(s);  // the array holds its own copy
  BSTR got = nullptr;
  // GetElement hands back a fresh copy, which the caller must free.
  EXPECT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
  EXPECT_EQ(BStrView(got), u"one");
  SysFreeString(got);
  s = SysAllocString(u"two");
  EXPECT_EQ(SafeArrayPutElement(psa, &i, s), S_OK);  // replaces and frees "one"
  SysFreeString(s);
  SAFEARRAY* copy = nullptr;
  EXPECT_EQ(SafeArrayCopy(psa, &copy), S_OK);
  // SafeArrayCopy duplicates each string, so the pointers differ while the text stays equal.
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(psa->pvData)[0]);
  EXPECT_EQ(BStrView(static_cast<BSTR*>(copy->pvData)[0]), u"two");
  SafeArrayDestroy(copy);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, VariantElementsAndRedim) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"x");
  LONG i = 0;
  // The variant is copied in, so clearing v afterwards leaves the array's element intact.
  EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
  VariantClear(&v);
  SAFEARRAYBOUND grown{3, 0};
  // Growing the vector keeps element 0 and fills the new elements 1 and 2 as VT_EMPTY.
  EXPECT_EQ(SafeArrayRedim(psa, &grown), S_OK);
  auto* items = static_cast<VARIANT*>(psa->pvData);
  EXPECT_EQ(items[0].vt, VT_BSTR);
  EXPECT_EQ(items[2].vt, VT_EMPTY);
  SAFEARRAYBOUND shrunk{0, 0};
  // Shrinking to zero clears the dropped variants and leaves an empty array that can still be
  // destroyed.
  EXPECT_EQ(SafeArrayRedim(psa, &shrunk), S_OK);  // frees "x"
  EXPECT_EQ(SafeArrayElementCount(psa), 0u);
  SafeArrayDestroy(psa);
}

TEST(SafeArray, RefusesBadTypesAndHugeSizes) {
  SAFEARRAYBOUND b{1, 0};
  // VT_EMPTY is not an element type, and an array with zero dimensions is refused.
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &b), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &b), nullptr);
  // Three dimensions of 0xFFFFFFFF elements each overflow the size computation, so creation must
  // fail instead of allocating a wrapped-around size.
  SAFEARRAYBOUND huge[3] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 3, huge), nullptr);
}

}  // namespace
