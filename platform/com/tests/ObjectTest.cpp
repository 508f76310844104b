/*
 * Tests the object layer against the fixture's in-memory type library and TestObj. It covers names
 * taken from the library, calls through the vtable, QueryInterface identity and error-info
 * support, one shared reference count with its destroy hook, concurrent releases, and class info.
 * It also checks how thrown exceptions become HRESULTs plus thread error information. Each TEST_F
 * gets a fresh library, class and counts from SetUp and makes objects with NewObject. The
 * ComMethodTest cases call ComMethod directly with an ErrorOrigin and read the result back through
 * TakeError.
 */
#include <atomic>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/com/ComMethod.h"
#include "platform/com/ProvideClassInfo.h"
#include "platform/com/tests/ObjectTestFixture.h"

namespace {

// A GUID with no entry in the test library, used as an unknown interface, as an unknown class, and
// as the error origin in ComMethodTest.
constexpr IID kUnrelatedIid = GuidLiteral("{5B1E6C3A-0D1F-4C2B-9A7E-3F4D5C6B7A81}");

using ObjectTest = ObjectFixture;

TEST_F(ObjectTest, ClassTakesNamesFromTheTypeLibrary) {
  EXPECT_EQ(testObjClass->progId, u"QuarvTest.TestObj");
  EXPECT_EQ(testObjClass->description, u"TestObj Object");
  EXPECT_EQ(testObjClass->defaultIid, ITestObj::iid);
  // No entry in TestTypes carries this GUID, so the class lookup fails and throws.
  EXPECT_THROW(MakeAutoClass(lib.get(), kUnrelatedIid, nullptr), Exception);
  // An interface's GUID names no coclass.
  EXPECT_THROW(MakeAutoClass(lib.get(), ITestObj::iid, nullptr), Exception);
}

TEST_F(ObjectTest, VtableCallsReachTheMethods) {
  ComPtr<TestObj> obj = NewObject();
  // As goes through QueryInterface; the ASSERT stops the test before a null pointer is used.
  ComPtr<ITestObj> iface = obj.As<ITestObj>();
  ASSERT_TRUE(iface);
  LONG sum = 0;
  EXPECT_EQ(iface->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  ComPtr<ITestBase> base = obj.As<ITestBase>();
  ASSERT_TRUE(base);
  // SetValue is declared on ITestBase; reading it back through ITestObj::GetValue shows that both
  // interfaces reach the same value_ field.
  EXPECT_EQ(base->SetValue(7), S_OK);
  LONG value = 0;
  EXPECT_EQ(iface->GetValue(&value), S_OK);
  EXPECT_EQ(value, 7);

  BStr echoed;
  // Non-ASCII text checks that Echo carries UTF-16 code units through a BSTR unchanged.
  BStr text(u"中文");
  EXPECT_EQ(iface->Echo(text.get(), echoed.Receive()), S_OK);
  EXPECT_EQ(echoed.View(), u"中文");
}

TEST_F(ObjectTest, QueryInterfaceAnswersOwnThenComponentInterfaces) {
  ComPtr<TestObj> obj = NewObject();
  // query is the expected QueryInterface result; supportsErrorInfo is S_OK only for the four
  // standard interfaces in the table and S_FALSE for the test's own interfaces and for unknown
  // ones.
  struct Case {
    const char* name;
    IID iid;
    HRESULT query;
    HRESULT supportsErrorInfo;
  };
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, S_OK, S_OK},
      {"IDispatch", IID_IDispatch, S_OK, S_OK},
      {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK, S_OK},
      {"IProvideClassInfo", IID_IProvideClassInfo, S_OK, S_OK},
      {"ITestObj", ITestObj::iid, S_OK, S_FALSE},
      {"ITestBase", ITestBase::iid, S_OK, S_FALSE},
      {"ITypeInfo", IID_ITypeInfo, E_NOINTERFACE, S_FALSE},
      {"unrelated", kUnrelatedIid, E_NOINTERFACE, S_FALSE},
  };
  ComPtr<ISupportErrorInfo> support = obj.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  ComPtr<IUnknown> identity = obj.As<IUnknown>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p starts non-null so that the else branch proves a failed query writes nullptr rather than
    // leaving the out pointer alone.
    void* p = reinterpret_cast<void*>(1);
    HRESULT hr = obj->QueryInterface(c.iid, &p);
    EXPECT_EQ(hr, c.query);
    if (hr == S_OK) {
      ASSERT_NE(p, nullptr);
      // Every interface leads back to one identity.
      auto* unk = static_cast<IUnknown*>(p);
      ComPtr<IUnknown> back;
      ASSERT_EQ(unk->QueryInterface(IID_IUnknown, back.ReceiveVoid()), S_OK);
      EXPECT_EQ(back.get(), identity.get());
      // The successful query added a reference that no ComPtr owns, so it is dropped by hand.
      unk->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), c.supportsErrorInfo);
  }
  // A null out pointer gets E_POINTER and nothing is written.
  EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ObjectTest, ReferencesAreSharedAndTheHookRunsOnceBeforeDestruction) {
  std::vector<std::string> log;
  ComPtr<TestObj> obj = NewObject(&log);
  EXPECT_EQ(counts.Objects(), 1);
  ComPtr<ITestBase> base = obj.As<ITestBase>();
  ComPtr<IDispatch> disp = obj.As<IDispatch>();
  // One count for all interfaces: the creator's, base and disp, plus this one.
  EXPECT_EQ(disp->AddRef(), 4u);
  // Count trace: obj 1, base 2, disp 3, then AddRef gives 4; this Release through another
  // interface brings it back to 3, which is the same single count.
  EXPECT_EQ(base->Release(), 3u);
  obj.Reset();
  base.Reset();
  EXPECT_TRUE(log.empty());
  // The object is still alive because disp holds the last reference, and the hook has not run.
  EXPECT_EQ(counts.Objects(), 1);
  disp.Reset();
  // The hook runs before the destructor, and only when the last reference goes.
  EXPECT_EQ(log, (std::vector<std::string>{"hook", "destructor"}));
  EXPECT_EQ(counts.Objects(), 0);
}

