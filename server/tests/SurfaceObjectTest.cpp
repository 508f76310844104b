// What Pellsrv.so shows a client besides its methods: its exports (found
// with dlsym), its class factories, the unload test, the interfaces its
// objects answer, and its type library, read back through ITypeLib and
// ITypeInfo and compared with the contract.
#include <functional>
#include <thread>

#include "platform/com/ProvideClassInfo.h"
#include "platform/com/ServerExports.h"
#include "platform/com/TypeLib.h"
#include "platform/com/VersionInfo.h"
#include "platform/com/OleVariant.h"
#include "server/tests/SurfaceFixture.h"

namespace surface {
namespace {

// A class id that the library does not serve. It is checked with Base and GUID_NULL for
// CLASS_E_CLASSNOTAVAILABLE.
constexpr GUID kUnknownClass = GuidLiteral("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

// The installed library opened by a client with dlopen; closed at the end.
class OpenedLibrary {
 public:
  // dlopen of a file that is already loaded returns it with its reference count raised. The handle
  // therefore keeps the library mapped until the destructor's dlclose. RTLD_LOCAL keeps its
  // symbols out of the global namespace.
  explicit OpenedLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~OpenedLibrary() {
    if (handle_) dlclose(handle_);
  }
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;
  // False when dlopen failed; SetUp then reports dlerror().
  explicit operator bool() const { return handle_ != nullptr; }
  template <class F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle_, name));
  }

 private:
  void* handle_;
};

class SurfaceObjectTest : public SurfaceFixture {
 protected:
  void SetUp() override {
    SurfaceFixture::SetUp();
    // Runs after the fixture has installed and registered the library. It opens that installed
    // copy, not the build output, and requires both exports.
    library_.emplace(Install().Library());
    ASSERT_TRUE(*library_) << dlerror();
    getClassObject_ = library_->Function<DllGetClassObjectFunction>(DllGetClassObjectName);
    canUnloadNow_ = library_->Function<DllCanUnloadNowFunction>(DllCanUnloadNowName);
    ASSERT_TRUE(getClassObject_);
    ASSERT_TRUE(canUnloadNow_);
  }
  void TearDown() override {
    // The handle is closed before the fixture uninitializes COM and removes the folder.
    library_.reset();
    SurfaceFixture::TearDown();
  }

