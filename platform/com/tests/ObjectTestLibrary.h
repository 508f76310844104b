// A small automation library for the object, dispatch and type library
// tests: an interface pair (ITestObj : ITestBase : IDispatch), a coclass
// for each, and the object that implements them.
#pragma once

#include <string>
#include <vector>

#include "platform/com/AutoObject.h"
#include "platform/com/BStr.h"
#include "platform/com/Exception.h"
#include "platform/com/InterfaceDecl.h"
#include "platform/com/TypeDesc.h"

// Each METHOD entry gives a method name, a hexadecimal id and one (direction, type, name) triple
// per parameter; QUARV_INTERFACE expands the list.
#define ITESTBASE_METHODS(METHOD) METHOD(SetValue, 0xc9, (In, VT_I4, Value))
QUARV_INTERFACE(ITestBase, IDispatch, "{0366AAEA-451D-4313-BB6D-99C70A92B18D}",
                DualInterfaceFlags, nullptr, ITESTBASE_METHODS)

#define ITESTOBJ_METHODS(METHOD)                                                      \
  METHOD(Add, 0x12d, (In, VT_I4, A), (In, VT_I4, B), (OutRetval, VT_I4, Value))      \
  METHOD(Echo, 0x12e, (In, VT_BSTR, Text), (OutRetval, VT_BSTR, Value))              \
  METHOD(Negate, 0x12f, (In, VT_BOOL, Flag), (OutRetval, VT_BOOL, Value))            \
  METHOD(Kind, 0x130, (In, VT_VARIANT, Data), (OutRetval, VT_I4, Value))             \
  METHOD(Twice, 0x131, (InOut, VT_BSTR, Text), (InOut, VT_I4, Number),               \
         (Out, VT_VARIANT, Old))                                                      \
  METHOD(Fail, 0x132, (In, VT_BSTR, Message), (OutRetval, VT_VARIANT, Value))        \
  METHOD(FailCom, 0x133, (In, VT_I4, Code))                                          \
  METHOD(GetValue, 0x135, (OutRetval, VT_I4, Value))                                 \
  METHOD(Nothing, 0x136)
QUARV_INTERFACE(ITestObj, ITestBase, "{A3FC788E-DC5C-43A9-8A64-9867A6251830}",
                DualInterfaceFlags, u"Dispatch interface for TestObj", ITESTOBJ_METHODS)

inline constexpr CoClassDesc TestObjClass = {
    u"TestObj", GuidLiteral("{82825E4D-8ADF-4B03-BB78-C6563293B78E}"), TYPEFLAG_FCANCREATE,
    &ITestObj::Desc(), u"TestObj Object"};
// A coclass whose default interface is ITestBase and which has no description; ObjectTest uses it
// to build a class that TestObj cannot serve.
inline constexpr CoClassDesc TestBaseClass = {
    u"TestBase", GuidLiteral("{367B2875-E614-475C-8C48-FC03CA745268}"), TYPEFLAG_FCANCREATE,
    &ITestBase::Desc(), nullptr};
// Both interfaces and both coclasses; TestLib takes its count from std::size, so an added entry
// needs no other change.
inline constexpr TypeEntryDesc TestTypes[] = {
    InterfaceEntry(ITestObj::Desc()), CoClassEntry(TestObjClass),
    InterfaceEntry(ITestBase::Desc()), CoClassEntry(TestBaseClass)};
// The standard OLE library is the only import, and it is where IDispatch, the base of ITestBase,
// is declared.
inline constexpr ImportedTypeLibDesc TestImports[] = {StdOle2Import};
// The library name here and TestObjClass's name are what ObjectTest expects to see together in the
// progId QuarvTest.TestObj.
inline constexpr TypeLibDesc TestLib = {
    u"QuarvTest",  GuidLiteral("{015E9A85-CD5A-4932-80C9-D6C8761DBE66}"),
    1,           0,
    0,           SYS_LINUX64,
    0,           u"QuarvTest Library",
    nullptr,     TestImports,
    1,           TestTypes,
    static_cast<UINT>(std::size(TestTypes))};