TEST_F(ObjectTest, ConcurrentReferencesFreeTheObjectOnce) {
  std::vector<std::string> log;
  ComPtr<TestObj> obj = NewObject(&log);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Captured by value, so each thread owns one reference that was taken before the main thread
    // drops its own.
    ComPtr<ITestObj> mine = obj.As<ITestObj>();
    threads.emplace_back([mine]() mutable {
      for (int i = 0; i < 2000; ++i) {
        mine->AddRef();
        mine->Release();
      }
      mine.Reset();
    });
  }
  // The creator's reference goes while the threads may still be running, so the final Release can
  // happen on any thread; the log must still show a single hook and destructor.
  obj.Reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(log, (std::vector<std::string>{"hook", "destructor"}));
  EXPECT_EQ(counts.Objects(), 0);
}

TEST_F(ObjectTest, ObjectMustImplementItsClassDefaultInterface) {
  auto baseClass = MakeAutoClass(lib.get(), TestBaseClass.clsid, &counts);
  EXPECT_EQ(baseClass->defaultIid, ITestBase::iid);
  // The class's default interface is ITestBase, not the ITestObj that TestObj is built on, so
  // MakeObject throws, and the count shows that no object survives the failed construction.
  EXPECT_THROW(MakeObject<TestObj>(baseClass), Exception);
  EXPECT_EQ(counts.Objects(), 0);
}

