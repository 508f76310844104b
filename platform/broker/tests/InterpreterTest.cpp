// The interpreter of both ends over real loopback connections: objects
// created by name, calls with every kind of argument, by-reference
// arguments written back, errors carried back, calls from the server into
// objects the client passed, and the release of everything a connection
// made when it ends.
#include <gtest/gtest.h>

#include "platform/broker/BrokerError.h"
#include "platform/broker/VariantWire.h"
#include "platform/broker/tests/BrokerFixture.h"
#include "platform/broker/tests/EchoObject.h"
#include "platform/com/DispatchCall.h"
#include "platform/com/ErrorInfo.h"

namespace {

std::vector<uint8_t> WireOf(const VARIANT& v) {
  std::vector<uint8_t> out;
  WireWriter w(out);
  EncodeVariant(w, v, nullptr);
  return out;
}

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "nothing raised";
}

TEST_F(BrokerTest, CreatesRegisteredClassesByProgIdOrClassIdAndRefusesOthers) {
  auto c = Connect();
  EXPECT_EQ(c->ServerVersion(), kProtocolVersion);
  ComPtr<IDispatch> byName = c->CreateObject("BrokerTest.Echo");
  ASSERT_TRUE(byName);
  EXPECT_EQ(DispatchCall(byName.get(), 2, {OleVariant(int32_t(40)), OleVariant(int32_t(2))}).AsInt(), 42);
  ComPtr<IDispatch> byId = c->CreateObject(GuidToString(CLSID_EchoObject));
  EXPECT_EQ(DispatchCallByName(byId.get(), u"Add", {OleVariant(int32_t(1)), OleVariant(int32_t(2))}).AsInt(), 3);
  EXPECT_EQ(ServerEchoObjects(), 2);

  const std::string refused = "Object not available: " + GuidToString(CLSID_EchoNotForSockets);
  EXPECT_EQ(Message([&] { c->CreateObject("BrokerTest.Hidden"); }), refused);
  EXPECT_EQ(Message([&] { c->CreateObject(GuidToString(CLSID_EchoNotForSockets)); }), refused);
  EXPECT_EQ(Message([&] { c->CreateObject("No.Such.Class"); }), SysErrorMessage(CO_E_CLASSSTRING));
  // The connection goes on after each refusal.
  EXPECT_EQ(DispatchCall(byName.get(), 2, {OleVariant(int32_t(5)), OleVariant(int32_t(6))}).AsInt(), 11);

  auto servers = c->GetServerList();
  ASSERT_EQ(servers.size(), 1u) << "only the class for sockets is listed";
  EXPECT_EQ(servers[0].ClassId, CLSID_EchoObject);
  EXPECT_EQ(servers[0].ProgId, "BrokerTest.Echo");
  EXPECT_EQ(servers[0].Description, "Echo for sockets");
}

