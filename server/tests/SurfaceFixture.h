// What the tests of Pellsrv's COM surface share. They are clients of the
// built Pellsrv.so as any program on the machine would be: the library is
// copied into a folder of its own with DB/DB.FDB beside it, registered by
// quarvreg in a child process into a registry file of the test, and reached
// only through COM (or, for the export tests, through dlsym).
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Activation.h"
#include "platform/com/Apartment.h"
#include "platform/com/BStr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ErrorInfo.h"
#include "platform/com/Registry.h"
#include "platform/db/testing/TestDatabase.h"
#include "platform/text/CodePage.h"
#include "server/Pellsrv_TLB.h"
#include "server/tests/InvokeLogin.h"

namespace surface {

namespace fs = std::filesystem;
using login_test::InvokeLogin;
using login_test::Login;
using login_test::LoginReply;

inline const std::string BuiltLibrary = QUARV_PELLSRV;
inline const std::string RegTool = QUARV_REG_TOOL;
inline const std::string EngineConfig = QUARV_ENGINE_CONFIG;

inline const std::string ClassText = "{75342005-DAE6-4A19-8993-12E90E481FCD}";
inline const std::string ClassKey = "CLSID\\" + ClassText;
inline const std::string ProgId = "Pellsrv.PellServer";
inline const std::string CategoryText = "{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";
inline const std::string LibText = "{153351F8-88F4-4180-9AF0-66DD05C85908}";
// The interfaces' identifiers as the contract writes them, so that a wrong
// one in the declarations shows.
inline constexpr GUID IID_PellServerText = GuidLiteral("{34E676AA-7C8F-4508-88AF-336DEE961DE0}");
inline constexpr GUID IID_BaseText = GuidLiteral("{7D7D9F6D-9F4A-4F17-96CE-EE2050237900}");
inline constexpr GUID IID_DSObjText = GuidLiteral("{D03B555E-6E37-4085-9747-13FC0590609E}");
inline constexpr GUID IID_ServerText = GuidLiteral("{871BFD9F-044B-4A44-92D6-1A0C206C7880}");

// The demo user of every installation: group 1 has the login right (bit 0
// of the first purview byte).
inline constexpr const char16_t* DemoCode = u"demo";
inline constexpr const char16_t* DemoPassword = u"demo";
inline constexpr const char16_t* DemoUid = u"U001";
inline constexpr const char* DemoName = "演示用户";  // stored as code page 936

struct ProcessResult {
  int exitCode = -1;  // -1: ended by a signal
  std::string output;  // stdout and stderr together
};

struct ProcessLimits {
  // RLIMIT_FSIZE of the child: writes that would make a file longer fail
  // with EFBIG, even for root, which file modes do not stop.
  std::optional<rlim_t> fileSizeLimit;
};

// Runs `program` with `args`; the child is killed after 60 s, so no test can
// hang on it.
inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                ProcessLimits limits = {}) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    alarm(60);  // survives exec
    if (limits.fileSizeLimit) {
      signal(SIGXFSZ, SIG_IGN);  // an ignored signal stays ignored across exec
      rlimit limit{*limits.fileSizeLimit, *limits.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  ProcessResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

struct ThreadError {
  bool present = false;
  GUID guid = GUID_NULL;
  std::string source;  // UTF-8
  std::string description;
  std::string helpFile;
  DWORD helpContext = 0;
};

// Takes the calling thread's error information.
inline ThreadError TakeThreadError() {
  ThreadError e;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Receive()) != S_OK || !info) return e;
  e.present = true;
  info->GetGUID(&e.guid);
  BSTR text = nullptr;
  if (SUCCEEDED(info->GetSource(&text))) e.source = Utf16ToUtf8(BStrView(text));
  SysFreeString(std::exchange(text, nullptr));
  if (SUCCEEDED(info->GetDescription(&text))) e.description = Utf16ToUtf8(BStrView(text));
  SysFreeString(std::exchange(text, nullptr));
  if (SUCCEEDED(info->GetHelpFile(&text))) e.helpFile = Utf16ToUtf8(BStrView(text));
  SysFreeString(text);
  info->GetHelpContext(&e.helpContext);
  return e;
}

