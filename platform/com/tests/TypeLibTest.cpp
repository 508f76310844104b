/*
 * Checks the type library carried by the test module against the C++ interface descriptions. It
 * covers the library's attributes and its four type entries, the chain from coclass to IUnknown
 * with each vtable size, and each function's dispid, slot offset and parameter types. It also
 * shows that those offsets reach the real methods of a live object. The library is loaded by
 * module path and through the registry. What RegisterTypeLib and UnRegisterTypeLib write is
 * compared with an exact dump of a registry file that each registration test keeps in its own
 * temporary directory.
 */
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "platform/com/DispatchCall.h"
#include "platform/com/Registry.h"
#include "platform/com/TypeLibRegistration.h"
#include "platform/com/tests/ObjectTestFixture.h"

namespace {

// The description agrees with the C++ interfaces by construction; these
// pin the slot arithmetic the vtable relies on.
static_assert(ITestBase::Desc().slotCount == 8);
static_assert(ITestBase::Desc().parent == &IDispatchDesc);
static_assert(ITestObj::Desc().parent == &ITestBase::Desc());
// ITestObj's first own method lands in slot 8, right after the eight slots inherited through
// ITestBase. Its total is therefore those 8 plus its nine own methods.
static_assert(ITestObj::Desc().SlotOf(0) == 8);
static_assert(ITestObj::Desc().slotCount == 8 + 9);

// Path of the module holding the test library, given to the build as a UTF-8 macro and converted
// once for LoadTypeLib and RegisterTypeLib.
const std::u16string kModulePath = Utf8ToUtf16(QUARV_TEST_TYPELIB_MODULE);

// Returns a copy of the attributes so callers need no release. The library's own block goes back
// through ReleaseTypeAttr before returning.
TYPEATTR Attr(ITypeInfo* info) {
  TYPEATTR* a = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&a), S_OK);
  TYPEATTR copy = *a;
  info->ReleaseTypeAttr(a);
  return copy;
}

// MEMBERID_NIL asks for the documentation of the type itself rather than of one member, and only
// the name is requested.
std::u16string TypeName(ITypeInfo* info) {
  BStr name;
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Receive(), nullptr, nullptr, nullptr), S_OK);
  return std::u16string(name.View());
}

using TypeLibTest = ObjectFixture;