// Every kind of value goes to the server and comes back unchanged.
TEST_F(BrokerTest, ValuesOfEveryTypeTravelBothWays) {
  auto c = Connect();
  ComPtr<IDispatch> echo = c->CreateObject("BrokerTest.Echo");
  std::vector<OleVariant> values;
  auto add = [&](VARTYPE vt, auto setter) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    setter(v);
    values.push_back(OleVariant::Attach(v));
  };
  values.emplace_back();
  values.push_back(OleVariant::Null());
  add(VT_I1, [](VARIANT& v) { v.cVal = -5; });
  add(VT_UI1, [](VARIANT& v) { v.bVal = 250; });
  add(VT_I2, [](VARIANT& v) { v.iVal = -30000; });
  add(VT_UI2, [](VARIANT& v) { v.uiVal = 60000; });
  add(VT_I4, [](VARIANT& v) { v.lVal = -2000000000; });
  add(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; });
  add(VT_INT, [](VARIANT& v) { v.intVal = -7; });
  add(VT_UINT, [](VARIANT& v) { v.uintVal = 7; });
  add(VT_I8, [](VARIANT& v) { v.llVal = -(1ll << 60); });
  add(VT_UI8, [](VARIANT& v) { v.ullVal = 1ull << 63; });
  add(VT_R4, [](VARIANT& v) { v.fltVal = 1.5f; });
  add(VT_R8, [](VARIANT& v) { v.dblVal = -2.25e300; });
  add(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 123456789; });
  add(VT_DATE, [](VARIANT& v) { v.date = 45000.75; });
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; });
  add(VT_ERROR, [](VARIANT& v) { v.scode = MakeHResult(0x80020004); });
  add(VT_DECIMAL, [](VARIANT& v) {
    v.decVal.scale = 4;
    v.decVal.sign = DECIMAL_NEG;
    v.decVal.Hi32 = 1;
    v.decVal.Lo64 = 0x123456789ull;
  });
  values.emplace_back(std::u16string_view(u"汉字 and text\0with a zero", 24));
  values.emplace_back(std::u16string_view(u""));
  values.push_back(OleVariant::ByteArray("\x00\x01\xFF", 3));
  values.push_back(OleVariant::ArrayOf({OleVariant(int32_t(1)), OleVariant(u"two"),
                                        OleVariant::ArrayOf({OleVariant(3.0)})}));
  // Empty and Null elements, as a delta's key values and where fields carry them.
  values.push_back(OleVariant::ArrayOf({OleVariant(), OleVariant::Null(), OleVariant(u"k"), OleVariant::Null()}));
  {
    // Two dimensions with bounds of their own, BSTR elements.
    SAFEARRAYBOUND b[2] = {{2, -1}, {3, 10}};
    SAFEARRAY* a = SafeArrayCreate(VT_BSTR, 2, b);
    LONG idx[2];
    int k = 0;
    for (idx[1] = 10; idx[1] < 13; ++idx[1])
      for (idx[0] = -1; idx[0] < 1; ++idx[0]) {
        BStr s(std::u16string(u"e") + char16_t(u'0' + k++));
        SafeArrayPutElement(a, idx, s.get());
      }
    values.push_back(OleVariant::AttachArray(a));
  }
  {
    SAFEARRAYBOUND b[1] = {{0, 5}};  // an empty array keeps its bounds
    values.push_back(OleVariant::AttachArray(SafeArrayCreate(VT_R8, 1, b)));
  }
  for (const OleVariant& v : values) {
    if (Server().Ended()) { ADD_FAILURE() << Server().EndReasons()[0]; return; }
    SCOPED_TRACE(VarTypeName(v.Type()));
    OleVariant back;
    try { back = DispatchCall(echo.get(), 1, {v}); } catch (const std::exception& e) {
      Server().WaitEnded(1, 2000);
      FAIL() << e.what() << " server: " << (Server().Ended() ? Server().EndReasons()[0] : "");
    }
    EXPECT_EQ(back.Type(), v.Type());
    EXPECT_EQ(WireOf(back.get()), WireOf(v.get()));
  }
  // A byte array of many megabytes arrives whole.
  std::string big(8 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  OleVariant back = DispatchCall(echo.get(), 1, {OleVariant::ByteArray(big.data(), big.size())});
  ASSERT_EQ(back.Type(), VT_ARRAY | VT_UI1);
  void* data = nullptr;
  SafeArrayAccessData(back.Array(), &data);
  EXPECT_EQ(std::memcmp(data, big.data(), big.size()), 0);
  SafeArrayUnaccessData(back.Array());
}

TEST_F(BrokerTest, ByReferenceArgumentsAreWrittenBack) {
  auto c = Connect();
  ComPtr<IDispatch> echo = c->CreateObject("BrokerTest.Echo");
  OleVariant a(u"left"), b(int32_t(7));
  VARIANT args[2];
  args[1].vt = VT_BYREF | VT_VARIANT;  // last argument first
  args[1].pvarVal = a.ptr();
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = b.ptr();
  DISPPARAMS params{args, nullptr, 2, 0};
  ASSERT_EQ(echo->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(a.AsInt(), 7);
  EXPECT_EQ(b.AsUtf8(), "left");

  LONG n = 41;
  VARIANT arg;
  arg.vt = VT_BYREF | VT_I4;
  arg.plVal = &n;
  DISPPARAMS one{&arg, nullptr, 1, 0};
  OleVariant result;
  ASSERT_EQ(echo->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &one, result.Receive(), nullptr, nullptr), S_OK);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(result.AsInt(), 42);
}

