/*
 * Drives a test object through IDispatch: type information, name-to-DISPID lookup and Invoke with
 * positional arguments coerced to the declared types. It also covers by-reference write-back and
 * the refusal of bad arguments with DISP_E codes and the rgvarg index. Failing methods fill
 * exception info, and the DispatchCall helpers turn failures into EOleException. Each test gets a
 * fresh object from ObjectFixture in SetUp, and Args and the inline loops build DISPPARAMS
 * last-argument-first, as rgvarg expects. The last test runs several threads that each create and
 * call objects, then checks through the fixture's counts that none remain.
 */
#include <thread>
#include <vector>

#include "platform/com/DispatchCall.h"
#include "platform/com/OleVariant.h"
#include "platform/com/tests/ObjectTestFixture.h"

namespace {

// Builds the arguments of one Invoke, given in their natural order, and
// keeps what they own.
class Args {
 public:
  // values_ keeps the OleVariants alive while reversed_ copies their VARIANTs in reverse, so
  // rgvarg[0] is the last argument; e.g. {1, 2} gives rgvarg = {2, 1}.
  Args(std::initializer_list<OleVariant> values) : values_(values) {
    for (auto it = values_.rbegin(); it != values_.rend(); ++it) reversed_.push_back(it->get());
    // An empty list passes a null rgvarg with count 0. params_ points into reversed_, which is not
    // changed after construction.
    params_ = {reversed_.empty() ? nullptr : reversed_.data(), nullptr,
               static_cast<UINT>(reversed_.size()), 0};
  }
  // Callers may patch the returned struct before passing it to Invoke, as the named-argument test
  // does.
  DISPPARAMS* get() { return &params_; }

 private:
  std::vector<OleVariant> values_;
  std::vector<VARIANTARG> reversed_;
  DISPPARAMS params_;
};

OleVariant Text(std::u16string_view s) { return OleVariant(s); }
OleVariant Bool(bool b) { return OleVariant(b); }

class DispatchTest : public ObjectFixture {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    disp = NewObject().As<IDispatch>();
    ASSERT_TRUE(disp);
  }

  // Always calls with IID_NULL, locale 0 and DISPATCH_METHOD; argErr and info stay null unless a
  // test asks for them.
  HRESULT Invoke(DISPID id, DISPPARAMS* params, VARIANT* result, UINT* argErr = nullptr,
                 EXCEPINFO* info = nullptr) {
    return disp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, params, result, info, argErr);
  }

  ComPtr<IDispatch> disp;
};

