// A COM client of the built Pellsrv.so walks the whole road: it creates the
// remote data module by ProgID and by class identifier, logs in by
// dispatch, gets the data object, runs queries and commands, applies a row
// changed in its client data set, uses the shared transaction, changes a
// password and reads the online report; and it meets each failure as the
// library's error convention hands it out, through the vtable and through
// Invoke.
#include <functional>
#include <memory>

#include "platform/com/DispatchCall.h"
#include "platform/com/OleVariant.h"
#include "platform/data/ClientDataSet.h"
#include "server/Unit_VariantCompress.h"
#include "server/tests/SurfaceFixture.h"

namespace surface {
namespace {

// The HRESULT each failure case in this file expects, whether it comes back from a vtable call or
// as EXCEPINFO.scode through Invoke; the actual cause shows only in the thread's error info.
constexpr HRESULT kUnexpected = MakeHResult(0x8000FFFF);
// Both the wrong-password case and the no-login-right case expect this same description, so a
// client cannot tell the two apart.
constexpr const char* kLoginFailed = "登录失败：用户名密码错误或没有登录权限！";

// A statement as clients send it: code page 936 bytes, compressed.
OleVariant Sql(const std::string& utf8) { return CompressVariant(StringToVariant(Utf8ToAnsi(utf8))); }

// Builds a variant array of wide strings, the form in which ExecDS takes its key field names.
OleVariant Names(std::initializer_list<const char16_t*> names) {
  std::vector<OleVariant> items;
  for (const char16_t* n : names) items.emplace_back(n);
  return OleVariant::ArrayOf(items);
}

// The rows of a compressed data packet in a client data set.
std::unique_ptr<TClientDataSet> Rows(const OleVariant& packet) {
  auto cds = std::make_unique<TClientDataSet>();
  // The packet arrives compressed, just as Sql compresses what goes out, so it is decompressed
  // before the data set reads it.
  cds->SetData(DecompressVariant(packet));
  return cds;
}

// These helpers drive the library through its vtable. Query and Exec record a test failure, with
// the thread's error description, when the call does not return S_OK, but they still return a
// value.
class ComClientTest : public SurfaceFixture {
 protected:
  // Login through the vtable; null on failure (the HRESULT in *hr).
  ComPtr<IServer> Login(IPellServer* module, const char16_t* code, const char16_t* password,
                        HRESULT* hr = nullptr) {
    // Ver starts empty and is an out parameter of Login.
    BStr user(code), pwd(password), ver(u"");
    OleVariant value;
    HRESULT result = module->Login(user.get(), pwd.get(), ver.Receive(), value.Receive());
    if (hr) *hr = result;
    // A success whose value is not a dispatch pointer also counts as failure, so callers only test
    // the pointer. In that case *hr still holds S_OK.
    if (result != S_OK || value.Type() != VT_DISPATCH) return nullptr;
    return value.AsDispatch().As<IServer>();
  }
  ComPtr<IDSObj> DataObject(IServer* server) {
    OleVariant value;
    // EXPECT rather than ASSERT, because the helper returns a value; callers check the returned
    // pointer themselves.
    EXPECT_EQ(server->DSObj(value.Receive()), S_OK);
    return value.AsDispatch().As<IDSObj>();
  }
  std::unique_ptr<TClientDataSet> Query(IDSObj* dsobj, const std::string& sql,
                                        const OleVariant& keyFields = OleVariant::Null()) {
    OleVariant packet;
    // Parameters and the fourth argument go as null. keyFields, when given, marks those fields
    // pfInKey in the returned packet.
    HRESULT hr = dsobj->ExecDS(Sql(sql).get(), OleVariant::Null().get(), keyFields.get(),
                               OleVariant::Null().get(), packet.Receive());
    EXPECT_EQ(hr, S_OK) << TakeThreadError().description;
    return Rows(packet);
  }
  LONG Exec(IDSObj* dsobj, const std::string& sql) {
    // Starts at -1, so a call that sets no count is not taken for zero rows.
    LONG rows = -1;
    HRESULT hr = dsobj->Exec(Sql(sql).get(), OleVariant::Null().get(), &rows);
    EXPECT_EQ(hr, S_OK) << TakeThreadError().description;
    return rows;
  }
  std::int32_t Qty(IDSObj* dsobj, int id) {
    auto rows = Query(dsobj, "select qty from goods where id = " + std::to_string(id));
    // Exactly one row is expected for the id, so an unknown id fails here rather than passing
    // silently.
    EXPECT_EQ(rows->RecordCount(), 1);
    return rows->Fields(0).AsInteger();
  }
};

// Each step checks values that the earlier steps wrote. goods starts at 10, 20, 30. The +1 for id
// >= 2 gives 21 and 31. The delta sets id 2 to 99. The rolled-back update leaves id 3 at 31, and
// the committed one sets it to 5.
TEST_F(ComClientTest, ClientRoadThroughTheBuiltLibrary) {
  CLSID clsid = GUID_NULL;
  // Resolving the ProgID must give the class identifier text the installation registered.
  ASSERT_EQ(CLSIDFromProgID(u"Pellsrv.PellServer", &clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), ClassText);

  // By the class identifier the module is created just the same.
  ComPtr<IDispatch> module;
  ASSERT_EQ(CoCreateInstance(*GuidFromString(ClassText), nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             module.ReceiveVoid()),
            S_OK)
      << TakeThreadError().description;
  // Creating the instance has loaded the installed library into this process.
  EXPECT_TRUE(Loaded(Install().Library()));

  // Login by name, as the service host's clients call it: Ver comes back.
  EXPECT_EQ(DispatchIdOfName(module.get(), u"Login"), 0x12d);
  // This goes through IDispatch::Invoke, so Ver comes back through a by-reference BSTR argument.
  LoginReply login = InvokeLogin(module.get(), DemoCode, DemoPassword);
  ASSERT_EQ(login.hr, S_OK) << login.description;
  EXPECT_EQ(login.ver, u"1.3.6");
  ASSERT_EQ(login.value.Type(), VT_DISPATCH);

  ComPtr<IDispatch> serverDisp = login.value.AsDispatch();
  EXPECT_EQ(DispatchIdOfName(serverDisp.get(), u"OnlineQty"), 0x130);
  ComPtr<IServer> server = serverDisp.As<IServer>();
  ASSERT_TRUE(server);
  // The data object is fetched by dispatch name here, not through the vtable.
  ComPtr<IDSObj> dsobj = DispatchCallByName(serverDisp.get(), u"DSObj").AsDispatch().As<IDSObj>();
  ASSERT_TRUE(dsobj);

  // A query, with its key field marked for the changes that come back.
  auto goods = Query(dsobj.get(), "select id, name, qty from goods order by id", Names({u"id"}));
  ASSERT_EQ(goods->RecordCount(), 3);
  // Names are stored as code page 936 bytes, so they are converted before they are compared with
  // UTF-8 text.
  EXPECT_EQ(AnsiToUtf8(goods->Fields(1).AsString()), "苹果");
  // Only ID was passed as a key field, so only ID carries pfInKey.
  EXPECT_TRUE(goods->FieldByName("ID").ProviderFlags().Contains(pfInKey));
  EXPECT_FALSE(goods->FieldByName("QTY").ProviderFlags().Contains(pfInKey));

  // A command.
  EXPECT_EQ(Exec(dsobj.get(), "update goods set qty = qty + 1 where id >= 2"), 2);
  EXPECT_EQ(Qty(dsobj.get(), 3), 31);

  // A row changed in the client data set goes back as a delta.
  goods->First();
  goods->Next();
  // The edit must fall on the second row, id 2, which the step after checks.
  ASSERT_EQ(goods->Fields(0).AsInteger(), 2);
  goods->Edit();
  goods->FieldByName("QTY").SetAsInteger(99);
  goods->Post();
  // The table name travels in the delta as an optional parameter; it is the only place in this
  // exchange where GOODS is named.
  goods->SetOptionalParam("TABLE_NAME", OleVariant(u"GOODS"), TParamDelta::Include);
  ASSERT_EQ(goods->ChangeCount(), 1);
  LONG failed = -1;
  ASSERT_EQ(dsobj->Update(CompressVariant(goods->Delta()).get(), &failed), S_OK)
      << TakeThreadError().description;
  // failed counts the delta rows that were not applied; zero means the single change was written.
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(Qty(dsobj.get(), 2), 99);
  EXPECT_EQ(Qty(dsobj.get(), 1), 10) << "only the changed row is written";

  // The shared transaction: a rollback undoes, a commit keeps.
  ASSERT_EQ(dsobj->TranStart(), S_OK);
  EXPECT_EQ(Exec(dsobj.get(), "update goods set qty = 0 where id = 3"), 1);
  ASSERT_EQ(dsobj->TranRollBack(), S_OK);
  // Back to 31: the rollback undid the set to 0, while the earlier +1 had been made outside this
  // transaction.
  EXPECT_EQ(Qty(dsobj.get(), 3), 31);
  ASSERT_EQ(dsobj->TranStart(), S_OK);
  EXPECT_EQ(Exec(dsobj.get(), "update goods set qty = 5 where id = 3"), 1);
  ASSERT_EQ(dsobj->TranCommit(), S_OK);
  EXPECT_EQ(Qty(dsobj.get(), 3), 5);

  // The online report: one live module, the demo user logged in once.
  OleVariant report;
  ASSERT_EQ(server->OnlineQty(report.Receive()), S_OK);
  // The report is a plain byte array, so VariantToString reads it without decompressing.
  ASSERT_EQ(report.Type(), VT_ARRAY | VT_UI1) << "a byte-array string, not compressed";
  std::string text = AnsiToUtf8(VariantToString(report));
  // The text has the form "count,field,name". For "1,x,Demo", find(',', 2) returns 3, and the
  // substring from 4 is "Demo".
  EXPECT_EQ(text.substr(0, 2), "1,") << text;
  EXPECT_EQ(text.substr(text.find(',', 2) + 1), DemoName) << text;

  // A password change, then a login with the new password.
  VARIANT_BOOL changed = VARIANT_FALSE;
  // ChangePwd identifies the user by uid, not by the login code.
  BStr uid(DemoUid), oldPwd(DemoPassword), newPwd(u"新密码");
  ASSERT_EQ(server->ChangePwd(uid.get(), oldPwd.get(), newPwd.get(), &changed), S_OK)
      << TakeThreadError().description;
  EXPECT_EQ(changed, VARIANT_TRUE);
  // A fresh module is used, since the first one is already logged in. The old password must now
  // fail and the new one succeed.
  ComPtr<IPellServer> second = CreateModule();
  ASSERT_TRUE(second);
  HRESULT hr = E_FAIL;
  EXPECT_FALSE(Login(second.get(), DemoCode, DemoPassword, &hr));
  EXPECT_EQ(hr, kUnexpected);
  EXPECT_TRUE(Login(second.get(), DemoCode, u"新密码")) << TakeThreadError().description;
}

TEST_F(ComClientTest, FailuresCarryTheErrorConvention) {
  ComPtr<IPellServer> module = CreateModule();
  ASSERT_TRUE(module);
  ComPtr<IServer> server = Login(module.get(), DemoCode, DemoPassword);
  ASSERT_TRUE(server) << TakeThreadError().description;
  ComPtr<IDSObj> dsobj = DataObject(server.get());
  ASSERT_TRUE(dsobj);
  ComPtr<IPellServer> other = CreateModule();
  ASSERT_TRUE(other);

  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    // Each error record must carry the default interface of the class that raised it, together
    // with that class's source name.
    GUID guid;  // the class's default interface
    const char* source;
    std::string description;
  };
  const Case cases[] = {
      {"wrong password",
       [&] {
         HRESULT hr = S_OK;
         Login(other.get(), DemoCode, u"wrong", &hr);
         return hr;
       },
       IID_PellServerText, "Pellsrv.PellServer", kLoginFailed},
      {"user without the login right",
       [&] {
         HRESULT hr = S_OK;
         Login(other.get(), u"nologin", u"nologin", &hr);
         return hr;
       },
       IID_PellServerText, "Pellsrv.PellServer", kLoginFailed},
      {"key field that names no field",
       [&] {
         OleVariant packet;
         return dsobj->ExecDS(Sql("select id from goods").get(), OleVariant::Null().get(),
                              Names({u"xyz"}).get(), OleVariant::Null().get(), packet.Receive());
       },
       IID_DSObjText, "Pellsrv.DSObj", "DEV错误：字段xyz不存在"},
      {"commit without a transaction", [&] { return dsobj->TranCommit(); }, IID_DSObjText,
       "Pellsrv.DSObj", "There is no active transaction"},
      {"wrong old password",
       [&] {
         BStr uid(DemoUid), oldPwd(u"wrong"), newPwd(u"x");
         VARIANT_BOOL done = VARIANT_TRUE;
         HRESULT hr = server->ChangePwd(uid.get(), oldPwd.get(), newPwd.get(), &done);
         // The out flag was set to true before the call, so seeing false proves the method wrote
         // it even though the call failed.
         EXPECT_EQ(done, VARIANT_FALSE) << "the result is cleared first";
         return hr;
       },
       IID_ServerText, "Pellsrv.Server", "旧密码错误"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the thread's error info, so an error left by an earlier case cannot pass for this
    // case's error.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(), kUnexpected);
    ThreadError e = TakeThreadError();
    ASSERT_TRUE(e.present);
    EXPECT_EQ(e.guid, c.guid);
    EXPECT_EQ(e.source, c.source);
    EXPECT_EQ(e.description, c.description);
    // Errors come with no help context and no help file.
    EXPECT_EQ(e.helpContext, 0u);
    EXPECT_EQ(e.helpFile, "");
  }

  // Through Invoke the same failure is DISP_E_EXCEPTION with its EXCEPINFO.
  struct DispatchCase {
    const char* name;
    IDispatch* target;
    DISPID dispid;
    // Reversed into rgvarg order before the call.
    std::vector<OleVariant> args;  // in natural order
    const char* source;
    std::string description;
  };
  ComPtr<IDispatch> otherDisp = other.As<IDispatch>();
  ComPtr<IDispatch> dsobjDisp = dsobj.As<IDispatch>();
  ComPtr<IDispatch> serverDisp = server.As<IDispatch>();
  const DispatchCase dispatchCases[] = {
      {"Login", otherDisp.get(), 0x12d, {OleVariant(u"demo"), OleVariant(u"wrong")}, "Pellsrv.PellServer",
       kLoginFailed},
      {"ExecDS", dsobjDisp.get(), 0x12e,
       {Sql("select id from goods"), OleVariant::Null(), Names({u"xyz"}), OleVariant::Null()}, "Pellsrv.DSObj",
       "DEV错误：字段xyz不存在"},
      {"ChangePwd", serverDisp.get(), 0x12f, {OleVariant(u"U001"), OleVariant(u"wrong"), OleVariant(u"x")},
       "Pellsrv.Server", "旧密码错误"},
  };
  for (const DispatchCase& c : dispatchCases) {
    SCOPED_TRACE(c.name);
    // rgvarg lists arguments last first. For Login(code, pwd, Ver), rgvarg[0] is Ver, [1] is pwd
    // and [2] is code.
    std::vector<OleVariant> reversed(c.args.rbegin(), c.args.rend());
    BStr ver;
    std::vector<VARIANT> raw;
    // Only the Login target has an out argument. It goes in first, so that it sits at rgvarg[0].
    if (c.target == otherDisp.get()) {
      VARIANT verArg;  // Ver is Login's last argument: first in rgvarg
      VariantInit(&verArg);
      verArg.vt = VT_BYREF | VT_BSTR;
      verArg.pbstrVal = ver.Receive();
      raw.push_back(verArg);
    }
    // The VARIANT struct is copied bitwise, so raw borrows strings that are still owned by the
    // OleVariants in reversed; reversed must outlive the Invoke call.
    for (OleVariant& a : reversed) raw.push_back(*a.ptr());
    DISPPARAMS params{raw.data(), nullptr, static_cast<UINT>(raw.size()), 0};
    OleVariant result;
    // Zero-initialised, so any EXCEPINFO string the callee leaves unset is a null BSTR.
    EXCEPINFO excep{};
    UINT argErr = 0;
    EXPECT_EQ(c.target->Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result.Receive(), &excep,
                               &argErr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, kUnexpected);
    EXPECT_EQ(Utf16ToUtf8(BStrView(excep.bstrSource)), c.source);
    EXPECT_EQ(Utf16ToUtf8(BStrView(excep.bstrDescription)), c.description);
    EXPECT_EQ(excep.dwHelpContext, 0u);
    // The caller owns the EXCEPINFO strings. SysFreeString accepts null, so unset fields can be
    // freed too.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
}

// Calls that do not fit the type library are refused by dispatch before any
// method runs, and the object goes on working.
TEST_F(ComClientTest, MisfittingDispatchCallsGiveDispatchErrors) {
  ComPtr<IPellServer> module = CreateModule();
  ASSERT_TRUE(module);
  ComPtr<IServer> server = Login(module.get(), DemoCode, DemoPassword);
  ASSERT_TRUE(server);
  ComPtr<IDSObj> dsobj = DataObject(server.get());
  ASSERT_TRUE(dsobj);
  ComPtr<IDispatch> moduleDisp = module.As<IDispatch>();
  ComPtr<IDispatch> serverDisp = server.As<IDispatch>();
  ComPtr<IDispatch> dsobjDisp = dsobj.As<IDispatch>();

  OleVariant array = Names({u"a"});
  struct Case {
    const char* name;
    IDispatch* target;
    DISPID dispid;
    std::vector<OleVariant> args;  // in natural order, all by value
    HRESULT expected;
    // Only type mismatches report a position. With three arguments the first is at index 2, so a
    // bad UserID in ChangePwd gives 2.
    std::optional<UINT> argErr;  // index in rgvarg (last argument 0)
  };
  const Case cases[] = {
      {"Login with one argument", moduleDisp.get(), 0x12d, {OleVariant(u"demo")}, DISP_E_BADPARAMCOUNT, {}},
      {"Login with four arguments", moduleDisp.get(), 0x12d,
       {OleVariant(u"demo"), OleVariant(u"demo"), OleVariant(u"v"), OleVariant(u"x")}, DISP_E_BADPARAMCOUNT, {}},
      {"Login with Ver by value", moduleDisp.get(), 0x12d,
       {OleVariant(u"demo"), OleVariant(u"demo"), OleVariant(u"v")}, DISP_E_TYPEMISMATCH, 0u},
      {"ExecDS without arguments", dsobjDisp.get(), 0x12e, {}, DISP_E_BADPARAMCOUNT, {}},
      {"SetDBConnection with text", dsobjDisp.get(), 0xc9, {OleVariant(u"abc")}, DISP_E_TYPEMISMATCH, 0u},
      {"ChangePwd with an array for UserID", serverDisp.get(), 0x12f,
       {array, OleVariant(u"demo"), OleVariant(u"x")}, DISP_E_TYPEMISMATCH, 2u},
      {"a dispid the interface lacks", serverDisp.get(), 0x12e, {}, DISP_E_MEMBERNOTFOUND, {}},
      {"IServer's OnlineQty dispid on IDSObj", dsobjDisp.get(), 0x130, {}, DISP_E_MEMBERNOTFOUND, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<OleVariant> reversed(c.args.rbegin(), c.args.rend());
    std::vector<VARIANT> raw;
    for (OleVariant& a : reversed) raw.push_back(*a.ptr());
    DISPPARAMS params{raw.data(), nullptr, static_cast<UINT>(raw.size()), 0};
    OleVariant result;
    EXCEPINFO excep{};
    // 77 is a sentinel, so an argErr the callee never wrote cannot pass for index 0.
    UINT argErr = 77;
    EXPECT_EQ(c.target->Invoke(c.dispid, IID_NULL, 0, DISPATCH_METHOD, &params, result.Receive(), &excep,
                               &argErr),
              c.expected);
    if (c.argErr) {
      EXPECT_EQ(argErr, *c.argErr);
    }
    // The result stays empty, which shows each call was refused before any method ran.
    EXPECT_TRUE(result.IsEmpty());
  }

  // Named arguments and unknown names.
  VARIANT one;
  VariantInit(&one);
  DISPID named = 0;
  // One argument named by DISPID 0; named arguments are refused as a whole.
  DISPPARAMS namedParams{&one, &named, 1, 1};
  EXPECT_EQ(serverDisp->Invoke(0x130, IID_NULL, 0, DISPATCH_METHOD, &namedParams, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"NoSuchMethod")};
  DISPID id = 0;
  EXPECT_EQ(moduleDisp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // On an unknown name, the returned id is set to DISPID_UNKNOWN.
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // Nothing above broke the objects.
  EXPECT_EQ(Exec(dsobj.get(), "update goods set qty = 7 where id = 1"), 1);
  OleVariant report = DispatchCall(serverDisp.get(), 0x130);
  EXPECT_EQ(report.Type(), VT_ARRAY | VT_UI1);
}

// Only the module class can be created through COM. The other classes fail both by class
// identifier and by ProgID, while the module is still created afterwards.
TEST_F(ComClientTest, OnlyTheModuleCanBeCreatedThroughCom) {
  struct Case {
    const char* name;
    CLSID clsid;
  };
  const Case cases[] = {{"Server", CLASS_Server}, {"DSObj", CLASS_DSObj}, {"Base", CLASS_Base}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.ReceiveVoid()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(object);
    CLSID byName = GUID_NULL;
    std::u16string progId = u"Pellsrv." + Utf8ToUtf16(c.name);
    // Their ProgIDs resolve to nothing, so the lookup returns CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &byName), CO_E_CLASSSTRING);
  }
  EXPECT_TRUE(CreateModule());
}

}  // namespace
}  // namespace surface