TEST_F(BrokerTest, TheCalleesErrorsComeBackAsTheyWereRaised) {
  auto c = Connect();
  ComPtr<IDispatch> echo = c->CreateObject("BrokerTest.Echo");
  try {
    DispatchCall(echo.get(), 5, {OleVariant(u"登录失败")});
    FAIL() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.Message(), "登录失败");
    EXPECT_EQ(e.ErrorCode(), MakeHResult(0x80040207));
    EXPECT_EQ(e.Source(), "Echo");
  }
  OleVariant msg(u"raw");
  VARIANT arg = msg.get();
  DISPPARAMS p{&arg, nullptr, 1, 0};
  EXCEPINFO excep{};
  EXPECT_EQ(echo->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, &excep, nullptr), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, MakeHResult(0x80040207));
  EXPECT_EQ(BStrView(excep.bstrDescription), u"raw");
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrSource);
  // Failures that are not exceptions keep their codes.
  EXPECT_EQ(echo->Invoke(99, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  LPOLESTR name = const_cast<LPOLESTR>(u"Nothing");
  DISPID id = 0;
  EXPECT_EQ(echo->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(DispatchCall(echo.get(), 8).AsInt(), 3) << "the connection went on after each failure";
}

TEST_F(BrokerTest, ObjectsTravelAsIdsAndCallsGoBothWays) {
  auto c = Connect();
  ComPtr<IDispatch> echo = c->CreateObject("BrokerTest.Echo");
  // The server calls into an object of the client while the client waits.
  ComPtr<IDispatch> mine = TEchoObject::Create();
  OleVariant v = DispatchCall(echo.get(), 6, {OleVariant(mine.get()), OleVariant(u"round")});
  EXPECT_EQ(v.AsUtf8(), "round");
  EXPECT_EQ(DispatchCall(mine.get(), 8).AsInt(), 1) << "one call came from the server";
  // The client's own object comes home as itself, not as a proxy.
  OleVariant home = DispatchCall(echo.get(), 1, {OleVariant(mine.get())});
  EXPECT_EQ(home.AsDispatch().get(), mine.get());
  // An object made by the server is a proxy here; sent back it is the
  // server's own object again, which the server echoes.
  ComPtr<IDispatch> child = DispatchCall(echo.get(), 7).AsDispatch();
  ASSERT_TRUE(child);
  EXPECT_EQ(ServerEchoObjects(), 2);
  OleVariant again = DispatchCall(echo.get(), 1, {OleVariant(child.get())});
  EXPECT_EQ(DispatchCall(again.AsDispatch().get(), 8).AsInt(), 0);
  EXPECT_EQ(DispatchCall(child.get(), 8).AsInt(), 1) << "the same server object behind both";
  again = OleVariant();
  child.Reset();
  // A released proxy releases the server's object.
  EXPECT_EQ(DispatchCall(echo.get(), 2, {OleVariant(int32_t(0)), OleVariant(int32_t(0))}).AsInt(), 0);
  EXPECT_EQ(ServerEchoObjects(), 1);
}

TEST_F(BrokerTest, AnEndedConnectionReleasesEverythingItMade) {
  auto c = Connect();
  ComPtr<IDispatch> a = c->CreateObject("BrokerTest.Echo");
  ComPtr<IDispatch> b = DispatchCall(a.get(), 7).AsDispatch();
  EXPECT_EQ(ServerEchoObjects(), 2);
  c.reset();  // the proxies are still held
  ASSERT_TRUE(Server().WaitEnded(1));
  EXPECT_EQ(Server().EndReasons()[0], "");
  EXPECT_EQ(ServerEchoObjects(), 0);
  // The library can go: DllCanUnloadNow says so once its last object is gone.
  void* handle = dlopen(EchoLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_TRUE(handle);
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllCanUnloadNow"));
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(handle);
  // What the client still holds fails cleanly.
  EXPECT_EQ(a->Invoke(8, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
            MakeHResult(0x80010108));
}

}  // namespace