// Every key of the registry with its values, for comparing whole contents.
using RegistryDump = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
inline void DumpInto(const Registry& reg, const std::string& key, RegistryDump& out) {
  out[key] = reg.Values(key);
  for (const std::string& sub : reg.SubKeys(key)) DumpInto(reg, key.empty() ? sub : key + "\\" + sub, out);
}
inline RegistryDump Dump(const Registry& reg) {
  RegistryDump out;
  DumpInto(reg, "", out);
  return out;
}

// Whether the dynamic loader holds the file at `path`.
inline bool Loaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  return true;
}

// One installation of the library: a fresh folder holding a copy of the
// built Pellsrv.so and DB/DB.FDB (the system's tables, the demo user and a
// client table `goods`), and a registry file named by $QUARV_REGISTRY for
// this process and its children.
class PellsrvInstall {
 public:
  // `subfolder` (may hold a space) is where the library goes inside the
  // fresh folder; empty puts it at the top.
  explicit PellsrvInstall(const std::string& subfolder = {}) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarv-surface-XXXXXX";
    if (!mkdtemp(pattern.data())) throw Exception("Cannot make a temporary folder " + pattern);
    root_ = fs::canonical(pattern);
    folder_ = subfolder.empty() ? root_ : root_ / subfolder;
    fs::create_directories(folder_ / "DB");
    library_ = (folder_ / "Pellsrv.so").string();
    fs::copy_file(BuiltLibrary, library_);
    registry_ = (root_ / "registry.reg").string();
    setenv("QUARV_REGISTRY", registry_.c_str(), 1);

    TestDatabase db;
    db.ExecScript(
        "create table goods (id integer not null, name varchar(40), qty integer,"
        " constraint pk_goods primary key (id));"
        "insert into goods (id, name, qty) values (1, '" + Utf8ToAnsi("苹果") + "', 10);"
        "insert into goods (id, name, qty) values (2, 'pear', 20);"
        "insert into goods (id, name, qty) values (3, 'plum', 30);"
        "insert into bgrou (gid, gname, purview) values (1, 'demo', x'0100000000000000');"
        "insert into bgrou (gid, gname, purview) values (2, 'none', x'0200000000000000');"
        "insert into bempl (uid, code, pwd, name, gid, valid) values ('U001', 'demo', 'demo', '" +
        Utf8ToAnsi(DemoName) + "', 1, 1);"
        "insert into bempl (uid, code, pwd, name, gid, valid)"
        " values ('U002', 'nologin', 'nologin', 'nobody', 2, 1)");
    // Every attachment of the fixture is closed: the file is whole.
    fs::copy_file(db.Path(), folder_ / "DB" / "DB.FDB");
    fs::copy_file(EngineConfig, folder_ / "DB" / "firebird.conf");
  }
  PellsrvInstall(const PellsrvInstall&) = delete;
  PellsrvInstall& operator=(const PellsrvInstall&) = delete;
  ~PellsrvInstall() {
    unsetenv("QUARV_REGISTRY");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const std::string& Library() const { return library_; }
  const fs::path& Folder() const { return folder_; }
  const fs::path& Root() const { return root_; }
  const std::string& RegistryPath() const { return registry_; }
  Registry Reg() const { return Registry(registry_); }

  ProcessResult RunRegTool(const std::vector<std::string>& args, ProcessLimits limits = {}) const {
    std::vector<std::string> all = args;
    all.push_back(library_);
    return RunProcess(RegTool, all, limits);
  }

 private:
  fs::path root_;
  fs::path folder_;
  std::string library_;
  std::string registry_;
};

// An installation, registered, and an apartment on the test thread.
class SurfaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.emplace();
    ProcessResult r = install_->RunRegTool({});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    SetErrorInfo(0, nullptr);
  }
  void TearDown() override {
    SetErrorInfo(0, nullptr);
    CoFreeUnusedLibraries();
    CoUninitialize();
    install_.reset();
  }

  PellsrvInstall& Install() { return *install_; }

  // A new remote data module, created by ProgID as a client creates it.
  ComPtr<IPellServer> CreateModule() {
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"Pellsrv.PellServer", &clsid), S_OK);
    ComPtr<IPellServer> module;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IPellServer::iid,
                                  module.ReceiveVoid());
    EXPECT_EQ(hr, S_OK) << TakeThreadError().description;
    return module;
  }

 private:
  std::optional<PellsrvInstall> install_;
};

}  // namespace surface