  // Returns null, with a failed expectation, when the export refuses the class.
  ComPtr<IClassFactory> Factory(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject_(clsid, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    return factory;
  }

  std::optional<OpenedLibrary> library_;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  DllCanUnloadNowFunction canUnloadNow_ = nullptr;
};

TEST_F(SurfaceObjectTest, ExportsAreFoundByName) {
  for (const char* name : {DllGetClassObjectName, DllCanUnloadNowName, DllRegisterServerName,
                           DllUnregisterServerName, TypeLibExportName, VersionInfoExportName}) {
    // Each of the six entry points must be found by its exported name.
    EXPECT_TRUE(library_->Function<void*>(name)) << name;
  }
  // Nothing of the library's own code shows.
  EXPECT_FALSE(library_->Function<void*>("_Z27Unit_TServer_InitializationR9ComServer"));
}

TEST_F(SurfaceObjectTest, ClassObjectsOfTheThreeClassesAndNoOther) {
  // Each of the three creatable classes hands out its factory as IClassFactory and as IUnknown. It
  // refuses IDispatch with E_NOINTERFACE.
  for (const CLSID& clsid : {CLASS_PellServer, CLASS_Server, CLASS_DSObj}) {
    SCOPED_TRACE(GuidToString(clsid));
    for (const IID& iid : {IID_IClassFactory, IID_IUnknown}) {
      ComPtr<IUnknown> object;
      EXPECT_EQ(getClassObject_(clsid, iid, object.ReceiveVoid()), S_OK);
      EXPECT_TRUE(object);
    }
    // 0x1 stands in for garbage, so the expectation below shows that the export writes nullptr on
    // failure.
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(getClassObject_(clsid, IID_IDispatch, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  // Base has a coclass in the type library, yet no factory is served for it, just as for an
  // unknown id or GUID_NULL.
  for (const CLSID& clsid : {CLASS_Base, kUnknownClass, GUID_NULL}) {
    SCOPED_TRACE(GuidToString(clsid));
    IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(getClassObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&object)),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
  }
  // Each ComPtr above released its factory at the end of its loop pass, so nothing holds the
  // library.
  EXPECT_EQ(canUnloadNow_(), S_OK) << "every factory reference was given back";
}

TEST_F(SurfaceObjectTest, CreateInstanceRefusesWhatItCannotServe) {
  ComPtr<IClassFactory> factory = Factory(CLASS_PellServer);
  ASSERT_TRUE(factory);
  ComPtr<IUnknown> outer;
  // A plain instance first, so that outer can be offered as an aggregating outer below.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.ReceiveVoid()), S_OK)
      << TakeThreadError().description;

  IUnknown* object = reinterpret_cast<IUnknown*>(0x1);
  // Aggregation is refused with CLASS_E_NOAGGREGATION and a nulled out pointer. A null out pointer
  // gets E_POINTER.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IDispatch, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
  // A module answers no IServer: the new object is freed again.
  object = reinterpret_cast<IUnknown*>(0x1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IServer::iid, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  outer.Reset();
  // The plain instance is gone, but the factory still counts.
  EXPECT_EQ(canUnloadNow_(), S_FALSE) << "the factory is still referenced";
  // The lock outlives the factory's last reference. A second factory undoes it with LockServer(0),
  // and only then does DllCanUnloadNow answer S_OK.
  ASSERT_EQ(factory->LockServer(1), S_OK);
  factory.Reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a lock keeps the library";
  ComPtr<IClassFactory> again = Factory(CLASS_PellServer);
  ASSERT_EQ(again->LockServer(0), S_OK);
  again.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK) << "no object was left behind by the failed calls";
}

TEST_F(SurfaceObjectTest, UnloadWaitsForEveryObjectOfTheClient) {
  // With the test's own handle closed, only COM's load keeps the library mapped.
  library_.reset();  // only COM holds the library from here on
  ComPtr<IPellServer> module = CreateModule();
  ASSERT_TRUE(module);
  // Opening the loaded file again reaches the same image, so this DllCanUnloadNow reads the
  // counters that COM's objects change.
  auto loaded = std::make_optional<OpenedLibrary>(Install().Library());
  auto canUnloadNow = loaded->Function<DllCanUnloadNowFunction>(DllCanUnloadNowName);
  ASSERT_TRUE(canUnloadNow);
  EXPECT_EQ(canUnloadNow(), S_FALSE);

  ComPtr<IServer> server;
  {
    BStr code(DemoCode), password(DemoPassword), ver;
    OleVariant value;
    ASSERT_EQ(module->Login(code.get(), password.get(), ver.Receive(), value.Receive()), S_OK)
        << TakeThreadError().description;
    // Login returns the server as a dispatch pointer inside the VARIANT; it is queried for IServer
    // here.
    server = value.AsDispatch().As<IServer>();
  }
  ASSERT_TRUE(server);
  ComPtr<IDSObj> dsobj;
  {
    OleVariant value;
    ASSERT_EQ(server->DSObj(value.Receive()), S_OK);
    dsobj = value.AsDispatch().As<IDSObj>();
  }
  ASSERT_TRUE(dsobj);

  // Release order: module, server, then data object. The answer stays S_FALSE until the last
  // object of the three is gone.
  module.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the server and data objects outlive the module";
  server.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the data object is still held";
  // The data object still works on the connection its hold keeps.
  EXPECT_EQ(dsobj->TranStart(), S_OK);
  EXPECT_EQ(dsobj->TranRollBack(), S_OK);
  dsobj.Reset();
  // Only the data object's release lets the library go.
  EXPECT_EQ(canUnloadNow(), S_OK);

}

// As in the service host, a connection thread creates and frees the objects;
// once it has ended, COM unloads the library that says it may go.
TEST_F(SurfaceObjectTest, AnUnusedLibraryIsUnloadedAfterItsClientThreadEnds) {
  // The test's own handle must not keep the library loaded, or the unload could not be seen.
  library_.reset();
  std::thread client([&] {
    // The thread has its own apartment and releases every object inside the inner block, before
    // CoUninitialize.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    {
      ComPtr<IPellServer> module = CreateModule();
      ASSERT_TRUE(module);
      BStr code(DemoCode), password(DemoPassword), ver;
      OleVariant server;
      EXPECT_EQ(module->Login(code.get(), password.get(), ver.Receive(), server.Receive()), S_OK)
          << TakeThreadError().description;
    }
    CoUninitialize();
  });
  client.join();
  // Loaded uses RTLD_NOLOAD and closes its handle, so the check itself does not hold the library.
  ASSERT_TRUE(Loaded(Install().Library()));
  // Called on the test thread after the client thread is gone. COM asks DllCanUnloadNow and unmaps
  // the library when it answers S_OK.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(Install().Library()));
}

TEST_F(SurfaceObjectTest, ObjectsAnswerTheirInterfacesAndNameTheirClass) {
  ComPtr<IPellServer> module = CreateModule();
  ASSERT_TRUE(module);
  BStr code(DemoCode), password(DemoPassword), ver;
  OleVariant serverValue;
  ASSERT_EQ(module->Login(code.get(), password.get(), ver.Receive(), serverValue.Receive()), S_OK)
      << TakeThreadError().description;
  ComPtr<IServer> server = serverValue.AsDispatch().As<IServer>();
  ASSERT_TRUE(server);
  OleVariant dsobjValue;
  ASSERT_EQ(server->DSObj(dsobjValue.Receive()), S_OK);
  ComPtr<IDSObj> dsobj = dsobjValue.AsDispatch().As<IDSObj>();
  ASSERT_TRUE(dsobj);

  // Every object answers these four and reports error information support for each.
  const std::vector<IID> own = {IID_IUnknown, IID_IDispatch, IID_ISupportErrorInfo, IID_IProvideClassInfo};
  struct Case {
    const char* name;
    IUnknown* object;
    CLSID clsid;
    IID defaultIid;
    // component lists the class's own interfaces: they are answered, but
    // InterfaceSupportsErrorInfo gives S_FALSE for them.
    std::vector<IID> component;  // answered, error information not promised
    std::vector<IID> refused;
  };
  const Case cases[] = {
      {"PellServer", module.get(), CLASS_PellServer, IID_PellServerText, {IPellServer::iid, IAppServer::iid},
       {IServer::iid, IDSObj::iid, IBase::iid, IID_IClassFactory}},
      {"Server", server.get(), CLASS_Server, IID_ServerText, {IServer::iid, IBase::iid},
       {IPellServer::iid, IAppServer::iid, IDSObj::iid}},
      {"DSObj", dsobj.get(), CLASS_DSObj, IID_DSObjText, {IDSObj::iid, IBase::iid},
       {IPellServer::iid, IAppServer::iid, IServer::iid}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(c.object->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(c.object->QueryInterface(IID_ISupportErrorInfo, support.ReceiveVoid()), S_OK);
    for (const IID& iid : own) {
      SCOPED_TRACE(GuidToString(iid));
      ComPtr<IUnknown> answered;
      ASSERT_EQ(c.object->QueryInterface(iid, answered.ReceiveVoid()), S_OK);
      // Querying any answered interface back for IUnknown must give the identity pointer, the COM
      // rule for one object.
      EXPECT_EQ(answered.As<IUnknown>(), identity) << "one object behind every interface";
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_OK);
    }
    for (const IID& iid : c.component) {
      SCOPED_TRACE(GuidToString(iid));
      ComPtr<IUnknown> answered;
      ASSERT_EQ(c.object->QueryInterface(iid, answered.ReceiveVoid()), S_OK);
      EXPECT_EQ(answered.As<IUnknown>(), identity);
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(iid), S_FALSE);
    }
    for (const IID& iid : c.refused) {
      SCOPED_TRACE(GuidToString(iid));
      // Again a non-null sentinel, so the nulling of the out pointer on E_NOINTERFACE is checked.
      IUnknown* answered = reinterpret_cast<IUnknown*>(0x1);
      EXPECT_EQ(c.object->QueryInterface(iid, reinterpret_cast<void**>(&answered)), E_NOINTERFACE);
      EXPECT_EQ(answered, nullptr);
    }

    // The class's coclass, and dispatch through its default interface.
    ComPtr<IProvideClassInfo> provide = identity.As<IProvideClassInfo>();
    ASSERT_TRUE(provide);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(provide->GetClassInfo(coclass.Receive()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // The coclass named by IProvideClassInfo carries the object's own class id.
    EXPECT_EQ(attr->guid, c.clsid);
    coclass->ReleaseTypeAttr(attr);

    ComPtr<IDispatch> dispatch = identity.As<IDispatch>();
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    // One type info, whose guid is the class's default interface. Index 1 is past the end and gets
    // DISP_E_BADINDEX.
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.Receive()), S_OK);
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, c.defaultIid);
    info->ReleaseTypeAttr(attr);
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, info.Receive()), DISP_E_BADINDEX);
  }

  // The module's IAppServer holds no providers.
  ComPtr<IAppServer> appServer = module.As<IAppServer>();
  OleVariant providers;
  ASSERT_EQ(appServer->AS_GetProviderNames(providers.Receive()), S_OK);
  ASSERT_EQ(providers.Type(), VT_ARRAY | VT_VARIANT);
  // The count of elements is HighBound minus LowBound plus 1. For example, bounds 0 and -1 give 0
  // providers.
  EXPECT_EQ(providers.HighBound() - providers.LowBound() + 1, 0);
}