TEST_F(ObjectTest, ClassInfoIsTheCoclass) {
  ComPtr<TestObj> obj = NewObject();
  ComPtr<IProvideClassInfo> provide = obj.As<IProvideClassInfo>();
  ASSERT_TRUE(provide);
  ComPtr<ITypeInfo> info;
  // GetClassInfo hands out the coclass's type info; the TYPEATTR taken from it must go back
  // through ReleaseTypeAttr.
  ASSERT_EQ(provide->GetClassInfo(info.Receive()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, TestObjClass.clsid);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  info->ReleaseTypeAttr(attr);
}

TEST_F(ObjectTest, FailingMethodSetsErrorInformation) {
  ComPtr<ITestObj> obj = NewObject().As<ITestObj>();
  BStr message(u"中文消息");
  VARIANT result;
  VariantInit(&result);
  // Fail throws Exception with help context 42, and ComMethod turns that into E_UNEXPECTED with
  // error info naming ITestObj and the class's progId.
  EXPECT_EQ(obj->Fail(message.get(), &result), E_UNEXPECTED);
  // TakeError takes the thread's error info through GetErrorInfo, which leaves none behind.
  TakenError e = TakeError();
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.guid, ITestObj::iid);
  EXPECT_EQ(e.source, u"QuarvTest.TestObj");
  EXPECT_EQ(e.description, u"中文消息");
  EXPECT_EQ(e.helpContext, 42u);

  // The caller's side turns it back into the exception.
  EXPECT_EQ(obj->Fail(message.get(), &result), E_UNEXPECTED);
  // OleCheck reads the error info left by the second Fail call; the first call's record was used
  // up by TakeError.
  try {
    OleCheck(E_UNEXPECTED);
    // Reached only when OleCheck returns instead of throwing.
    ADD_FAILURE() << "OleCheck did not raise";
  } catch (const EOleException& ex) {
    EXPECT_EQ(ex.Message(), "中文消息");
    EXPECT_EQ(ex.ErrorCode(), E_UNEXPECTED);
  }
}

// The mapping of each kind of exception, through ComMethod alone.
TEST(ComMethodTest, MapsExceptionsToResults) {
  // Every error record must carry this GUID and source, whatever kind of exception was thrown.
  const ErrorOrigin origin{kUnrelatedIid, u"Lib.Class"};
  struct Case {
    const char* name;
    // Captureless lambdas convert to this plain function pointer.
    void (*raise)();
    HRESULT expected;
    std::u16string description;
    DWORD helpContext;
  };
  // A failing EOleException code is kept; S_FALSE is not a failure, so it falls back to
  // E_UNEXPECTED; bad_alloc and unknown throws get fixed texts; only Exception carries a help
  // context (5).
  const Case cases[] = {
      {"Exception", [] { throw Exception("中文消息", 5); }, E_UNEXPECTED, u"中文消息", 5},
      {"negative EOleException",
       [] { throw EOleException("db down", MakeHResult(0x80040E14)); }, MakeHResult(0x80040E14),
       u"db down", 0},
      {"EOleException without a failure code", [] { throw EOleException("odd", S_FALSE); },
       E_UNEXPECTED, u"odd", 0},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, u"Out of memory", 0},
      {"std::exception", [] { throw std::runtime_error("plain"); }, E_UNEXPECTED, u"plain", 0},
      {"anything", [] { throw 3; }, E_UNEXPECTED, u"Unknown exception", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears any record left by the previous case, so that "present" proves this call set it.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(ComMethod(origin, [&] { c.raise(); }), c.expected);
    TakenError e = TakeError();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.guid, kUnrelatedIid);
    EXPECT_EQ(e.source, u"Lib.Class");
    EXPECT_EQ(e.description, c.description);
    EXPECT_EQ(e.helpContext, c.helpContext);
  }
}

TEST(ComMethodTest, NormalEndGivesTheBodyResult) {
  const ErrorOrigin origin{kUnrelatedIid, u"Lib.Class"};
  SetErrorInfo(0, nullptr);
  // A void body gives S_OK, a body returning an HRESULT passes it through, and no error info is
  // set even for S_FALSE.
  EXPECT_EQ(ComMethod(origin, [] {}), S_OK);
  EXPECT_EQ(ComMethod(origin, [] { return S_FALSE; }), S_FALSE);
  EXPECT_FALSE(TakeError().present);
}

}  // namespace