TEST_F(TypeLibTest, LibraryAttributesAndTypes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, TestLib.libid);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->syskind, SYS_LINUX64);
  lib->ReleaseTLibAttr(attr);

  BStr name, help;
  // An index of -1 asks for the library's own name and help string rather than those of one type.
  ASSERT_EQ(lib->GetDocumentation(-1, name.Receive(), help.Receive(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.View(), u"QuarvTest");
  EXPECT_EQ(help.View(), u"QuarvTest Library");

  struct Case {
    TYPEKIND kind;
    std::u16string name;
    GUID guid;
    WORD flags;
  };
  // The order here is the library's index order: index i must give cases[i], and
  // GetContainingTypeLib must report that same i back.
  const Case cases[] = {
      {TKIND_INTERFACE, u"ITestObj", ITestObj::iid, DualInterfaceFlags},
      {TKIND_COCLASS, u"TestObj", TestObjClass.clsid, TYPEFLAG_FCANCREATE},
      {TKIND_INTERFACE, u"ITestBase", ITestBase::iid, DualInterfaceFlags},
      {TKIND_COCLASS, u"TestBase", TestBaseClass.clsid, TYPEFLAG_FCANCREATE},
  };
  ASSERT_EQ(lib->GetTypeInfoCount(), std::size(cases));
  for (UINT i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TYPEKIND kind{};
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, cases[i].kind);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfo(i, info.Receive()), S_OK);
    EXPECT_EQ(TypeName(info.get()), cases[i].name);
    TYPEATTR a = Attr(info.get());
    EXPECT_EQ(a.guid, cases[i].guid);
    EXPECT_EQ(a.typekind, cases[i].kind);
    EXPECT_EQ(a.wTypeFlags, cases[i].flags);
    ComPtr<ITypeInfo> byGuid;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(cases[i].guid, byGuid.Receive()), S_OK);
    EXPECT_EQ(TypeName(byGuid.get()), cases[i].name);
    ComPtr<ITypeLib> container;
    // Starts at 99 so that a call leaving the index unwritten cannot pass for index 0.
    UINT index = 99;
    ASSERT_EQ(info->GetContainingTypeLib(container.Receive(), &index), S_OK);
    // Identity check: the type info must hand back the very library object it came from, not an
    // equal new one.
    EXPECT_EQ(container.get(), lib.get());
    EXPECT_EQ(index, i);
  }
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, none.Receive()), TYPE_E_ELEMENTNOTFOUND);
  // Four entries give indexes 0 to 3, so 4 is one past the end.
  EXPECT_EQ(lib->GetTypeInfo(4, none.Receive()), TYPE_E_ELEMENTNOTFOUND);

  BOOL found = 0;
  // IsName reports through found and still returns S_OK when the name is absent.
  EXPECT_EQ(lib->IsName(const_cast<LPOLESTR>(u"echo"), 0, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(lib->IsName(const_cast<LPOLESTR>(u"Nope"), 0, &found), S_OK);
  EXPECT_FALSE(found);
}

TEST_F(TypeLibTest, CoclassRefersToItsDefaultInterfaceAndInterfacesToTheirParents) {
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(TestObjClass.clsid, coclass.Receive()), S_OK);
  // The coclass lists one implemented interface, its default one, so index 1 is out of range.
  EXPECT_EQ(Attr(coclass.get()).cImplTypes, 1);
  INT implFlags = 0;
  ASSERT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
  EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
  EXPECT_EQ(coclass->GetRefTypeOfImplType(1, &ref), TYPE_E_ELEMENTNOTFOUND);

  // TestObj -> ITestObj -> ITestBase -> IDispatch -> IUnknown.
  const std::pair<std::u16string, WORD> chain[] = {
      {u"ITestObj", 17}, {u"ITestBase", 8}, {u"IDispatch", 7}, {u"IUnknown", 3}};
  // Each step follows impl type 0, which for an interface is its parent. The vtable size is the
  // level's total slots times the pointer size, e.g. ITestBase's 8 slots give 64 bytes with 8-byte
  // pointers.
  ComPtr<ITypeInfo> current = coclass;
  for (const auto& [name, slots] : chain) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    ComPtr<ITypeInfo> next;
    ASSERT_EQ(current->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(current->GetRefTypeInfo(ref, next.Receive()), S_OK);
    EXPECT_EQ(TypeName(next.get()), name);
    EXPECT_EQ(Attr(next.get()).cbSizeVft, slots * sizeof(void*));
    current = next;
  }
  // IUnknown is the root, so it has no impl type to follow.
  EXPECT_EQ(current->GetRefTypeOfImplType(0, &ref), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeLibTest, FunctionDescriptionsGiveDispidsSlotsAndParameters) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestObj::iid, info.Receive()), S_OK);
  // Counts only ITestObj's nine own methods, not inherited ones, so indexes run 0 to 8 and 9 fails
  // at the end.
  ASSERT_EQ(Attr(info.get()).cFuncs, 9);

  struct Param {
    VARTYPE vt;  // VT_PTR entries point at `pointee`
    VARTYPE pointee;
    USHORT flags;
  };
  struct Case {
    UINT index;
    MEMBERID memid;
    std::vector<std::u16string> names;
    std::vector<Param> params;
  };
  // The cases pick indexes 0, 2, 4 and 8. Each names list gives the method first and then its
  // parameters, the retval parameter included, which is how GetNames reports them.
  const Case cases[] = {
      {0, 0x12d, {u"Add", u"A", u"B", u"Value"},
       {{VT_I4, 0, PARAMFLAG_FIN}, {VT_I4, 0, PARAMFLAG_FIN},
        {VT_PTR, VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
      {2, 0x12f, {u"Negate", u"Flag", u"Value"},
       {{VT_BOOL, 0, PARAMFLAG_FIN}, {VT_PTR, VT_BOOL, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL}}},
      {4, 0x131, {u"Twice", u"Text", u"Number", u"Old"},
       {{VT_PTR, VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT},
        {VT_PTR, VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT},
        {VT_PTR, VT_VARIANT, PARAMFLAG_FOUT}}},
      {8, 0x136, {u"Nothing"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.names[0]));
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(c.index, &fd), S_OK);
    EXPECT_EQ(fd->memid, c.memid);
    // Slot offset in bytes is the own index plus the 8 inherited slots, times the pointer size:
    // index 4 gives 12 * 8 = 96 with 8-byte pointers.
    EXPECT_EQ(fd->oVft, static_cast<SHORT>((8 + c.index) * sizeof(void*)));
    EXPECT_EQ(fd->invkind, INVOKE_FUNC);
    // Every method returns HRESULT, and the logical result appears as the retval parameter
    // instead.
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(fd->cParams, static_cast<SHORT>(c.params.size()));
    for (std::size_t p = 0; p < c.params.size(); ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      EXPECT_EQ(e.tdesc.vt, c.params[p].vt) << p;
      // lptdesc is meaningful only for a VT_PTR entry, so the pointee is checked just then.
      if (e.tdesc.vt == VT_PTR) {
        EXPECT_EQ(e.tdesc.lptdesc->vt, c.params[p].pointee) << p;
      }
      EXPECT_EQ(e.paramdesc.wParamFlags, c.params[p].flags) << p;
    }
    info->ReleaseFuncDesc(fd);

    // Eight slots exceed any case here. Each returned BSTR belongs to the caller and is freed once
    // copied.
    BSTR names[8] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(c.memid, names, 8, &count), S_OK);
    std::vector<std::u16string> got;
    for (UINT i = 0; i < count; ++i) {
      got.emplace_back(BStrView(names[i]));
      SysFreeString(names[i]);
    }
    EXPECT_EQ(got, c.names);
  }
  FUNCDESC* fd = nullptr;
  // Nine functions give indexes 0 to 8.
  EXPECT_EQ(info->GetFuncDesc(9, &fd), TYPE_E_ELEMENTNOTFOUND);
}