// --- The type library ---

struct ParamCase {
  // A name left null is skipped in CheckInterface, while the type and flags are still compared.
  const char16_t* name;  // null: not checked (a retval whose name the contract leaves open)
  VARTYPE vt;  // the base type; pointers for everything but In
  // CheckInterface compares the kind, cast to USHORT, with wParamFlags, so ParamKind's values are
  // the PARAMFLAG bits.
  ParamKind kind;
};
struct MethodCase {
  const char16_t* name;
  DISPID dispid;
  // The vtable index; CheckInterface expects oVft to be slot times the pointer size.
  UINT slot;
  std::vector<ParamCase> params;
};
struct InterfaceCase {
  const char16_t* name;
  IID iid;
  const char16_t* parent;
  const char16_t* helpString;  // null: none
  // All vtable entries, the inherited ones included. For example, IAppServer's 14 are IUnknown's 3
  // and IDispatch's 4, followed by its own 7 at slots 7 to 13.
  UINT slots;
  std::vector<MethodCase> methods;
};

// Short names so that the tables below read as the IDL's attributes.
constexpr ParamKind In = ParamKind::In, Out = ParamKind::Out, InOut = ParamKind::InOut,
                    Retval = ParamKind::OutRetval;

// Checked with Origin::Imported, as the type that IPellServer's parent reference leads to.
const InterfaceCase kAppServer = {
    u"IAppServer", GuidLiteral("{1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}"), u"IDispatch", nullptr, 14,
    {
        {u"AS_ApplyUpdates", 20000000, 7,
         {{u"ProviderName", VT_BSTR, In}, {u"Delta", VT_VARIANT, In}, {u"MaxErrors", VT_I4, In},
          {u"ErrorCount", VT_I4, Out}, {u"OwnerData", VT_VARIANT, InOut}, {nullptr, VT_VARIANT, Retval}}},
        {u"AS_GetRecords", 20000001, 8,
         {{u"ProviderName", VT_BSTR, In}, {u"Count", VT_I4, In}, {u"RecsOut", VT_I4, Out},
          {u"Options", VT_I4, In}, {u"CommandText", VT_BSTR, In}, {u"Params", VT_VARIANT, InOut},
          {u"OwnerData", VT_VARIANT, InOut}, {nullptr, VT_VARIANT, Retval}}},
        {u"AS_DataRequest", 20000002, 9,
         {{u"ProviderName", VT_BSTR, In}, {u"Data", VT_VARIANT, In}, {nullptr, VT_VARIANT, Retval}}},
        {u"AS_GetProviderNames", 20000003, 10, {{nullptr, VT_VARIANT, Retval}}},
        {u"AS_GetParams", 20000004, 11,
         {{u"ProviderName", VT_BSTR, In}, {u"OwnerData", VT_VARIANT, InOut}, {nullptr, VT_VARIANT, Retval}}},
        {u"AS_RowRequest", 20000005, 12,
         {{u"ProviderName", VT_BSTR, In}, {u"Row", VT_VARIANT, In}, {u"RequestType", VT_I4, In},
          {u"OwnerData", VT_VARIANT, InOut}, {nullptr, VT_VARIANT, Retval}}},
        {u"AS_Execute", 20000006, 13,
         {{u"ProviderName", VT_BSTR, In}, {u"CommandText", VT_BSTR, In}, {u"Params", VT_VARIANT, InOut},
          {u"OwnerData", VT_VARIANT, InOut}}},
    }};