// The object. `log`, when given, records the destroy hook and the destructor.
class TestObj final : public AutoObject<ITestObj> {
 public:
  // The class goes on to AutoObject; log may be null, and every use of it checks for that.
  TestObj(std::shared_ptr<const AutoClass> c, std::vector<std::string>* log = nullptr)
      : AutoObject(std::move(c)), log_(log) {}

  // Each method wraps its body in ComMethod with this object, so a throw becomes an HRESULT plus
  // error info naming ITestObj and the class's progId.
  HRESULT STDMETHODCALLTYPE SetValue(LONG value) override {
    return ComMethod(this, [&] { value_ = value; });
  }
  HRESULT STDMETHODCALLTYPE GetValue(LONG* value) override {
    return ComMethod(this, [&] { *value = value_; });
  }
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* value) override {
    return ComMethod(this, [&] { *value = a + b; });
  }
  HRESULT STDMETHODCALLTYPE Echo(BSTR text, BSTR* value) override {
    // The result is a new BSTR that the caller owns and must free.
    return ComMethod(this, [&] { *value = SysAllocStringView(BStrView(text)); });
  }
  HRESULT STDMETHODCALLTYPE Negate(VARIANT_BOOL flag, VARIANT_BOOL* value) override {
    // Any non-zero flag counts as true, so the result is VARIANT_FALSE for it and VARIANT_TRUE
    // only for zero.
    return ComMethod(this, [&] { *value = flag ? VARIANT_FALSE : VARIANT_TRUE; });
  }
  HRESULT STDMETHODCALLTYPE Kind(VARIANT data, LONG* value) override {
    // Returns the incoming VARIANT's type tag as a number, so the caller can see which type
    // arrived.
    return ComMethod(this, [&] { *value = data.vt; });
  }
  // An in/out call: for text "ab" and number 3, it leaves "abab", 6, and old holding the integer
  // 3.
  HRESULT STDMETHODCALLTYPE Twice(BSTR* text, LONG* number, VARIANT* old) override {
    return ComMethod(this, [&] {
      std::u16string doubled(BStrView(*text));
      doubled += BStrView(*text);
      // The caller's BSTR is freed before the new one replaces it, as the callee owns replacing an
      // in/out string.
      SysFreeString(*text);
      *text = SysAllocStringView(doubled);
      old->vt = VT_I4;
      old->lVal = *number;
      *number *= 2;
    });
  }
  HRESULT STDMETHODCALLTYPE Fail(BSTR message, VARIANT* value) override {
    return ComMethod(this, [&] {
      // The out VARIANT is set empty before the throw, so the caller never receives garbage.
      VariantInit(value);
      // Help context 42 is the value FailingMethodSetsErrorInformation reads back.
      throw Exception(Utf16ToUtf8(BStrView(message)), 42);
    });
  }
  HRESULT STDMETHODCALLTYPE FailCom(LONG code) override {
    // The caller's code becomes the HRESULT when it is a failure; other codes map to E_UNEXPECTED,
    // as ComMethodTest traces.
    return ComMethod(this, [&] { throw EOleException("callee failed", code); });
  }
  // Nothing can throw here, so there is no ComMethod wrapper.
  HRESULT STDMETHODCALLTYPE Nothing() override { return S_OK; }

 protected:
  // Runs once, before the destructor, as the log in ObjectTest shows ("hook", then "destructor").
  void BeforeDestroy() override {
    if (log_) log_->push_back("hook");
    // The object is still whole here: a call through an interface works.
    LONG v = 0;
    // A full call through ComMethod, made while the object is being torn down.
    GetValue(&v);
  }

 private:
  // Private, so code outside the class cannot delete a TestObj or declare one as a local variable.
  ~TestObj() override {
    if (log_) log_->push_back("destructor");
  }

  LONG value_ = 0;
  // Not owned: it points at the test's vector, which must outlive the object.
  std::vector<std::string>* log_;
};