// A client that knows only the type information calls through the vtable
// slot it gives: the C++ declaration order must be that slot order.
TEST_F(TypeLibTest, VtableOffsetsReachTheDeclaredMethods) {
  ComPtr<ITestObj> obj = NewObject().As<ITestObj>();
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestObj::iid, info.Receive()), S_OK);
  FUNCDESC* fd = nullptr;
  ASSERT_EQ(info->GetFuncDesc(0, &fd), S_OK);  // Add
  // oVft is a byte offset into the vtable, and dividing by the pointer size turns it into an index
  // into the array of function pointers.
  const std::size_t slot = fd->oVft / sizeof(void*);
  info->ReleaseFuncDesc(fd);
  using AddFn = HRESULT (*)(ITestObj*, LONG, LONG, LONG*);
  // The first word of a COM object is its vtable pointer. The call passes the object as an
  // explicit first argument, as a client working only from type information would.
  void** vtable = *reinterpret_cast<void***>(obj.get());
  LONG sum = 0;
  // 19 + 23 is checked against 42 to show the slot reached Add and not a neighbouring method.
  EXPECT_EQ(reinterpret_cast<AddFn>(vtable[slot])(obj.get(), 19, 23, &sum), S_OK);
  EXPECT_EQ(sum, 42);

  ComPtr<ITypeInfo> base;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestBase::iid, base.Receive()), S_OK);
  // An offset from the base interface must also work on the derived object, since ITestObj's
  // vtable begins with ITestBase's slots.
  ASSERT_EQ(base->GetFuncDesc(0, &fd), S_OK);  // SetValue
  using SetFn = HRESULT (*)(ITestObj*, LONG);
  // fd is read here, before ReleaseFuncDesc frees it on the next line.
  EXPECT_EQ(reinterpret_cast<SetFn>(vtable[fd->oVft / sizeof(void*)])(obj.get(), 5), S_OK);
  base->ReleaseFuncDesc(fd);
  LONG value = 0;
  // Read back through the ordinary C++ call, so a value of 5 shows that the slot call reached
  // SetValue.
  obj->GetValue(&value);
  EXPECT_EQ(value, 5);
}

TEST_F(TypeLibTest, StandaloneInterfaceTypeInfoHasNoLibrary) {
  ComPtr<ITypeInfo> info;
  // Built straight from the C++ description with no library behind it, so it can name itself but
  // has no container to report.
  ASSERT_EQ(CreateInterfaceTypeInfo(&ITestBase::Desc(), info.Receive()), S_OK);
  EXPECT_EQ(TypeName(info.get()), u"ITestBase");
  ComPtr<ITypeLib> container;
  EXPECT_EQ(info->GetContainingTypeLib(container.Receive(), nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeLibLoadTest, LoadsTheLibraryOfAModule) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(kModulePath.c_str(), lib.Receive()), S_OK);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, TestLib.libid);
  lib->ReleaseTLibAttr(attr);

  // A type description keeps its library, and the module, alive.
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestObj::iid, info.Receive()), S_OK);
  // After the reset the type info is the only holder left, so the lookups below exercise exactly
  // that claim.
  lib.Reset();
  EXPECT_EQ(TypeName(info.get()), u"ITestObj");
  LPOLESTR name = const_cast<LPOLESTR>(u"Twice");
  MEMBERID id = 0;
  // Name-to-dispid lookup must give the same 0x131 that the function descriptions give for Twice.
  EXPECT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
  EXPECT_EQ(id, 0x131);
}

