// Apartments, activation failures before any server runs, the category
// manager and the path helpers.
#include <fstream>
#include <thread>

#include "platform/com/Activation.h"
#include "platform/com/ComponentCategories.h"
#include "platform/com/ModuleFile.h"
#include "platform/com/TypeDesc.h"
#include "platform/com/tests/ServerTestSupport.h"

namespace {

// A class that no registration names until a test writes keys for it.
constexpr CLSID UnknownClass = GuidLiteral("{5B0E3F8C-6D1A-4E2B-9C7D-8E9F0A1B2C3D}");
constexpr CATID CategoryA = GuidLiteral("{1B9A3E44-0C2D-4F5E-8A6B-7C8D9E0F1A2B}");
constexpr CATID CategoryB = GuidLiteral("{2C8B4F55-1D3E-4A6F-9B7C-8D9E0F1A2B3C}");

// Each successful entry, S_OK or S_FALSE, counts and needs its own CoUninitialize; asking for
// another model while inside one gives RPC_E_CHANGED_MODE and adds no entry.
TEST(ApartmentTest, CountsNestedEntriesPerThread) {
  EXPECT_EQ(CurrentApartment(), ApartmentKind::None);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CurrentApartment(), ApartmentKind::SingleThreaded);

  ApartmentKind other = ApartmentKind::SingleThreaded;
  // A new thread starts outside any apartment: the state belongs to each thread.
  std::thread([&] { other = CurrentApartment(); }).join();
  EXPECT_EQ(other, ApartmentKind::None);

  CoUninitialize();
  EXPECT_EQ(CurrentApartment(), ApartmentKind::SingleThreaded);  // one entry left
  CoUninitialize();
  EXPECT_EQ(CurrentApartment(), ApartmentKind::None);
  // With the count already at zero the extra call changes nothing, so the multithreaded entry that
  // follows returns S_OK.
  CoUninitialize();  // unbalanced: ignored
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CurrentApartment(), ApartmentKind::MultiThreaded);
  CoUninitialize();
}

TEST(ApartmentTest, ActivationWithoutApartmentFails) {
  // Relies on the earlier tests having left this thread with balanced entries.
  ASSERT_EQ(CurrentApartment(), ApartmentKind::None);
  // The out pointer starts non-null so the check shows that failure sets it to nullptr.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(CLSID_StdComponentCategoriesMgr, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
}

using ActivationTest = RegistryFixture;

// A ProgID resolves through the default value of its Clsid subkey.
TEST_F(ActivationTest, ProgIdLookUp) {
  const std::string good = GuidToString(UnknownClass);
  Reg().SetValue("Good.Class\\Clsid", "", good);
  Reg().SetValue("Bad.Class\\Clsid", "", "not a class identifier");
  Reg().CreateKey("Empty.Class");

  CLSID clsid = GUID_NULL;
  EXPECT_EQ(CLSIDFromProgID(u"Good.Class", &clsid), S_OK);
  EXPECT_EQ(clsid, UnknownClass);
  EXPECT_EQ(CLSIDFromProgID(u"good.class", &clsid), S_OK) << "key names ignore case";

  // In turn: no key, a value that is not a class identifier, a key without Clsid, an empty name,
  // and a name that reaches below the Clsid key.
  for (const char16_t* name : {u"Missing.Class", u"Bad.Class", u"Empty.Class", u"",
                               u"Good.Class\\Clsid"})
    EXPECT_EQ(CLSIDFromProgID(name, &clsid), CO_E_CLASSSTRING) << Utf8(name);

  // ClassIdFromName takes either a ProgID or a class identifier string and gives nullopt for
  // anything else.
  EXPECT_EQ(ClassIdFromName("Good.Class"), UnknownClass);
  EXPECT_EQ(ClassIdFromName(good), UnknownClass);
  EXPECT_EQ(ClassIdFromName("{not-a-guid}"), std::nullopt);
  EXPECT_EQ(ClassIdFromName("Missing.Class"), std::nullopt);
}