// There is one type info, at index 0, and its GUID is the object's interface; index 1 fails and
// leaves the out pointer null.
TEST_F(DispatchTest, TypeInformation) {
  UINT count = 0;
  EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(disp->GetTypeInfo(0, 0, info.Receive()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, ITestObj::iid);
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(disp->GetTypeInfo(1, 0, info.Receive()), DISP_E_BADINDEX);
  EXPECT_FALSE(info);
}

// Lookup ignores case and covers inherited methods. Names after the first are parameter names of
// that method, mapped to their positions: Add's b is 1 and A is 0.
TEST_F(DispatchTest, NamesMapToDispidsIgnoringCase) {
  struct Case {
    std::vector<std::u16string> names;
    HRESULT expected;
    std::vector<DISPID> ids;
  };
  // An unknown parameter name fails the whole call, yet the known ids are still filled and the
  // unknown ones get DISPID_UNKNOWN. IUnknown's methods are not exposed by name.
  const Case cases[] = {
      {{u"Add"}, S_OK, {0x12d}},
      {{u"aDD"}, S_OK, {0x12d}},
      {{u"SetValue"}, S_OK, {0xc9}},  // inherited from ITestBase
      {{u"Add", u"b", u"A"}, S_OK, {0x12d, 1, 0}},
      {{u"Add", u"C"}, DISP_E_UNKNOWNNAME, {0x12d, DISPID_UNKNOWN}},
      {{u"Missing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"QueryInterface"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(Utf16ToUtf8(c.names[0])));
    std::vector<std::u16string> names = c.names;
    std::vector<LPOLESTR> ptrs;
    for (auto& n : names) ptrs.push_back(n.data());
    // Prefilled with 12345, so the comparison shows every slot was written, including on failure.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, ptrs.data(), static_cast<UINT>(ptrs.size()), 0,
                                  ids.data()),
              c.expected);
    EXPECT_EQ(ids, c.ids);
  }
  // Only IID_NULL is accepted as riid; the object's own interface ID is refused.
  LPOLESTR name = const_cast<LPOLESTR>(u"Add");
  DISPID id = 0;
  EXPECT_EQ(disp->GetIDsOfNames(ITestObj::iid, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

// Positional arguments coerced to the declared types, results as retval.
TEST_F(DispatchTest, CallsByNameCoerceArguments) {
  struct Case {
    const char16_t* method;
    std::vector<OleVariant> args;
    OleVariant expected;
  };
  // Echo turns 17 into the text "17", Negate treats 0 as False, and Kind returns the variant type
  // of its argument, so an array of variants reports VT_ARRAY | VT_VARIANT.
  const Case cases[] = {
      {u"Add", {OleVariant(40), OleVariant(2)}, OleVariant(42)},
      {u"add", {Text(u"12"), OleVariant(30)}, OleVariant(42)},
      {u"Add", {OleVariant(2.5), Bool(true)}, OleVariant(1)},  // 2.5 rounds to 2, True is -1
      {u"Echo", {Text(u"中文消息")}, Text(u"中文消息")},
      {u"Echo", {OleVariant(17)}, Text(u"17")},
      {u"Negate", {Bool(true)}, Bool(false)},
      {u"Negate", {OleVariant(0)}, Bool(true)},
      {u"Kind", {OleVariant::Null()}, OleVariant(static_cast<std::int32_t>(VT_NULL))},
      {u"Kind", {Text(u"x")}, OleVariant(static_cast<std::int32_t>(VT_BSTR))},
      {u"Kind", {OleVariant::ArrayOf({OleVariant(1)})},
       OleVariant(static_cast<std::int32_t>(VT_ARRAY | VT_VARIANT))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.method));
    // DispatchIdOfName resolves the name first, so the lowercase "add" goes through
    // case-insensitive lookup.
    OleVariant got = DispatchCall(disp.get(), DispatchIdOfName(disp.get(), c.method),
                                  std::span<const OleVariant>(c.args));
    // Types must match first; strings then compare as text and every other type through AsInt.
    ASSERT_EQ(got.Type(), c.expected.Type());
    if (got.Type() == VT_BSTR)
      EXPECT_EQ(got.AsWide(), c.expected.AsWide());
    else
      EXPECT_EQ(got.AsInt(), c.expected.AsInt());
  }
}

// SetValue and GetValue come from the inherited interface, and "77" is stored and read back as 77;
// Nothing returns no value, so the result stays empty.
TEST_F(DispatchTest, InheritedMethodsAreCalledThroughTheDefaultInterface) {
  DispatchCallByName(disp.get(), u"SetValue", {Text(u"77")});
  EXPECT_EQ(DispatchCallByName(disp.get(), u"GetValue").AsInt(), 77);
  EXPECT_TRUE(DispatchCallByName(disp.get(), u"Nothing").IsEmpty());
}

// Because rgvarg is reversed, a bad first of two arguments is reported at index 1 and a bad second
// at index 0.
TEST_F(DispatchTest, BadArgumentsAreRefusedBeforeTheCall) {
  struct Case {
    const char* name;
    DISPID id;
    std::vector<OleVariant> args;
    HRESULT expected;
    UINT argErr;  // checked for DISP_E_TYPEMISMATCH: the index in rgvarg
  };
  const Case cases[] = {
      {"first of two not a number", 0x12d, {Text(u"x"), OleVariant(1)}, DISP_E_TYPEMISMATCH, 1},
      {"second of two not a number", 0x12d, {OleVariant(1), Text(u"x")}, DISP_E_TYPEMISMATCH, 0},
      {"Null for a number", 0x12d, {OleVariant(1), OleVariant::Null()}, DISP_E_TYPEMISMATCH, 0},
      {"too few", 0x12d, {OleVariant(1)}, DISP_E_BADPARAMCOUNT, 0},
      {"too many", 0x12d, {OleVariant(1), OleVariant(2), OleVariant(3)}, DISP_E_BADPARAMCOUNT, 0},
      {"argument for none", 0x136, {OleVariant(1)}, DISP_E_BADPARAMCOUNT, 0},
      {"retval given as argument", 0x135, {OleVariant(1)}, DISP_E_BADPARAMCOUNT, 0},
      {"by value for in-out", 0x131, {Text(u"a"), OleVariant(1), OleVariant()}, DISP_E_TYPEMISMATCH, 2},
      {"unknown dispid", 0x777, {}, DISP_E_MEMBERNOTFOUND, 0},
      {"IDispatch's own slot", 0, {}, DISP_E_MEMBERNOTFOUND, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds rgvarg last-argument-first, as Args does, but calls the raw Invoke so argErr can be
    // checked.
    std::vector<VARIANTARG> rg;
    for (auto it = c.args.rbegin(); it != c.args.rend(); ++it) rg.push_back(it->get());
    DISPPARAMS params{rg.empty() ? nullptr : rg.data(), nullptr, static_cast<UINT>(rg.size()), 0};
    OleVariant result;
    // Starts at 999 so an unwritten argErr shows; it is checked only for type mismatches.
    UINT argErr = 999;
    EXPECT_EQ(Invoke(c.id, &params, result.Receive(), &argErr), c.expected);
    if (c.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, c.argErr);
    }
    // On every refusal the result is left empty.
    EXPECT_TRUE(result.IsEmpty());
  }
}

TEST_F(DispatchTest, NamedArgumentsAndOtherInterfacesAreRefused) {
  Args args{OleVariant(1), OleVariant(2)};
  DISPID named[] = {0, 1};
  args.get()->rgdispidNamedArgs = named;
  args.get()->cNamedArgs = 2;
  OleVariant result;
  EXPECT_EQ(Invoke(0x12d, args.get(), result.Receive()), DISP_E_NONAMEDARGS);
  Args plain{OleVariant(1), OleVariant(2)};
  EXPECT_EQ(disp->Invoke(0x12d, ITestObj::iid, 0, DISPATCH_METHOD, plain.get(), result.Receive(),
                         nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, ByReferenceArgumentsAreWrittenBack) {
  // Twice(Text in/out BSTR, Number in/out I4, Old out VARIANT).
  BSTR text = SysAllocString(u"ab");
  LONG number = 21;
  VARIANT old;
  VariantInit(&old);
  old.vt = VT_BSTR;
  old.bstrVal = SysAllocString(u"freed by the call");  // an [out]'s old value is released
  VARIANTARG rg[3];
  // Since rgvarg is reversed, rg[2] is Text, rg[1] is Number and rg[0] is Old.
  rg[2].vt = VT_BYREF | VT_BSTR;
  rg[2].pbstrVal = &text;
  rg[1].vt = VT_BYREF | VT_I4;
  rg[1].plVal = &number;
  rg[0].vt = VT_BYREF | VT_VARIANT;
  rg[0].pvarVal = &old;
  DISPPARAMS params{rg, nullptr, 3, 0};
  OleVariant result;
  // Text doubles to "abab" and Number doubles to 42. Old has its string released and receives the
  // previous number, 21, as VT_I4.
  ASSERT_EQ(Invoke(0x131, &params, result.Receive()), S_OK);
  EXPECT_EQ(BStrView(text), u"abab");
  EXPECT_EQ(number, 42);
  ASSERT_EQ(old.vt, VT_I4);
  EXPECT_EQ(old.lVal, 21);
  EXPECT_TRUE(result.IsEmpty());
  // text now holds the string the call wrote back, which the caller frees.
  SysFreeString(text);
}

// The caller's VARIANTs take the declared types: text ends as VT_BSTR and number as VT_I4.
TEST_F(DispatchTest, VariantReferencesAreCoercedAndWrittenBackInTheirType) {
  VARIANT text, number, old;
  VariantInit(&text);
  VariantInit(&number);
  VariantInit(&old);
  text.vt = VT_I4;
  text.lVal = 5;  // becomes "5", then "55"
  number.vt = VT_BSTR;
  number.bstrVal = SysAllocString(u"8");  // becomes 8, then 16
  VARIANTARG rg[3];
  rg[2].vt = VT_BYREF | VT_VARIANT;
  rg[2].pvarVal = &text;
  rg[1].vt = VT_BYREF | VT_VARIANT;
  rg[1].pvarVal = &number;
  rg[0].vt = VT_BYREF | VT_VARIANT;
  rg[0].pvarVal = &old;
  DISPPARAMS params{rg, nullptr, 3, 0};
  // A null result pointer is passed, which this method accepts since it returns no value.
  ASSERT_EQ(Invoke(0x131, &params, nullptr), S_OK);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_EQ(BStrView(text.bstrVal), u"55");
  ASSERT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 16);
  EXPECT_EQ(old.vt, VT_I4);
  VariantClear(&text);
  VariantClear(&number);

  // A reference that cannot take the declared type is refused.
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_BSTR;
  bad.bstrVal = SysAllocString(u"not a number");
  // Only Number is made bad. text was cleared above, so it is set again, and old still holds the
  // I4 from the first call.
  rg[1].pvarVal = &bad;
  text.vt = VT_I4;
  text.lVal = 1;
  UINT argErr = 99;
  // The unconvertible string is reported at rgvarg index 1, and the caller's VARIANT keeps its
  // text.
  EXPECT_EQ(Invoke(0x131, &params, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  EXPECT_EQ(BStrView(bad.bstrVal), u"not a number");
  VariantClear(&bad);
}

// References passed to by-value parameters are read through the pointer: 40 + 2 = 42.
TEST_F(DispatchTest, ByReferenceInArgumentsAreRead) {
  LONG a = 40;
  VARIANT b;
  VariantInit(&b);
  b.vt = VT_I4;
  b.lVal = 2;
  VARIANTARG rg[2];
  rg[1].vt = VT_BYREF | VT_I4;
  rg[1].plVal = &a;
  rg[0].vt = VT_BYREF | VT_VARIANT;
  rg[0].pvarVal = &b;
  DISPPARAMS params{rg, nullptr, 2, 0};
  OleVariant result;
  ASSERT_EQ(Invoke(0x12d, &params, result.Receive()), S_OK);
  EXPECT_EQ(result.AsInt(), 42);
  // A VARIANT parameter sees the value a reference points at.
  ASSERT_EQ(Invoke(0x130, &params, result.Receive()), DISP_E_BADPARAMCOUNT);
  // With only rg[0] passed, the method reports VT_I4, the type behind the reference, not a
  // by-reference type.
  DISPPARAMS one{&rg[0], nullptr, 1, 0};
  ASSERT_EQ(Invoke(0x130, &one, result.Receive()), S_OK);
  EXPECT_EQ(result.AsInt(), VT_I4);
}

// With an EXCEPINFO given, the failure returns DISP_E_EXCEPTION and fills source, description,
// help context and scode. The test takes ownership of the three BSTRs.
TEST_F(DispatchTest, FailingMethodGivesExceptionInfo) {
  Args args{Text(u"中文消息")};
  OleVariant result;
  EXCEPINFO info{};
  ASSERT_EQ(Invoke(0x132, args.get(), result.Receive(), nullptr, &info), DISP_E_EXCEPTION);
  BStr source = BStr::Attach(info.bstrSource);
  BStr description = BStr::Attach(info.bstrDescription);
  BStr helpFile = BStr::Attach(info.bstrHelpFile);
  EXPECT_EQ(source.View(), u"QuarvTest.TestObj");
  EXPECT_EQ(description.View(), u"中文消息");
  EXPECT_EQ(helpFile.View(), u"");
  EXPECT_EQ(info.dwHelpContext, 42u);
  EXPECT_EQ(info.scode, E_UNEXPECTED);
  EXPECT_TRUE(result.IsEmpty());
  // EXCEPINFO took the error information.
  EXPECT_FALSE(TakeError().present);
}

// DispatchCall throws EOleException. For a raised exception it keeps the scode and description;
// for a dispatch error it uses the code's standard message, e.g. DISP_E_TYPEMISMATCH gives "Type
// mismatch".
TEST_F(DispatchTest, CallerHelperRaisesTheCalleesFailure) {
  struct Case {
    const char* name;
    DISPID id;
    OleVariant arg;
    HRESULT code;
    std::string message;
  };
  const Case cases[] = {
      {"Exception", 0x132, Text(u"中文消息"), E_UNEXPECTED, "中文消息"},
      {"EOleException", 0x133, OleVariant(static_cast<std::int32_t>(0x80040E14)),
       MakeHResult(0x80040E14), "callee failed"},
      {"dispatch error", 0x133, Text(u"x"), DISP_E_TYPEMISMATCH, "Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DispatchCall(disp.get(), c.id, {c.arg});
      ADD_FAILURE() << "no exception";
    } catch (const EOleException& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // An unknown name fails at lookup, and that raises too.
  EXPECT_THROW(DispatchCallByName(disp.get(), u"NoSuchMethod"), EOleException);
}

// Connection threads each make and call objects of one class at once.
TEST_F(DispatchTest, ObjectsOfOneClassWorkOnSeveralThreads) {
  // Drops the fixture's object so the final count covers only the objects the threads made.
  disp.Reset();
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so no lock is needed.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < 50; ++i) {
        try {
          ComPtr<IDispatch> mine = NewObject().As<IDispatch>();
          // Values are unique per thread and iteration; e.g. thread 2, iteration 7 stores 2007, so
          // a value leaking between objects is caught.
          DispatchCallByName(mine.get(), u"SetValue", {OleVariant(t * 1000 + i)});
          if (DispatchCallByName(mine.get(), u"GetValue").AsInt() != t * 1000 + i) ++failures[t];
          try {
            // Raising errors on several threads at once must still deliver each failure with its
            // message.
            DispatchCall(mine.get(), 0x132, {OleVariant(u"中文消息")});
            ++failures[t];
          } catch (const EOleException& e) {
            if (e.Message() != "中文消息") ++failures[t];
          }
        } catch (...) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
  // Every object the threads made has been released once the loops end.
  EXPECT_EQ(counts.Objects(), 0);
}

}  // namespace