// Slots continue from the parent's count. IPellServer's Login takes slot 14 after IAppServer's 14
// slots; IDSObj's nine methods take 8 to 16 after IBase's 8. A dispid need be unique only within
// its interface, so 0x12d appears in three.
const InterfaceCase kPellsrvInterfaces[] = {
    {u"IPellServer", GuidLiteral("{34E676AA-7C8F-4508-88AF-336DEE961DE0}"), u"IAppServer",
     u"Dispatch interface for PellServer Object", 15,
     {{u"Login", 0x12d, 14,
       {{u"UserCode", VT_BSTR, In}, {u"Password", VT_BSTR, In}, {u"Ver", VT_BSTR, InOut},
        {u"Value", VT_VARIANT, Retval}}}}},
    {u"IBase", GuidLiteral("{7D7D9F6D-9F4A-4F17-96CE-EE2050237900}"), u"IDispatch", nullptr, 8,
     {{u"SetDBConnection", 0xc9, 7, {{u"Value", VT_I4, In}}}}},
    {u"IDSObj", GuidLiteral("{D03B555E-6E37-4085-9747-13FC0590609E}"), u"IBase", nullptr, 17,
     {
         {u"QryDS", 0x12d, 8, {}},
         {u"ExecDS", 0x12e, 9,
          {{u"SQL", VT_VARIANT, In}, {u"Params", VT_VARIANT, In}, {u"KeyFields", VT_VARIANT, In},
           {u"NoUpdateFields", VT_VARIANT, In}, {u"Value", VT_VARIANT, Retval}}},
         {u"Exec", 0x12f, 10, {{u"SQL", VT_VARIANT, In}, {u"Params", VT_VARIANT, In}, {u"Value", VT_I4, Retval}}},
         {u"Update", 0x131, 11, {{u"Delta", VT_VARIANT, In}, {u"Value", VT_I4, Retval}}},
         {u"TranStart", 0x132, 12, {}},
         {u"TranRollBack", 0x133, 13, {}},
         {u"TranCommit", 0x134, 14, {}},
         {u"Decode", 0x135, 15, {{u"Data", VT_VARIANT, In}, {u"Value", VT_VARIANT, Retval}}},
         {u"RefCount", 0x136, 16,
          {{u"TableName", VT_BSTR, In}, {u"FieldValue", VT_BSTR, In}, {u"ExceptTables", VT_BSTR, In},
           {u"Value", VT_I4, Retval}}},
     }},
    {u"IServer", GuidLiteral("{871BFD9F-044B-4A44-92D6-1A0C206C7880}"), u"IBase", nullptr, 11,
     {
         {u"DSObj", 0x12d, 8, {{u"Value", VT_VARIANT, Retval}}},
         {u"ChangePwd", 0x12f, 9,
          {{u"UserID", VT_BSTR, In}, {u"OldPwd", VT_BSTR, In}, {u"NewPwd", VT_BSTR, In},
           {u"Value", VT_BOOL, Retval}}},
         {u"OnlineQty", 0x130, 10, {{u"Value", VT_VARIANT, Retval}}},
     }},
};

