/*
 * Tests PackParams and UnpackParams, which turn a TParams list into a variant array of
 * per-parameter arrays and back. Each entry holds a name and a value, then optionally a data type
 * and a parameter kind. The tests cover the empty list, values that describe no parameters, a type
 * implied by the value when none is given, and number names. They also cover values nested too
 * deep for the variant layer, built by hand as raw SAFEARRAYs by PackedWithValue around a
 * NestedVariant.
 */
#include "platform/data/Params.h"

#include <gtest/gtest.h>

#include "platform/com/Exception.h"
#include "platform/com/tests/NestedVariant.h"

namespace {

// Build a variant array of the given items and an I4 variant, used to write packed lists by hand.
OleVariant Arr(std::vector<OleVariant> items) { return OleVariant::ArrayOf(items); }
OleVariant I4(std::int32_t v) { return OleVariant(v); }

TEST(ParamsTest, PackedEmptyListIsNull) {
  TParams params;
  // An empty list packs to Null, not to an empty array.
  EXPECT_TRUE(PackParams(params).IsNull());
}

TEST(ParamsTest, PackAndUnpackKeepNamesTypesKindsAndValues) {
  TParams params;
  params.CreateParam(ftInteger, "ID", ptInput).SetValue(I4(42));
  params.CreateParam(ftString, "\xD6\xD0", ptInputOutput).SetValue(OleVariant(u"x"));
  params.CreateParam(ftUnknown, "N", ptUnknown).SetValue(OleVariant::Null());
  // Each parameter packs to an array of four: the name as wide text at 0, the value at 1, the data
  // type at 2 and the kind at 3. Three parameters give bounds 0 to 2.
  OleVariant packed = PackParams(params);
  ASSERT_TRUE(packed.IsArray());
  EXPECT_EQ(packed.LowBound(), 0);
  EXPECT_EQ(packed.HighBound(), 2);
  OleVariant first = packed.ArrayItem(0);
  EXPECT_EQ(first.HighBound(), 3);
  EXPECT_EQ(first.ArrayItem(0).AsWide(), u"ID");
  EXPECT_EQ(first.ArrayItem(2).AsInt(), ftInteger);
  EXPECT_EQ(first.ArrayItem(3).AsInt(), ptInput);

  TParams back;
  UnpackParams(packed, back);
  ASSERT_EQ(back.Count(), 3u);
  EXPECT_EQ(back[0].Name(), "ID");
  EXPECT_EQ(back[0].Value().AsInt(), 42);
  EXPECT_EQ(back[1].Name(), "\xD6\xD0");  // names are 8-bit text, code page 936
  EXPECT_EQ(back[1].DataType(), ftString);
  EXPECT_EQ(back[1].ParamType(), ptInputOutput);
  EXPECT_EQ(back[2].DataType(), ftUnknown);
  EXPECT_TRUE(back[2].IsNull());
  // ParamByName ignores case and raises for an unknown name.
  EXPECT_EQ(&back.ParamByName("id"), &back[0]);
  EXPECT_THROW(back.ParamByName("missing"), Exception);
}

TEST(ParamsTest, ValuesThatDescribeNoParameters) {
  // None of these is an array of arrays. The last case shows that one element that is not an array
  // yields no parameters at all, though its second element has the name-and-value shape that is
  // accepted below.
  const OleVariant cases[] = {
      OleVariant::Null(),
      OleVariant(),
      I4(5),
      OleVariant(u"ID"),
      Arr({I4(1), Arr({OleVariant(u"A"), I4(2)})}),  // element 0 is not an array
  };
  for (const auto& packed : cases) {
    TParams params;
    UnpackParams(packed, params);
    EXPECT_EQ(params.Count(), 0u) << VarTypeName(packed.Type());
  }
}

TEST(ParamsTest, TypeComesFromTheValueWhenNotGiven) {
  struct Case {
    OleVariant value;
    TFieldType implied;
  } cases[] = {
      {I4(1), ftInteger},
      {OleVariant(std::int64_t(1)), ftLargeint},
      {OleVariant(1.5), ftFloat},
      {OleVariant(true), ftBoolean},
      {OleVariant(u"text"), ftWideString},
      {OleVariant::Null(), ftUnknown},
      {OleVariant(), ftUnknown},
  };
  for (const auto& c : cases) {
    TParams params;
    // An entry of only a name and a value takes its type from the value's variant type and leaves
    // the kind ptUnknown.
    UnpackParams(Arr({Arr({OleVariant(u"P"), c.value})}), params);
    ASSERT_EQ(params.Count(), 1u);
    EXPECT_EQ(params[0].DataType(), c.implied) << VarTypeName(c.value.Type());
    EXPECT_EQ(params[0].ParamType(), ptUnknown);
  }
  // A given type wins over the value's, and the kind is read at index 3 only.
  TParams params;
  // A, with three items, has its type read but not its kind; B, with four, has both.
  UnpackParams(Arr({Arr({OleVariant(u"A"), I4(1), I4(ftString)}),
                    Arr({OleVariant(u"B"), I4(1), I4(ftSmallint), I4(ptOutput)})}),
               params);
  ASSERT_EQ(params.Count(), 2u);
  EXPECT_EQ(params[0].DataType(), ftString);
  EXPECT_EQ(params[0].ParamType(), ptUnknown);
  EXPECT_EQ(params[1].DataType(), ftSmallint);
  EXPECT_EQ(params[1].ParamType(), ptOutput);
}

TEST(ParamsTest, NumberNamesBecomeText) {
  TParams params;
  // A name given as a number is converted to its decimal text.
  UnpackParams(Arr({Arr({I4(12), OleVariant(2.0)})}), params);
  ASSERT_EQ(params.Count(), 1u);
  EXPECT_EQ(params[0].Name(), "12");
}

// A parameter value of arrays in arrays, as a client packs it; the packed
// form borrows `value`.
class PackedWithValue {
 public:
  // Builds the inner array [P, value, ftVariant, ptInput] and a one-element outer array holding
  // it. `value` is copied bitwise into element 1, so its contents are shared, not duplicated.
  explicit PackedWithValue(const VARIANT& value) {
    inner_ = SafeArrayCreateVector(VT_VARIANT, 0, 4);
    auto* e = static_cast<VARIANT*>(inner_->pvData);
    e[0].vt = VT_BSTR;
    e[0].bstrVal = SysAllocString(u"P");
    std::memcpy(&e[1], &value, sizeof value);
    e[2].vt = VT_I4;
    e[2].lVal = ftVariant;
    e[3].vt = VT_I4;
    e[3].lVal = ptInput;
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    auto* o = static_cast<VARIANT*>(outer->pvData);
    o->vt = VT_ARRAY | VT_VARIANT;
    o->parray = inner_;
    packed_ = OleVariant::AttachArray(outer);
  }
  // Empties element 1 before packed_ is destroyed after this body, so destroying the arrays does
  // not free what `value` owns.
  ~PackedWithValue() { VariantInit(&static_cast<VARIANT*>(inner_->pvData)[1]); }
  const OleVariant& get() const { return packed_; }

 private:
  SAFEARRAY* inner_;
  OleVariant packed_;
};

// The value of a packed parameter is copied out of the client's arrays: one
// nested deeper than the variant layer allows raises its error instead of
// exhausting the stack.
TEST(ParamsTest, ValuesNestedTooDeeplyAreRefused) {
  // Both the depth at the limit and one far deeper must raise EVariantError with the nesting
  // message.
  for (unsigned depth : {kMaxVariantNesting, 100000u}) {
    SCOPED_TRACE(depth);
    NestedVariant deep(depth);
    PackedWithValue packed(deep.get());
    TParams params;
    try {
      UnpackParams(packed.get(), params);
      ADD_FAILURE() << "no error";
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), kVariantNestingError);
    }
  }
  // The list and the parameter's own array are two levels of the limit.
  NestedVariant deepest(kMaxVariantNesting - 2);
  PackedWithValue packed(deepest.get());
  TParams params;
  // Two levels below the limit is accepted, and the value is copied with its full depth.
  UnpackParams(packed.get(), params);
  ASSERT_EQ(params.Count(), 1u);
  EXPECT_EQ(NestedVariant::Depth(params[0].Value().get()), kMaxVariantNesting - 2);
}

}  // namespace
