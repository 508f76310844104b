// Registration of the built Pellsrv.so by quarvreg, run as a real process:
// the exact entries, registering twice, unregistering, a registry that
// cannot be written, a folder with a space, and the version values.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>

#include "platform/com/TypeLib.h"
#include "platform/com/OleVariant.h"
#include "platform/com/TypeLibRegistration.h"
#include "server/tests/SurfaceFixture.h"

namespace surface {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Each test runs with COM initialized on its own thread, and TearDown frees unused in-process
// libraries before uninitializing COM, so any library a test loaded is unloaded while COM is still
// up.
class SurfaceRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requires exactly S_OK, not S_FALSE, so COM must not already be initialized on this thread
    // when a test starts.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Clears any error object left on the thread, so a later TakeThreadError reports only what
    // this test raised.
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

// Turns the subkey list into a set, so comparisons ignore the order SubKeys returns; an empty key
// lists the root's top-level keys.
std::set<std::string> SubKeySet(const Registry& reg, const std::string& key) {
  std::vector<std::string> subs = reg.SubKeys(key);
  return {subs.begin(), subs.end()};
}

TEST_F(SurfaceRegistrationTest, RegistrationWritesTheEntriesOfTheModule) {
  PellsrvInstall install;
  // No arguments means registering; exit code 0 together with "DllRegisterServer" in the output
  // shows the module's registration entry point ran.
  ProcessResult r = install.RunRegTool({});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("DllRegisterServer"), std::string::npos) << r.output;

  Registry reg = install.Reg();
  const std::string path = install.Library();
  // The InprocServer32 and win32 values are compared with this exact string, so it must already be
  // the canonical absolute path.
  ASSERT_EQ(path, fs::canonical(path).string()) << "the long form: absolute, as the file system names it";
  const std::string category = "Component Categories\\" + CategoryText;
  const std::string implemented = ClassKey + "\\Implemented Categories";