// Copies the attributes and releases the library's block at once, so callers need no
// ReleaseTypeAttr. Only scalar fields of the copy are read.
TYPEATTR Attr(ITypeInfo* info) {
  TYPEATTR* a = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&a), S_OK);
  TYPEATTR copy = *a;
  info->ReleaseTypeAttr(a);
  return copy;
}

// MEMBERID_NIL asks for the type's own documentation rather than a member's.
std::u16string Name(ITypeInfo* info) {
  BStr name;
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr), S_OK);
  return std::u16string(name.View());
}

// A type without a help string yields an empty view, which matches u"" in the cases.
std::u16string HelpString(ITypeInfo* info) {
  BStr help;
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, help.Receive(), nullptr, nullptr), S_OK);
  return std::u16string(help.View());
}

// The type that implemented type 0 refers to: an interface's parent, a
// coclass's default interface.
ComPtr<ITypeInfo> Referenced(ITypeInfo* info) {
  // The index is resolved in two steps: first the reference handle of implemented type 0, then the
  // type info it names.
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> out;
  EXPECT_EQ(info->GetRefTypeOfImplType(0, &ref), S_OK);
  EXPECT_EQ(info->GetRefTypeInfo(ref, out.Receive()), S_OK);
  return out;
}

// Decides whether the version of an interface can be checked.
enum class Origin { ThisLibrary, Imported };