TEST(TypeLibLoadTest, RefusesFilesWithoutALibrary) {
  ComPtr<ITypeLib> lib;
  // A missing file and a loadable library without a description give the same error, and lib stays
  // null either way.
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/module.so", lib.Receive()), TYPE_E_CANTLOADLIBRARY);
  // The C library loads but carries no description.
  EXPECT_EQ(LoadTypeLib(u"libc.so.6", lib.Receive()), TYPE_E_CANTLOADLIBRARY);
  EXPECT_FALSE(lib);
}

// Every (key, value name) -> data under the root.
using RegistryDump = std::map<std::pair<std::string, std::string>, std::string>;

// Walks depth-first from the empty root key, so paths below it start without a leading backslash.
// Each value is stored under its full key path and value name, and a default value is stored under
// an empty name.
void DumpKey(const Registry& reg, const std::string& key, RegistryDump& out) {
  for (const auto& [name, data] : reg.Values(key)) out[{key, name}] = data;
  for (const std::string& sub : reg.SubKeys(key)) DumpKey(reg, key.empty() ? sub : key + "\\" + sub, out);
}

// Keys without values, which DumpKey cannot show.
std::vector<std::string> AllKeys(const Registry& reg, const std::string& key = "") {
  std::vector<std::string> out;
  for (const std::string& sub : reg.SubKeys(key)) {
    // Parents are pushed before their children, so an empty result means no key at all remains.
    std::string path = key.empty() ? sub : key + "\\" + sub;
    out.push_back(path);
    for (auto& k : AllKeys(reg, path)) out.push_back(k);
  }
  return out;
}

