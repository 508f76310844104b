// The whole road of an in-process server, walked as a client walks it: the
// test server library registered by quarvreg in a child process, created
// by ProgID and by class identifier, called through its vtable and by
// dispatch, unregistered, unloaded once it says it may be.
#include <dlfcn.h>

#include <fstream>
#include <atomic>
#include <map>
#include <thread>

#include "platform/com/Activation.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/ServerExports.h"
#include "platform/com/TypeLib.h"
#include "platform/com/tests/ServerTestSupport.h"
#include "platform/com/tests/TestServerLibrary.h"

namespace {

// Paths to the built test server, to a library without the server exports, and to the registration
// tool, all supplied as build-time macros.
const std::string ServerPath = QUARV_TEST_SERVER;
const std::string NoExportsPath = QUARV_TEST_SERVER_NO_EXPORTS;
const std::string Tool = QUARV_REG_TOOL;
const std::string ClassText = GuidToString(GreeterClass.clsid);
// The class's key under CLSID, named by the braced text of its class identifier.
const std::string ClassKey = "CLSID\\" + ClassText;
const std::string ProgId = "QuarvTestServer.Greeter";

// Every key below `key` with its values, for comparing whole registrations.
using Dump = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
// Records the values of `key`, then recurses into each subkey; the empty key is the root, so its
// children are named without a leading backslash.
void DumpInto(const Registry& reg, const std::string& key, Dump& out) {
  out[key] = reg.Values(key);
  for (const std::string& sub : reg.SubKeys(key)) DumpInto(reg, key.empty() ? sub : key + "\\" + sub, out);
}

// RTLD_NOLOAD only finds a library that is already in the process and never loads one, so this
// tells whether the server is loaded now; dlclose drops the reference it took.
bool Loaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

class ServerTest : public RegistryFixture {
 protected:
  // Registers the server from a child process and fails the test with the tool's output when the
  // tool exits non-zero.
  void Register() {
    ProcessResult r = RunProcess(Tool, {ServerPath});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  // A name starting with '{' is read as a braced class identifier and anything else as a ProgID;
  // on failure the thread's error description goes into the assertion message and the returned
  // pointer is empty.
  ComPtr<IGreeter> Create(const std::u16string& name) {
    CLSID clsid = GUID_NULL;
    if (name.front() == u'{')
      EXPECT_EQ(CLSIDFromString(name.c_str(), &clsid), S_OK);
    else
      EXPECT_EQ(CLSIDFromProgID(name.c_str(), &clsid), S_OK);
    ComPtr<IGreeter> greeter;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IGreeter::iid,
                               greeter.ReceiveVoid()),
              S_OK)
        << Utf8(TakeThreadError().description);
    return greeter;
  }
};