void CheckInterface(ITypeInfo* info, const InterfaceCase& c, Origin origin) {
  SCOPED_TRACE(Utf16ToUtf8(c.name));
  TYPEATTR a = Attr(info);
  EXPECT_EQ(Name(info), c.name);
  EXPECT_EQ(a.guid, c.iid);
  EXPECT_EQ(a.typekind, TKIND_INTERFACE);
  // Each interface must be dual, with exactly the flags that DualInterfaceFlags holds.
  EXPECT_EQ(a.wTypeFlags, DualInterfaceFlags);
  // An imported interface is described outside its own library, which
  // alone knows its version.
  if (origin == Origin::ThisLibrary) {
    EXPECT_EQ(a.wMajorVerNum, 1);
    EXPECT_EQ(a.wMinorVerNum, 0);
  }
  // For example, IDSObj's 17 slots give 136 bytes with 8-byte pointers.
  EXPECT_EQ(a.cbSizeVft, c.slots * sizeof(void*));
  EXPECT_EQ(a.cFuncs, c.methods.size());
  EXPECT_EQ(HelpString(info), c.helpString ? c.helpString : u"");
  ComPtr<ITypeInfo> parent = Referenced(info);
  ASSERT_TRUE(parent);
  EXPECT_EQ(Name(parent.get()), c.parent);

  for (UINT i = 0; i < c.methods.size(); ++i) {
    const MethodCase& m = c.methods[i];
    SCOPED_TRACE(Utf16ToUtf8(m.name));
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    EXPECT_EQ(fd->memid, m.dispid);
    // For example, ExecDS at slot 9 gives 72 with 8-byte pointers.
    EXPECT_EQ(fd->oVft, static_cast<SHORT>(m.slot * sizeof(void*)));
    EXPECT_EQ(fd->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(fd->invkind, INVOKE_FUNC);
    EXPECT_EQ(fd->callconv, CC_STDCALL);
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(fd->cParams, static_cast<SHORT>(m.params.size()));
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      SCOPED_TRACE(p);
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      // An In parameter has its type directly; Out, InOut and Retval parameters are a VT_PTR to
      // it.
      if (m.params[p].kind == In) {
        EXPECT_EQ(e.tdesc.vt, m.params[p].vt);
      } else {
        ASSERT_EQ(e.tdesc.vt, VT_PTR);
        EXPECT_EQ(e.tdesc.lptdesc->vt, m.params[p].vt);
      }
      EXPECT_EQ(e.paramdesc.wParamFlags, static_cast<USHORT>(m.params[p].kind));
    }
    info->ReleaseFuncDesc(fd);

    // GetNames gives the method's name and then one per parameter. The longest list, AS_GetRecords
    // with 8 parameters, needs 9 entries, so 10 is enough.
    BSTR names[10] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(m.dispid, names, 10, &count), S_OK);
    ASSERT_EQ(count, m.params.size() + 1);
    EXPECT_EQ(BStrView(names[0]), m.name);
    for (std::size_t p = 0; p < m.params.size(); ++p) {
      if (m.params[p].name) {
        EXPECT_EQ(BStrView(names[p + 1]), m.params[p].name) << p;
      }
    }
    for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);

    // Names lead to the same dispids, case ignored.
    std::u16string lower(m.name);
    // Lowers ASCII letters only; every method name in the cases is ASCII.
    for (char16_t& ch : lower)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    LPOLESTR lookup[] = {lower.data()};
    MEMBERID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(lookup, 1, &id), S_OK);
    EXPECT_EQ(id, m.dispid);
  }
  FUNCDESC* none = nullptr;
  // The method count is exact: index methods.size() is past the end and must give
  // TYPE_E_ELEMENTNOTFOUND.
  EXPECT_EQ(info->GetFuncDesc(static_cast<UINT>(c.methods.size()), &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(SurfaceObjectTest, TypeLibraryHoldsTheContract) {
  ComPtr<ITypeLib> lib;
  // The type library is read from the installed .so itself, not from a separate file.
  ASSERT_EQ(LoadTypeLib(Utf8ToUtf16(Install().Library()).c_str(), lib.Receive()), S_OK);

  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(GuidToString(attr->guid), LibText);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags, 0);
  lib->ReleaseTLibAttr(attr);
  BStr name, help, helpFile;
  ASSERT_EQ(lib->GetDocumentation(-1, name.Receive(), help.Receive(), nullptr, helpFile.Receive()), S_OK);
  EXPECT_EQ(name.View(), u"Pellsrv");
  EXPECT_EQ(help.View(), u"Pellsrv Library");
  EXPECT_EQ(helpFile.View(), u"");

  struct TypeCase {
    TYPEKIND kind;
    const char16_t* name;
    GUID guid;
    const char16_t* refers;  // parent or default interface
    const char16_t* helpString;
  };
  // The types come in library order, each interface followed by its coclass.
  const TypeCase types[] = {
      {TKIND_INTERFACE, u"IPellServer", IID_PellServerText, u"IAppServer", u"Dispatch interface for PellServer Object"},
      {TKIND_COCLASS, u"PellServer", GuidLiteral("{75342005-DAE6-4A19-8993-12E90E481FCD}"), u"IPellServer",
       u"PellServer Object"},
      {TKIND_INTERFACE, u"IBase", IID_BaseText, u"IDispatch", u""},
      {TKIND_COCLASS, u"Base", GuidLiteral("{8F3CC443-9043-4E92-B260-628835970D29}"), u"IBase", u""},
      {TKIND_INTERFACE, u"IDSObj", IID_DSObjText, u"IBase", u""},
      {TKIND_COCLASS, u"DSObj", GuidLiteral("{05D3A27D-B52B-4448-807E-5E2C62F4B463}"), u"IDSObj", u""},
      {TKIND_INTERFACE, u"IServer", IID_ServerText, u"IBase", u""},
      {TKIND_COCLASS, u"Server", GuidLiteral("{C4AD9483-0772-44A6-8475-A9B53D61DD9C}"), u"IServer", u""},
  };
  // An exact count, so that no extra type can hide after the eight checked.
  ASSERT_EQ(lib->GetTypeInfoCount(), std::size(types));
  for (UINT i = 0; i < std::size(types); ++i) {
    const TypeCase& t = types[i];
    SCOPED_TRACE(Utf16ToUtf8(t.name));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.Receive()), S_OK);
    TYPEATTR a = Attr(info.get());
    EXPECT_EQ(a.typekind, t.kind);
    EXPECT_EQ(Name(info.get()), t.name);
    EXPECT_EQ(a.guid, t.guid);
    // An interface implements its one parent and a coclass its one default interface, so
    // Referenced reads index 0 for both.
    EXPECT_EQ(a.cImplTypes, 1);
    EXPECT_EQ(HelpString(info.get()), t.helpString);
    EXPECT_EQ(Name(Referenced(info.get()).get()), t.refers);
    if (t.kind == TKIND_COCLASS) {
      // A coclass must carry TYPEFLAG_FCANCREATE and no other type flag, and its interface must be
      // marked as the default.
      EXPECT_EQ(a.wTypeFlags, TYPEFLAG_FCANCREATE);
      INT implFlags = 0;
      EXPECT_EQ(info->GetImplTypeFlags(0, &implFlags), S_OK);
      EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    }
  }

  for (const InterfaceCase& c : kPellsrvInterfaces) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(c.iid, info.Receive()), S_OK);
    CheckInterface(info.get(), c, Origin::ThisLibrary);
  }
  // IAppServer, as IPellServer's parent describes it.
  ComPtr<ITypeInfo> pellServer;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IPellServer::iid, pellServer.Receive()), S_OK);
  // IAppServer lives in another library, so it is reached through the reference from IPellServer
  // rather than by GUID in this one.
  ComPtr<ITypeInfo> appServer = Referenced(pellServer.get());
  ASSERT_TRUE(appServer);
  CheckInterface(appServer.get(), kAppServer, Origin::Imported);
}

}  // namespace
}  // namespace surface