class TypeLibRegistrationTest : public ObjectFixture {
 protected:
  void SetUp() override {
    ObjectFixture::SetUp();
    // mkdtemp replaces the X's in place, so the buffer must be writable, and afterwards it holds
    // the directory's real name.
    char dir[] = "/tmp/quarv-typelib-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/registry.reg";
    // The registry functions under test find their file through this variable. The overwrite flag
    // is 1 so that a value already in the environment does not win.
    ASSERT_EQ(setenv("QUARV_REGISTRY", path_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("QUARV_REGISTRY");
    // Removes the whole directory whether or not a test ever created the file.
    std::filesystem::remove_all(dir_);
  }

  RegistryDump Dump() {
    RegistryDump d;
    // A new Registry over path_ on each call, reading whatever the functions under test have
    // written so far.
    DumpKey(Registry(path_), "", d);
    return d;
  }

  std::string dir_, path_;
};

// Key paths as RegisterTypeLib writes them, with braced upper-case GUIDs, so they compare as plain
// strings.
const std::string kLib = "TypeLib\\{015E9A85-CD5A-4932-80C9-D6C8761DBE66}";
const std::string kObjIf = "Interface\\{A3FC788E-DC5C-43A9-8A64-9867A6251830}";
const std::string kBaseIf = "Interface\\{0366AAEA-451D-4313-BB6D-99C70A92B18D}";
const std::string kLibId = "{015E9A85-CD5A-4932-80C9-D6C8761DBE66}";
const std::string kProxy = "{00020424-0000-0000-C000-000000000046}";

TEST_F(TypeLibRegistrationTest, RegisterWritesExactlyTheLibraryAndInterfaceKeys) {
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/opt/quarv/test.so", u"/opt/quarv"), S_OK);
  // The full expected contents, so any extra entry such as a coclass key fails the comparison. The
  // 0\linux64 key is the neutral locale under the platform the library reports.
  const RegistryDump expected = {
      {{kLib + "\\1.0", ""}, "QuarvTest Library"},
      {{kLib + "\\1.0\\FLAGS", ""}, "0"},
      {{kLib + "\\1.0\\HELPDIR", ""}, "/opt/quarv"},
      {{kLib + "\\1.0\\0\\linux64", ""}, "/opt/quarv/test.so"},
      {{kObjIf, ""}, "ITestObj"},
      {{kObjIf + "\\ProxyStubClsid", ""}, kProxy},
      {{kObjIf + "\\ProxyStubClsid32", ""}, kProxy},
      {{kObjIf + "\\TypeLib", ""}, kLibId},
      {{kObjIf + "\\TypeLib", "Version"}, "1.0"},
      {{kBaseIf, ""}, "ITestBase"},
      {{kBaseIf + "\\ProxyStubClsid", ""}, kProxy},
      {{kBaseIf + "\\ProxyStubClsid32", ""}, kProxy},
      {{kBaseIf + "\\TypeLib", ""}, kLibId},
      {{kBaseIf + "\\TypeLib", "Version"}, "1.0"},
  };
  EXPECT_EQ(Dump(), expected);
  // Registering again writes the same entries over the old ones.
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/opt/quarv/test.so", u"/opt/quarv"), S_OK);
  EXPECT_EQ(Dump(), expected);

  // Unregistering removes every key, including the parents it left empty, so AllKeys rather than
  // Dump checks it, because Dump cannot see keys without values.
  ASSERT_EQ(UnRegisterTypeLib(TestLib.libid, 1, 0, 0, SYS_LINUX64), S_OK);
  EXPECT_EQ(AllKeys(Registry(path_)), std::vector<std::string>{});
  // A second unregister finds nothing to remove and reports a registry error.
  EXPECT_EQ(UnRegisterTypeLib(TestLib.libid, 1, 0, 0, SYS_LINUX64), TYPE_E_REGISTRYACCESS);
}

TEST_F(TypeLibRegistrationTest, UnregisterLeavesOtherEntriesAlone) {
  Registry reg(path_);
  const std::string otherIf = "Interface\\{11111111-2222-3333-4444-555555555555}";
  // Entries belonging to others, which must come through both unregister calls unchanged.
  reg.SetValue(otherIf, "", "IOther");
  reg.SetValue(otherIf + "\\TypeLib", "", "{99999999-2222-3333-4444-555555555555}");
  reg.SetValue(otherIf + "\\TypeLib", "Version", "1.0");
  reg.SetValue("CLSID\\{82825E4D-8ADF-4B03-BB78-C6563293B78E}", "", "TestObj Object");
  // The same library also registered for another locale.
  reg.SetValue(kLib + "\\1.0\\409\\linux64", "", "/other/test.so");
  const RegistryDump before = Dump();

  // A null help directory is written as an empty HELPDIR value rather than left out.
  ASSERT_EQ(RegisterTypeLib(lib.get(), u"/opt/quarv/test.so", nullptr), S_OK);
  EXPECT_EQ(Dump().at({kLib + "\\1.0\\HELPDIR", ""}), "");
  ASSERT_EQ(UnRegisterTypeLib(TestLib.libid, 1, 0, 0, SYS_LINUX64), S_OK);
  // The other locale's registration keeps the version and its interfaces.
  RegistryDump after = Dump();
  EXPECT_EQ(after.count({kLib + "\\1.0\\0\\linux64", ""}), 0u);
  EXPECT_EQ(after.at({kLib + "\\1.0\\409\\linux64", ""}), "/other/test.so");
  EXPECT_EQ(after.at({kObjIf, ""}), "ITestObj");

  // Removing the last locale lets the version key and the interface keys go. What remains is
  // exactly the earlier contents minus the 409 entry that this test added.
  ASSERT_EQ(UnRegisterTypeLib(TestLib.libid, 1, 0, 0x409, SYS_LINUX64), S_OK);
  EXPECT_EQ(Dump(), [&] {
    RegistryDump d = before;
    d.erase({kLib + "\\1.0\\409\\linux64", ""});
    return d;
  }());
}

TEST_F(TypeLibRegistrationTest, LoadRegTypeLibFindsTheRegisteredModule) {
  ComPtr<ITypeLib> loaded;
  // Nothing is registered yet in this fresh registry file.
  EXPECT_EQ(LoadRegTypeLib(TestLib.libid, 1, 0, 0, loaded.Receive()), TYPE_E_LIBNOTREGISTERED);
  ASSERT_EQ(RegisterTypeLib(lib.get(), kModulePath.c_str(), nullptr), S_OK);
  // A locale without its own entry falls back to the neutral one.
  ASSERT_EQ(LoadRegTypeLib(TestLib.libid, 1, 0, 0x804, loaded.Receive()), S_OK);
  BStr name;
  ASSERT_EQ(loaded->GetDocumentation(-1, name.Receive(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(name.View(), u"QuarvTest");
  // Neither 2.0 nor 1.1 matches the registered 1.0, so both lookups fail.
  EXPECT_EQ(LoadRegTypeLib(TestLib.libid, 2, 0, 0, loaded.Receive()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(TestLib.libid, 1, 1, 0, loaded.Receive()), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