TEST_F(ActivationTest, UnregisteredClassIsReported) {
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(UnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_NE(Utf8(TakeThreadError().description).find(GuidToString(UnknownClass)),
            std::string::npos);

  // Registered, but not as an in-process server.
  Reg().SetValue("CLSID\\" + GuidToString(UnknownClass) + "\\LocalServer32", "", "/bin/true");
  // Only a LocalServer32 key exists, and both the in-process and local requests still report the
  // class as not registered.
  EXPECT_EQ(CoCreateInstance(UnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(UnknownClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  // A null out pointer is reported as E_POINTER, not as the class lookup failure.
  EXPECT_EQ(CoCreateInstance(UnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
}

// A registration whose library cannot serve: each case names the library
// and why in the thread's error information.
TEST_F(ActivationTest, BrokenServerLibraryIsNamed) {
  // Text written under a library's name, so loading it fails for a reason other than a missing
  // file.
  const std::string notElf = (Dir() / "not-a-library.so").string();
  std::ofstream(notElf) << "just text\n";
  struct Case {
    std::string path;
    HRESULT expected;
    std::string mentions;
  } cases[] = {
      {(Dir() / "gone.so").string(), CO_E_DLLNOTFOUND, "No such file"},
      {notElf, CO_E_ERRORINDLL, "not-a-library.so"},
      {QUARV_TEST_SERVER_NO_EXPORTS, CO_E_ERRORINDLL, "DllGetClassObject"},
  };
  // Every case rewrites the same InprocServer32 value, so only the current path is registered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Reg().SetValue("CLSID\\" + GuidToString(UnknownClass) + "\\InprocServer32", "", c.path);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(UnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              c.expected);
    EXPECT_EQ(object, nullptr);
    ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_NE(Utf8(error.description).find(c.path), std::string::npos) << Utf8(error.description);
    EXPECT_NE(Utf8(error.description).find(c.mentions), std::string::npos)
        << Utf8(error.description);
  }
}

// The description starts zeroed and at most size minus one characters are copied, so it always
// ends in a zero and longer names are cut short.
CATEGORYINFO Category(REFCATID catid, LCID lcid, std::u16string_view name) {
  CATEGORYINFO info{catid, lcid, {}};
  name.copy(info.szDescription, std::size(info.szDescription) - 1);
  return info;
}

TEST_F(ActivationTest, CategoryManagerWritesAndRemovesCategories) {
  ComPtr<ICatRegister> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, manager.ReceiveVoid()),
            S_OK);
  // CategoryA gets two locales; each is stored as a value named by the LCID in hex without a
  // prefix, so 0x409 becomes "409".
  CATEGORYINFO infos[] = {Category(CategoryA, 0x409, u"Application Servers"),
                          Category(CategoryA, 0x804, u"应用服务器"),
                          Category(CategoryB, 0x409, u"Other")};
  ASSERT_EQ(manager->RegisterCategories(3, infos), S_OK);
  const std::string keyA = "Component Categories\\" + GuidToString(CategoryA);
  EXPECT_EQ(Reg().GetValue(keyA, "409"), "Application Servers");
  EXPECT_EQ(Reg().GetValue(keyA, "804"), "应用服务器");

  const CLSID one = UnknownClass;
  const CLSID two = GuidLiteral("{3D7C5A66-2E4F-4B70-AC8D-9E0F1A2B3C4D}");
  CATID both[] = {CategoryA, CategoryB};
  ASSERT_EQ(manager->RegisterClassImplCategories(one, 2, both), S_OK);
  // Count 1 takes only both[0], so two implements CategoryA alone and requires CategoryB.
  ASSERT_EQ(manager->RegisterClassImplCategories(two, 1, both), S_OK);
  ASSERT_EQ(manager->RegisterClassReqCategories(two, 1, &both[1]), S_OK);
  const std::string implOne = "CLSID\\" + GuidToString(one) + "\\Implemented Categories";
  EXPECT_TRUE(Reg().KeyExists(implOne + "\\" + GuidToString(CategoryA)));
  EXPECT_TRUE(Reg().KeyExists("CLSID\\" + GuidToString(two) + "\\Required Categories\\" +
                              GuidToString(CategoryB)));

  // Only implemented categories count: two requires CategoryB but is not listed for it.
  EXPECT_EQ(ClassesOfCategory(CategoryA), (std::vector<CLSID>{one, two}));
  EXPECT_EQ(ClassesOfCategory(CategoryB), (std::vector<CLSID>{one})) << "required is not implemented";

  // One of two categories removed: the parent key stays; the last one takes it along.
  ASSERT_EQ(manager->UnRegisterClassImplCategories(one, 1, &both[0]), S_OK);
  EXPECT_TRUE(Reg().KeyExists(implOne));
  EXPECT_EQ(ClassesOfCategory(CategoryA), (std::vector<CLSID>{two}));
  ASSERT_EQ(manager->UnRegisterClassImplCategories(one, 1, &both[1]), S_OK);
  EXPECT_FALSE(Reg().KeyExists(implOne));
  EXPECT_TRUE(Reg().KeyExists("CLSID\\" + GuidToString(one))) << "the class key is not its to remove";
  // Removing what is not there is no error.
  EXPECT_EQ(manager->UnRegisterClassImplCategories(one, 1, &both[1]), S_OK);

  // Removing the category deletes its key with the descriptions under it.
  ASSERT_EQ(manager->UnRegisterCategories(1, &both[0]), S_OK);
  EXPECT_FALSE(Reg().KeyExists(keyA));
}

TEST_F(ActivationTest, CategoryManagerReportsRegistryFailure) {
  ComPtr<ICatRegister> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, manager.ReceiveVoid()),
            S_OK);
  // The registry's folder is a file: nothing can be written.
  const std::string blocker = (Dir() / "blocker").string();
  std::ofstream(blocker) << "x";
  // The registry path runs through a regular file, so no folder can be made and every write fails.
  setenv("QUARV_REGISTRY", (blocker + "/registry.reg").c_str(), 1);
  CATEGORYINFO info = Category(CategoryA, 0x409, u"x");
  EXPECT_EQ(manager->RegisterCategories(1, &info), REGDB_E_WRITEREGDB);
  EXPECT_TRUE(TakeThreadError().present);
  // The manager does not hand out its class factory through QueryInterface.
  EXPECT_EQ(manager.As<IClassFactory>(), nullptr);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_StdComponentCategoriesMgr, CLSCTX_INPROC_SERVER, nullptr,
                             IID_IClassFactory, factory.ReceiveVoid()),
            S_OK);
  int outer = 0;
  void* object = reinterpret_cast<void*>(1);
  // Any non-null outer object is refused with CLASS_E_NOAGGREGATION; the int only supplies an
  // address and is never used as an object.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&outer), IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}