  struct Case {
    std::string key;
    Values values;  // exactly these, in the order they were made
  };
  // Each entry pins the value names, their data and their order, because Values compares as a
  // vector: an extra, missing or reordered value fails.
  const Case cases[] = {
      {ClassKey, {{"", "PellServer Object"}, {"AppID", ClassText}, {"Sockets", "1"}, {"Web", "1"}}},
      {ClassKey + "\\InprocServer32", {{"", path}, {"ThreadingModel", "Apartment"}}},
      {ProgId, {{"", "PellServer Object"}}},
      {ProgId + "\\Clsid", {{"", ClassText}}},
      {ClassKey + "\\ProgID", {{"", ProgId}}},
      {ClassKey + "\\Version", {{"", "1.0"}}},
      {ClassKey + "\\TypeLib", {{"", LibText}}},
      {category, {{"409", "Borland DataSnap Application Servers"}}},
      {"AppID\\" + ClassText, {{"", "PellServer Object"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(reg.Values(c.key), c.values) << c.key;
  // The category mark key must exist even if it holds no values; any values it does hold must
  // carry empty data.
  ASSERT_TRUE(reg.KeyExists(implemented + "\\" + CategoryText));
  for (const auto& [name, data] : reg.Values(implemented + "\\" + CategoryText))
    EXPECT_EQ(data, "") << "the category mark holds no text: " << name;

  // A set comparison, so the class key must have exactly these five subkeys and no others.
  EXPECT_EQ(SubKeySet(reg, ClassKey),
            (std::set<std::string>{"InprocServer32", "ProgID", "Version", "TypeLib", "Implemented Categories"}));
  EXPECT_EQ(SubKeySet(reg, "CLSID"), std::set<std::string>{ClassText})
      << "Server, DSObj and Base are never registered";
  // The root must hold exactly these six keys, which shows registration writes nowhere else in the
  // registry.
  EXPECT_EQ(SubKeySet(reg, ""), (std::set<std::string>{"CLSID", ProgId, "Component Categories", "AppID",
                                                        "TypeLib", "Interface"}));

  // The type library, with the library's path and its folder.
  const std::string version = "TypeLib\\" + LibText + "\\1.0";
  EXPECT_EQ(reg.GetValue(version, ""), "Pellsrv Library");
  EXPECT_EQ(reg.GetValue(version + "\\0\\win32", ""), path);
  EXPECT_EQ(reg.GetValue(version + "\\HELPDIR", ""), install.Folder().string());
  EXPECT_EQ(reg.GetValue(version + "\\FLAGS", ""), "0");
  std::set<std::string> interfaces;
  // The set built here must equal Interface's subkeys exactly, so these four interfaces, each
  // pointing back to LibText, are the only ones registered.
  for (const IID& iid : {IID_PellServerText, IID_BaseText, IID_DSObjText, IID_ServerText}) {
    interfaces.insert(GuidToString(iid));
    EXPECT_EQ(reg.GetValue("Interface\\" + GuidToString(iid) + "\\TypeLib", ""), LibText);
  }
  EXPECT_EQ(SubKeySet(reg, "Interface"), interfaces) << "IAppServer belongs to the data-broker library";
  ComPtr<ITypeLib> registered;
  // Loads version 1.0 with LCID 0 through the entries just written, which shows the type library
  // is reachable from the registry.
  EXPECT_EQ(LoadRegTypeLib(*GuidFromString(LibText), 1, 0, 0, registered.Receive()), S_OK);
  // Releases the type library before TearDown frees unused libraries.
  registered.Reset();

  // Registering again writes the same entries over the old ones.
  RegistryDump once = Dump(reg);
  ASSERT_EQ(install.RunRegTool({}).exitCode, 0);
  EXPECT_EQ(Dump(reg), once);
}

TEST_F(SurfaceRegistrationTest, UnregistrationLeavesOnlyTheCategory) {
  PellsrvInstall install;
  Registry reg = install.Reg();
  // An unrelated key written before registering; unregistering must leave it as it is.
  reg.SetValue("Unrelated\\Key", "", "stays");
  RegistryDump before = Dump(reg);
  ASSERT_EQ(install.RunRegTool({}).exitCode, 0);
  const std::string category = "Component Categories\\" + CategoryText;
  // The category values are captured while registered, because unregistering must keep them
  // unchanged.
  Values categoryValues = reg.Values(category);

  ProcessResult r = install.RunRegTool({"-u"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  RegistryDump after = Dump(reg);
  // The category survives unregistering with its values intact; it and its parent are then
  // dropped, since neither existed before.
  ASSERT_TRUE(after.count(category));
  EXPECT_EQ(after[category], categoryValues);
  after.erase(category);
  after.erase("Component Categories");
  // Parents emptied by the removal ("CLSID", "AppID") may stay.
  for (auto it = after.begin(); it != after.end();)
    it = !before.count(it->first) && it->second.empty() && reg.SubKeys(it->first).empty() ? after.erase(it)
                                                                                          : std::next(it);
  // After the loop has dropped keys that are new, hold no values and have no subkeys, what remains
  // must match the state before registering.
  EXPECT_EQ(after, before);

  ComPtr<ITypeLib> registered;
  // Once the type library entries are gone, LoadRegTypeLib reports it as not registered.
  EXPECT_EQ(LoadRegTypeLib(*GuidFromString(LibText), 1, 0, 0, registered.Receive()), TYPE_E_LIBNOTREGISTERED);
  CLSID clsid = GUID_NULL;
  // The ProgID no longer resolves to a class.
  EXPECT_EQ(CLSIDFromProgID(u"Pellsrv.PellServer", &clsid), CO_E_CLASSSTRING);
  ComPtr<IUnknown> module;
  // The class can no longer be created in process.
  EXPECT_EQ(CoCreateInstance(CLASS_PellServer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, module.ReceiveVoid()),
            REGDB_E_CLASSNOTREG);

  // Unregistering what is not registered is no failure.
  EXPECT_EQ(install.RunRegTool({"-u"}).exitCode, 0);
}

TEST_F(SurfaceRegistrationTest, AFailedWriteStopsRegistrationAndKeepsWhatWasWritten) {
  PellsrvInstall install;
  Registry reg = install.Reg();
  reg.SetValue("Unrelated\\Key", "", "stays");
  // The file size measured before registering; used as the limit, it lets no registration write
  // land in the file.
  const RegistryDump initial = Dump(reg);
  const auto initialSize = static_cast<rlim_t>(fs::file_size(install.RegistryPath()));
  ASSERT_EQ(install.RunRegTool({}).exitCode, 0);
  const RegistryDump full = Dump(reg);
  // The size after a complete registration; one byte less lets every write through except the
  // last.
  const auto fullSize = static_cast<rlim_t>(fs::file_size(install.RegistryPath()));

  // The last step of a registration writes "Web": one byte short of the
  // whole file, everything before it stays written.
  RegistryDump allButWeb = full;
  Values& classValues = allButWeb[ClassKey];
  // std::erase removes every matching pair, so this leaves the full registration minus only the
  // Web value.
  std::erase(classValues, std::pair<std::string, std::string>("Web", "1"));

  struct Case {
    const char* name;
    rlim_t limit;
    const RegistryDump* expected;
  };
  const Case cases[] = {
      {"no write succeeds", initialSize, &initial},
      {"the last write fails", fullSize - 1, &allButWeb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Deletes the file and rewrites the unrelated key, so each case starts from the same initial
    // registry.
    fs::remove(install.RegistryPath());
    reg.SetValue("Unrelated\\Key", "", "stays");
    ASSERT_EQ(Dump(reg), initial);
    // Runs the tool under a process limit of c.limit; the writes that fit stay in the file, and
    // the first one that does not fails the run.
    ProcessResult r = install.RunRegTool({}, ProcessLimits{c.limit});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("0x80004005"), std::string::npos) << "E_FAIL: " << r.output;
    // A failed write does not roll back earlier ones: the registry holds exactly what was written
    // before the failure.
    EXPECT_EQ(Dump(reg), *c.expected);
  }
}

// A damaged registry is reported in the runtime's words, whatever the step,
// and the file stays as it was.
TEST_F(SurfaceRegistrationTest, ADamagedRegistryIsReportedInTheRuntimesWords) {
  PellsrvInstall install;
  const std::string damaged = "QUARV REGISTRY 1\n[CLSID]\n";  // no END line
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-u"}}) {
    SCOPED_TRACE(args.empty() ? "register" : "unregister");
    {
      // The file is rewritten before each run, and the inner scope closes the stream so the bytes
      // are on disk before the tool starts.
      std::ofstream out(install.RegistryPath(), std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    ProcessResult r = install.RunRegTool(args);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // The message must contain the registry path and the runtime's full wording, including the
    // line number.
    EXPECT_NE(r.output.find("Cannot read the registry: The registry file " + install.RegistryPath() +
                            " is damaged (line 2: no END line (the file is truncated))"),
              std::string::npos)
        << r.output;
    std::ifstream in(install.RegistryPath(), std::ios::binary);
    // The file is read back byte for byte: neither registering nor unregistering rewrote it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  }
}

// Linux has no short path names: a folder with a space is registered as it is.
TEST_F(SurfaceRegistrationTest, AFolderWithASpaceIsRegisteredAsItIs) {
  // Installs under a folder whose name contains a space.
  PellsrvInstall install("Program Files/Quarv");
  ASSERT_EQ(install.RunRegTool({}).exitCode, 0);
  // The stored path equals Library() exactly, with the space kept and no quoting added.
  EXPECT_EQ(install.Reg().GetValue(ClassKey + "\\InprocServer32", ""), install.Library());
  EXPECT_NE(install.Library().find("Program Files/Quarv/Pellsrv.so"), std::string::npos);

  // Creating the object through the registered path shows the library loads from the folder with
  // the space.
  ComPtr<IPellServer> module;
  ASSERT_EQ(CoCreateInstance(CLASS_PellServer, nullptr, CLSCTX_INPROC_SERVER, IPellServer::iid,
                             module.ReceiveVoid()),
            S_OK)
      << TakeThreadError().description;
  // The database beside the library is found there too.
  BStr code(DemoCode), password(DemoPassword), ver;
  OleVariant server;
  // Login with the demo credentials succeeds only if the database next to the library is found.
  EXPECT_EQ(module->Login(code.get(), password.get(), ver.Receive(), server.Receive()), S_OK)
      << TakeThreadError().description;
  EXPECT_EQ(server.Type(), VT_DISPATCH);
}

TEST_F(SurfaceRegistrationTest, VersionValuesArePrinted) {
  PellsrvInstall install;
  ProcessResult r = install.RunRegTool({"-v"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  // Each line must appear verbatim, including the padding after the label and the trailing
  // newline; the empty strings still keep their space after the colon.
  for (const char* line : {"  file version:    1.1.1.0\n", "  product version: 1.1.1.0\n",
                           "  language:        0x0804\n", "  code page:       936\n", "  FileVersion: 1.1.1.0\n",
                           "  ProductVersion: 1.0.0.0\n", "  CompanyName: \n", "  FileDescription: \n",
                           "  ProductName: \n"}) {
    EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
  }
  // Printing the version must not create the registry file.
  EXPECT_FALSE(fs::exists(install.RegistryPath())) << "printing the version registers nothing";
}

}  // namespace
}  // namespace surface