TEST_F(ServerTest, RegistrationWritesTheStandardEntries) {
  ProcessResult r = RunProcess(Tool, {ServerPath});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The tool's output names the library and a zero status.
  EXPECT_NE(r.output.find(ServerPath), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("0x00000000"), std::string::npos) << r.output;

  Registry reg = Reg();
  // "Greeter Object" is the help string from GreeterClass, written as the default value of both
  // the class key and the ProgID key.
  EXPECT_EQ(reg.GetValue(ClassKey, ""), "Greeter Object");
  EXPECT_EQ(reg.GetValue(ClassKey + "\\InprocServer32", ""), ServerPath);
  // Apartment comes from the threading model Greeter's factory is created with in TestServer.cpp.
  EXPECT_EQ(reg.GetValue(ClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(reg.GetValue(ProgId, ""), "Greeter Object");
  EXPECT_EQ(reg.GetValue(ProgId + "\\Clsid", ""), ClassText);
  EXPECT_EQ(reg.GetValue(ClassKey + "\\ProgID", ""), ProgId);
  EXPECT_EQ(reg.GetValue(ClassKey + "\\Version", ""), "1.0");
  EXPECT_EQ(reg.GetValue(ClassKey + "\\TypeLib", ""), GuidToString(TestServerLib.libid));
  // The class's own entries come after the standard ones.
  EXPECT_EQ(reg.SubKeys(ClassKey), (std::vector<std::string>{"InprocServer32", "ProgID", "Version",
                                                             "TypeLib", "Implemented Categories"}));
  // Sockets is written by Greeter::UpdateRegistry, beside the standard entries.
  EXPECT_EQ(reg.GetValue(ClassKey, "Sockets"), "1");
  // The value name 409 is the locale 0x409 that UpdateRegistry puts in CATEGORYINFO, written as
  // hex text.
  EXPECT_EQ(reg.GetValue("Component Categories\\" + GuidToString(TestServerCategory), "409"),
            "Quarv Test Servers");
  // ClassesOfCategory reads the Implemented Categories entries back, so exactly one class lists
  // the category.
  EXPECT_EQ(ClassesOfCategory(TestServerCategory), (std::vector<CLSID>{GreeterClass.clsid}));
  EXPECT_TRUE(reg.KeyExists("TypeLib\\" + GuidToString(TestServerLib.libid)));
  // The internal class is never registered.
  EXPECT_FALSE(reg.KeyExists("CLSID\\" + GuidToString(HelperClass.clsid)));
  EXPECT_FALSE(reg.KeyExists("QuarvTestServer.Helper"));

  // Registering a second time must rewrite rather than duplicate, so dumps of the whole registry
  // taken before and after compare equal.
  Dump once;
  DumpInto(reg, "", once);
  ASSERT_EQ(RunProcess(Tool, {ServerPath}).exitCode, 0);
  Dump twice;
  DumpInto(reg, "", twice);
  EXPECT_EQ(once, twice) << "registering again leaves one registration";
}

TEST_F(ServerTest, UnregistrationLeavesOnlyTheCategory) {
  Dump before;
  // An unrelated key written before registration must come through unregistration untouched.
  Reg().SetValue("Unrelated\\Key", "", "stays");
  DumpInto(Reg(), "", before);
  Register();
  ProcessResult r = RunProcess(Tool, {"-u", ServerPath});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The tool's output names the export it called.
  EXPECT_NE(r.output.find("DllUnregisterServer"), std::string::npos) << r.output;

  Dump after;
  DumpInto(Reg(), "", after);
  const std::string categoryKey = "Component Categories\\" + GuidToString(TestServerCategory);
  // Unregistration removes only the class's membership in the category and leaves the category's
  // own description registered.
  EXPECT_TRUE(after.count(categoryKey)) << "the category stays registered";
  after.erase(categoryKey);
  after.erase("Component Categories");
  // Top-level keys emptied by the removal may stay ("CLSID").
  for (auto it = after.begin(); it != after.end();) {
    // A key counts as an emptied parent only if it is new since `before`, sits at the top level,
    // and has neither values nor subkeys, as CLSID does once the Greeter key beneath it is gone.
    bool emptyParent = !before.count(it->first) && it->first.find('\\') == std::string::npos &&
                       it->second.empty() && Reg().SubKeys(it->first).empty();
    it = emptyParent ? after.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);

  // Unregistering what is not registered is no failure.
  EXPECT_EQ(RunProcess(Tool, {"-u", ServerPath}).exitCode, 0);
}

TEST_F(ServerTest, ClientCallsThroughVtableAndDispatch) {
  Register();
  // The same calls run once on an object created by ProgID and once on one created by the braced
  // class identifier.
  for (const std::u16string& name : {std::u16string(u"QuarvTestServer.Greeter"), Utf8ToUtf16(ClassText)}) {
    SCOPED_TRACE(Utf8(name));
    ComPtr<IGreeter> greeter = Create(name);
    ASSERT_TRUE(greeter);

    // Through the vtable.
    BSTR text = SysAllocString(u"世界");
    BSTR reply = nullptr;
    EXPECT_EQ(greeter->Greet(text, &reply), S_OK);
    // Greet prefixes "Hello, " and returns the result as a new BSTR that the caller frees.
    EXPECT_EQ(BStrView(reply), u"Hello, 世界");
    SysFreeString(reply);
    LONG total = 10, calls = 0;
    // Accumulate adds 5 into the in-out total and returns this object's call count, which is 1
    // because each loop pass creates a new object.
    EXPECT_EQ(greeter->Accumulate(&total, 5, &calls), S_OK);
    EXPECT_EQ(total, 15);
    EXPECT_EQ(calls, 1);

    // By dispatch, by name: a by-reference argument comes back changed and
    // the retval is the call's result.
    ComPtr<IDispatch> dispatch = greeter.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    // The lowercase name still finds Accumulate, whose dispid is 0x12e in IGREETER_METHODS.
    DISPID dispid = DispatchIdOfName(dispatch.get(), u"accumulate");
    EXPECT_EQ(dispid, 0x12e);
    LONG byRef = 100;
    VARIANT args[2];  // last argument first
    VariantInit(&args[0]);
    args[0].vt = VT_I4;
    // args[0] is Amount = 7 and args[1] is the by-reference Total, because DISPPARAMS holds the
    // arguments in reverse order.
    args[0].lVal = 7;
    VariantInit(&args[1]);
    args[1].vt = VT_BYREF | VT_I4;
    args[1].plVal = &byRef;
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(dispatch->Invoke(dispid, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                               nullptr),
              S_OK);
    // 100 + 7 = 107 is written back through plVal, and the result 2 is the second call on this
    // object, after the vtable call above.
    EXPECT_EQ(byRef, 107);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 2);
    VariantClear(&result);
    // DispatchCallByName resolves the name and invokes with one BSTR argument, returning the
    // retval as an OleVariant.
    OleVariant greeting = DispatchCallByName(dispatch.get(), u"Greet", {OleVariant(u"COM")});
    EXPECT_EQ(greeting.Type(), VT_BSTR);
    EXPECT_EQ(greeting.AsWide(), u"Hello, COM");
    SysFreeString(text);
  }
}

TEST_F(ServerTest, FailingMethodReachesTheCaller) {
  Register();
  ComPtr<IGreeter> greeter = Create(u"QuarvTestServer.Greeter");
  ASSERT_TRUE(greeter);
  const std::u16string message = u"数据库连接失败";
  BSTR text = SysAllocString(message.c_str());
  // Fail throws an Exception that ComMethod turns into E_UNEXPECTED plus thread error information:
  // the message, the ProgID as source, the interface as guid, and the help context 7 given to the
  // Exception.
  EXPECT_EQ(greeter->Fail(text), E_UNEXPECTED);
  ThreadError error = TakeThreadError();
  ASSERT_TRUE(error.present);
  EXPECT_EQ(error.description, message);
  EXPECT_EQ(error.source, u"QuarvTestServer.Greeter");
  EXPECT_EQ(error.guid, IGreeter::iid);
  EXPECT_EQ(error.helpContext, 7u);

  ComPtr<IDispatch> dispatch = greeter.As<IDispatch>();
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = text;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXCEPINFO info{};
  // Through dispatch the same failure arrives as DISP_E_EXCEPTION, with its details in EXCEPINFO;
  // 0x12f is Fail's dispid.
  EXPECT_EQ(dispatch->Invoke(0x12f, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(BStrView(info.bstrDescription), message);
  EXPECT_EQ(BStrView(info.bstrSource), u"QuarvTestServer.Greeter");
  EXPECT_EQ(info.scode, E_UNEXPECTED);
  // The caller owns every EXCEPINFO string, and SysFreeString accepts null for any string that was
  // not set.
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  SysFreeString(text);
}

// The factory's answers to bad requests, through COM and through the export.
TEST_F(ServerTest, FactoryAndExportRefuseBadRequests) {
  Register();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(GreeterClass.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.ReceiveVoid()),
            S_OK);
  // A null output pointer is refused with E_POINTER.
  EXPECT_EQ(factory->CreateInstance(nullptr, IGreeter::iid, nullptr), E_POINTER);
  ComPtr<IGreeter> outer = Create(u"QuarvTestServer.Greeter");
  // The output pointers start non-null, so the test can see that the factory clears them when it
  // refuses.
  void* object = reinterpret_cast<void*>(1);
  // Greeter does not support aggregation, so any outer unknown is refused.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IGreeter::iid, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  // The factory only makes objects that implement the requested interface, and Greeter does not
  // implement IClassFactory.
  EXPECT_EQ(factory->CreateInstance(nullptr, IClassFactory::iid, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  outer.Reset();

  // The internal class has a factory in the library but no registration.
  object = reinterpret_cast<void*>(1);
  // Helper's factory is created with Instancing::Internal, so the class has no registry entry and
  // activation reports it as not registered.
  EXPECT_EQ(CoCreateInstance(HelperClass.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  // The library is already loaded by the activations above, and RTLD_NOLOAD takes a handle without
  // loading it again.
  void* handle = dlopen(ServerPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, DllGetClassObjectName));
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, DllCanUnloadNowName));
  ASSERT_TRUE(getClassObject && canUnloadNow);
  // DllGetClassObject hands out only class factories. Asking for IClassFactory or IUnknown
  // succeeds, asking for the object's own interfaces gives E_NOINTERFACE, and any identifier
  // without a factory, including the type library's, gives CLASS_E_CLASSNOTAVAILABLE.
  struct Case {
    CLSID clsid;
    IID iid;
    HRESULT expected;
  } cases[] = {
      {GreeterClass.clsid, IID_IClassFactory, S_OK},
      {HelperClass.clsid, IID_IUnknown, S_OK},
      {GreeterClass.clsid, IID_IDispatch, E_NOINTERFACE},
      {GreeterClass.clsid, IGreeter::iid, E_NOINTERFACE},
      {CLSID_StdComponentCategoriesMgr, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {TestServerLib.libid, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject(c.clsid, c.iid, &out), c.expected) << GuidToString(c.clsid);
    if (c.expected == S_OK) {
      ASSERT_NE(out, nullptr);
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  // The factory from CoGetClassObject still holds the module. Releasing it must bring the count to
  // zero, which also shows that the refused requests left nothing alive.
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the test holds a factory";
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK) << "refused requests leave nothing alive";
  dlclose(handle);
}

TEST_F(ServerTest, LibraryUnloadsOnceNothingIsInUse) {
  Register();
  ComPtr<IGreeter> greeter = Create(u"QuarvTestServer.Greeter");
  ASSERT_TRUE(greeter);
  ASSERT_TRUE(Loaded(ServerPath));
  // Helper objects come only from Greeter's Helper method, returned as a VT_DISPATCH variant.
  OleVariant helperValue = DispatchCallByName(greeter.As<IDispatch>().get(), u"Helper");
  ASSERT_EQ(helperValue.Type(), VT_DISPATCH);
  ComPtr<IHelper> helper = helperValue.AsDispatch().As<IHelper>();
  ASSERT_TRUE(helper);
  // Dropping the variant and the greeter leaves the IHelper pointer as the only thing keeping the
  // module in use.
  helperValue = OleVariant();
  greeter.Reset();

  // An object the module made for itself keeps it loaded.
  CoFreeUnusedLibraries();
  ASSERT_TRUE(Loaded(ServerPath));
  LONG ping = 0;
  // The Helper object keeps working after the object that made it is gone.
  EXPECT_EQ(helper->Ping(&ping), S_OK);
  EXPECT_EQ(ping, 42);
  helper.Reset();

  // So does a lock on its factory.
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(GreeterClass.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.ReceiveVoid()),
            S_OK);
  ASSERT_EQ(factory->LockServer(1), S_OK);
  // Detach followed by Release drops the last interface reference, so only the server lock keeps
  // the module loaded.
  IClassFactory* locked = factory.Detach();
  locked->Release();
  CoFreeUnusedLibraries();
  ASSERT_TRUE(Loaded(ServerPath));
  EXPECT_EQ(locked->LockServer(0), S_OK);  // the library is still there to take it

  // With both the lock count and the object count at zero, this pass unloads the library.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(ServerPath));

  // And it comes back on the next request.
  EXPECT_TRUE(Create(u"QuarvTestServer.Greeter"));
}

// Clients on several apartment threads at once, while another thread keeps
// trying to unload the library under them.
TEST_F(ServerTest, ConcurrentClientsAndUnloading) {
  Register();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  // Keeps calling CoFreeUnusedLibraries, so the library may be unloaded between any two client
  // creations.
  std::thread unloader([&] {
    while (!stop.load()) {
      CoFreeUnusedLibraries();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      // Each client thread needs its own apartment; if it cannot get one, the failure is counted
      // and the thread ends.
      if (CoInitialize(nullptr) != S_OK) {
        ++failures;
        return;
      }
      for (int i = 0; i < 25; ++i) {
        CLSID clsid = GUID_NULL;
        ComPtr<IGreeter> greeter;
        if (FAILED(CLSIDFromProgID(u"QuarvTestServer.Greeter", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IGreeter::iid,
                                    greeter.ReceiveVoid()))) {
          ++failures;
          continue;
        }
        // Each object is new, so after one call the total must be t + i and the call count 1; any
        // other result counts as a failure.
        LONG total = t, calls = 0;
        if (greeter->Accumulate(&total, i, &calls) != S_OK || total != t + i || calls != 1)
          ++failures;
      }
      CoUninitialize();
    });
  }
  for (auto& c : clients) c.join();
  // The unloader stops only after every client has joined and released its objects.
  stop = true;
  unloader.join();
  EXPECT_EQ(failures.load(), 0);
  // With no clients left, one more pass must unload the library.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(ServerPath));
}

TEST_F(ServerTest, RegistrationToolFailures) {
  // A path inside the fixture's directory that is never created.
  const std::string gone = (Dir() / "gone.so").string();
  // Each case gives the tool's arguments, the expected exit code and text the output must contain:
  // 3 for a missing library, 4 for a library without the named export, 2 for an empty or unknown
  // command line.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> mentions;
  } cases[] = {
      {{gone}, 3, {gone}},
      {{"-u", gone}, 3, {gone}},
      {{NoExportsPath}, 4, {NoExportsPath, "DllRegisterServer"}},
      {{"-u", NoExportsPath}, 4, {NoExportsPath, "DllUnregisterServer"}},
      {{"-v", NoExportsPath}, 4, {NoExportsPath, "DllGetVersionInfo"}},
      {{}, 2, {"usage"}},
      {{"-x", ServerPath}, 2, {"usage"}},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProcess(Tool, c.args);
    SCOPED_TRACE(r.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
    for (const std::string& m : c.mentions) EXPECT_NE(r.output.find(m), std::string::npos) << m;
  }
  // None of the failed runs wrote a class registration.
  EXPECT_FALSE(Reg().KeyExists("CLSID"));

  // A registry that cannot be written: the library's registration fails as a whole.
  const std::string blocker = (Dir() / "blocker").string();
  // A plain file stands where a directory is expected, so the registry path beneath it cannot be
  // written.
  std::ofstream(blocker) << "x";
  // The child inherits this variable, and TearDown's unsetenv clears it afterwards.
  setenv("QUARV_REGISTRY", (blocker + "/registry.reg").c_str(), 1);
  ProcessResult r = RunProcess(Tool, {ServerPath});
  // Registration fails with exit code 1, and the output names the library and the HRESULT the
  // export returned.
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("0x80004005"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(ServerPath), std::string::npos) << r.output;
}

TEST_F(ServerTest, RegistrationToolPrintsVersionValues) {
  // -v reads the version block exported by QUARV_EXPORT_VERSION_INFO and registers nothing.
  ProcessResult r = RunProcess(Tool, {"-v", ServerPath});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // The expected text comes from Version in TestServer.cpp; the empty CompanyName shows as its
  // name with nothing after it.
  for (const char* expected : {"file version:    2.3.4.5", "product version: 2.0.0.0",
                               "language:        0x0804", "code page:       936",
                               "FileVersion: 2.3.4.5", "ProductVersion: 2.0.0.0", "CompanyName: \n"})
    EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
  EXPECT_FALSE(Reg().KeyExists("CLSID")) << "printing versions registers nothing";
}

}  // namespace