// Paths become absolute with repeated slashes, "." and ".." removed and spaces kept; ".." at the
// root stays at "/", a relative name joins the working folder without a doubled slash when that
// folder is "/", and an empty path stays empty.
TEST(ModuleFileTest, LongPathForm) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Case {
    std::string given;
    std::string expected;
  } cases[] = {
      {"/srv/quarv/Pellsrv.so", "/srv/quarv/Pellsrv.so"},
      {"/srv//quarv/./lib/../Pellsrv.so", "/srv/quarv/Pellsrv.so"},
      {"/srv/My Server/Pellsrv.so", "/srv/My Server/Pellsrv.so"},
      {"/..", "/"},
      {"lib.so", (here == "/" ? "" : here) + "/lib.so"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LongPathForm(c.given), c.expected) << c.given;
}

// ModuleFileName gives the file of the module that holds the address: the runtime library for a
// function it exports, the test program for its own static.
TEST(ModuleFileTest, ModuleOfAnAddress) {
  // A function of the runtime library and one of the program itself.
  EXPECT_NE(ModuleFileName(reinterpret_cast<const void*>(&CoInitialize)).find("libquarvcom"),
            std::string::npos);
  static int inProgram = 0;
  std::string program = ModuleFileName(&inProgram);
  EXPECT_NE(program.find("com_activation_test"), std::string::npos) << program;
}

}  // namespace
