/*
 * Tests Registry, a key/value store kept in a text file. The tests cover storing, listing and
 * deleting values, keeping names and data byte for byte, matching ASCII case-insensitively, and
 * the 512-level depth limit. They also check refusal of bad paths and damaged files without
 * touching them, error messages for unwritable places, failed writes, and concurrent writers in
 * processes and threads. SetUp makes a fresh temporary folder for each test and TearDown removes
 * it. Separate Registry objects on one path see each other's writes, because nothing is cached.
 */
#include "platform/com/Registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Values = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// A two-level key path; names are separated by backslashes.
constexpr const char* kClsid = "CLSID\\{75342005-DAE6-4A19-8993-12E90E481FCD}";

// Binary mode lets tests compare exact file contents.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "registry-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "registry.reg";
  }
  void TearDown() override {
    std::error_code ignored;
    // Owner rights come back first because ReportsAnUnwritableLocation leaves a folder read-only
    // that remove_all could not empty; errors are ignored so teardown never fails a test.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  // Files in the folder besides the registry and its lock: leftovers of a
  // failed write.
  Strings Leftovers() const {
    Strings names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      // The lock file is expected to stay; anything else is a leftover.
      if (name != "registry.reg" && name != "registry.reg.lock") names.push_back(name);
    }
    return names;
  }

  // Fails when call returns normally and checks that the message contains part.
  void ExpectRegistryError(const std::function<void()>& call, const std::string& part) {
    try {
      call();
      ADD_FAILURE() << "no RegistryError, expected one holding " << part;
    } catch (const RegistryError& e) {
      EXPECT_NE(e.Message().find(part), std::string::npos) << e.Message();
    }
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(RegistryTest, StoresEnumeratesAndDeletesValues) {
  Registry reg(file_.string());
  // A missing file reads as an empty registry.
  EXPECT_FALSE(reg.KeyExists("CLSID"));
  EXPECT_TRUE(reg.SubKeys("").empty());

  // The empty value name is the key's default value, written as @ in the file.
  reg.SetValue(kClsid, "", "Pellsrv PellServer");
  reg.SetValue(std::string(kClsid) + "\\InprocServer32", "", "/opt/quarv/Pellsrv.so");
  reg.SetValue(std::string(kClsid) + "\\InprocServer32", "ThreadingModel", "Apartment");
  reg.SetValue(kClsid, "Sockets", "1");
  reg.SetValue(kClsid, "Web", "1");
  // Makes a key with no values, along with its parent Pellsrv.PellServer.
  reg.CreateKey("Pellsrv.PellServer\\Clsid");

  // Another object on the same file sees everything: nothing is cached.
  Registry again(file_.string());
  EXPECT_TRUE(again.KeyExists("CLSID"));
  EXPECT_TRUE(again.KeyExists("Pellsrv.PellServer\\Clsid"));
  // The empty path is the root, which exists even with no keys under it.
  EXPECT_TRUE(again.KeyExists(""));
  EXPECT_EQ(again.SubKeys(""), (Strings{"CLSID", "Pellsrv.PellServer"}));
  EXPECT_EQ(again.SubKeys("CLSID"), (Strings{"{75342005-DAE6-4A19-8993-12E90E481FCD}"}));
  EXPECT_EQ(again.Values(kClsid),
            (Values{{"", "Pellsrv PellServer"}, {"Sockets", "1"}, {"Web", "1"}}));
  EXPECT_EQ(again.GetValue(std::string(kClsid) + "\\InprocServer32", "ThreadingModel"),
            "Apartment");
  EXPECT_TRUE(again.Values("Pellsrv.PellServer\\Clsid").empty());
  EXPECT_EQ(again.GetValue(kClsid, "Missing"), std::nullopt);
  // A missing key reads as no value rather than an error.
  EXPECT_EQ(again.GetValue("CLSID\\{nothing}", ""), std::nullopt);
  EXPECT_TRUE(again.Values("CLSID\\{nothing}").empty());

  reg.SetValue(kClsid, "Sockets", "0");
  EXPECT_EQ(again.GetValue(kClsid, "Sockets"), "0");

  // true only when the value existed, so the second delete gives false.
  EXPECT_TRUE(reg.DeleteValue(kClsid, "Sockets"));
  EXPECT_FALSE(reg.DeleteValue(kClsid, "Sockets"));
  EXPECT_FALSE(reg.DeleteValue("CLSID\\{nothing}", "Web"));
  EXPECT_EQ(again.Values(kClsid), (Values{{"", "Pellsrv PellServer"}, {"Web", "1"}}));
  EXPECT_TRUE(reg.DeleteValue(kClsid, ""));
  EXPECT_EQ(again.GetValue(kClsid, ""), std::nullopt);

  // The file reads as the registry it holds.
  std::string text = ReadBytes(file_);
  // Each key is a [path] section with one line per value and @ for the default value.
  EXPECT_NE(text.find("\n[CLSID\\{75342005-DAE6-4A19-8993-12E90E481FCD}\\InprocServer32]\n"
                      "@=\"/opt/quarv/Pellsrv.so\"\n\"ThreadingModel\"=\"Apartment\"\n"),
            std::string::npos)
      << text;
}

TEST_F(RegistryTest, KeepsAnyBytesOfNamesAndData) {
  Registry reg(file_.string());
  // The pairs cover quotes and backslashes, line breaks, control bytes including NUL (the length 7
  // keeps the \0 and "end"), UTF-8, and text that looks like file syntax.
  const Values values = {
      {"quote\"back\\slash", "C:\\Program Files\\\"x\""},
      {"lines", "one\ntwo\r\n\tthree"},
      {"controls", std::string("\x01\x1F\x7F\0end", 7)},
      {"utf8 名称", "登录失败"},
      {"[not a key]", "=\"@\"="},
      {"\\x41", "\\n"},
  };
  for (const auto& [name, data] : values) reg.SetValue("Escapes\\]odd[", name, data);
  EXPECT_EQ(Registry(file_.string()).Values("Escapes\\]odd["), values);
  // The ] and [ inside a name stay part of the one sub key "]odd[".
  EXPECT_EQ(Registry(file_.string()).SubKeys("Escapes"), (Strings{"]odd["}));
  // One line per value whatever the data holds.
  std::string text = ReadBytes(file_);
  // Newline, carriage return and tab are written as the escapes \n, \r and \t.
  EXPECT_NE(text.find("\n\"lines\"=\"one\\ntwo\\r\\n\\tthree\"\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, RefusesToDeleteAKeyWithSubkeys) {
  Registry reg(file_.string());
  reg.SetValue(std::string(kClsid) + "\\InprocServer32", "ThreadingModel", "Apartment");
  reg.SetValue(kClsid, "AppID", "{x}");

  // The refused delete leaves the key and its values in place.
  EXPECT_EQ(reg.DeleteKey(kClsid), Registry::DeleteKeyResult::HasSubkeys);
  EXPECT_EQ(reg.GetValue(kClsid, "AppID"), "{x}");
  // A missing leaf and a missing chain both give NotFound rather than an error.
  EXPECT_EQ(reg.DeleteKey("CLSID\\{nothing}"), Registry::DeleteKeyResult::NotFound);
  EXPECT_EQ(reg.DeleteKey("Nothing\\At\\All"), Registry::DeleteKeyResult::NotFound);

  EXPECT_EQ(reg.DeleteKey(std::string(kClsid) + "\\InprocServer32"),
            Registry::DeleteKeyResult::Deleted);
  EXPECT_EQ(reg.DeleteKey(kClsid), Registry::DeleteKeyResult::Deleted);
  EXPECT_FALSE(reg.KeyExists(kClsid));
  EXPECT_TRUE(reg.KeyExists("CLSID"));
  EXPECT_TRUE(reg.SubKeys("CLSID").empty());

  // A key made again starts empty.
  reg.CreateKey(kClsid);
  EXPECT_TRUE(reg.Values(kClsid).empty());
}

TEST_F(RegistryTest, MatchesNamesIgnoringAsciiCaseAndKeepsTheFirstCase) {
  Registry reg(file_.string());
  reg.SetValue("CLSID\\{abc}\\InprocServer32", "ThreadingModel", "Apartment");
  // Differently cased names reach the same key and value; the value is updated while the first
  // spelling stays (see the lines below).
  reg.SetValue("clsid\\{ABC}\\inprocserver32", "THREADINGMODEL", "Both");
  reg.CreateKey("Clsid\\{Abc}");

  EXPECT_EQ(reg.SubKeys(""), (Strings{"CLSID"}));
  EXPECT_EQ(reg.SubKeys("cLsId"), (Strings{"{abc}"}));
  EXPECT_EQ(reg.Values("CLSID\\{abc}\\InprocServer32"), (Values{{"ThreadingModel", "Both"}}));
  EXPECT_EQ(reg.GetValue("CLSID\\{ABC}\\INPROCSERVER32", "threadingmodel"), "Both");
  EXPECT_TRUE(reg.DeleteValue("clsid\\{abc}\\InprocServer32", "threadingMODEL"));
  EXPECT_EQ(reg.DeleteKey("CLSID\\{ABC}\\INPROCSERVER32"), Registry::DeleteKeyResult::Deleted);

  // Only ASCII letters fold: these are two keys.
  reg.CreateKey("\xC3\x84");  // Ä
  reg.CreateKey("\xC3\xA4");  // ä
  // CLSID (still holding {abc}) plus the two one-letter keys make three.
  EXPECT_EQ(reg.SubKeys("").size(), 3u);
}

// "A\A\..." with `levels` names.
std::string DeepPath(size_t levels) {
  // DeepPath(3) is "A\A\A"; the reserve covers the two bytes added per level.
  std::string path = "A";
  path.reserve(levels * 2);
  for (size_t i = 1; i < levels; ++i) path += "\\A";
  return path;
}

TEST_F(RegistryTest, KeysGoDownToTheDepthLimit) {
  Registry reg(file_.string());
  // 512 levels is allowed; 513 is refused with a message naming both numbers.
  reg.SetValue(DeepPath(512), "v", "d");
  EXPECT_EQ(reg.GetValue(DeepPath(512), "v"), "d");
  ExpectRegistryError([&] { reg.CreateKey(DeepPath(513)); }, "a key path of 513 levels, more than 512");
  EXPECT_THROW(reg.SetValue(DeepPath(513), "v", "d"), RegistryError);
  // A lookup on a too-deep path throws instead of returning false.
  EXPECT_THROW(reg.KeyExists(DeepPath(100000)), RegistryError);
}

TEST_F(RegistryTest, RefusesBadKeyPaths) {
  Registry reg(file_.string());
  // The paths are empty, start with a separator, end with one, hold an empty middle name, hold a
  // newline, and hold DEL.
  for (const std::string bad : {"", "\\CLSID", "CLSID\\", "CLSID\\\\x", "a\nb", "a\x7F"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_THROW(reg.SetValue(bad, "v", "d"), RegistryError);
    EXPECT_THROW(reg.CreateKey(bad), RegistryError);
    EXPECT_THROW(reg.DeleteKey(bad), RegistryError);
    // The empty path is the root for KeyExists, so it is not refused there.
    if (!bad.empty()) {
      EXPECT_THROW(reg.KeyExists(bad), RegistryError);
    }
  }
  // None of the refused calls created the file.
  EXPECT_FALSE(fs::exists(file_));
}

// A header with version 1, a ; comment, blank lines, one section per key, @ for the default value
// and a closing END line.
const std::string kValidFile =
    "QUARV REGISTRY 1\n"
    "; a comment\n"
    "\n"
    "[CLSID]\n"
    "\n"
    "[CLSID\\{C}]\n"
    "@=\"Pellsrv \\\"PellServer\\\"\"\n"
    "\"Sockets\"=\"1\"\n"
    "\n"
    "END\n";

TEST_F(RegistryTest, ReadsAHandWrittenFile) {
  WriteBytes(file_, kValidFile);
  Registry reg(file_.string());
  EXPECT_EQ(reg.Values("CLSID\\{C}"), (Values{{"", "Pellsrv \"PellServer\""}, {"Sockets", "1"}}));
  // A section for a key may stand without its parents.
  WriteBytes(file_, "QUARV REGISTRY 1\n[A\\B\\C]\n\"x\"=\"\\x41\\x7a\"\nEND\n");
  EXPECT_EQ(reg.SubKeys("A"), (Strings{"B"}));
  // Each \x escape takes two hex digits: \x41\x7a gives "Az".
  EXPECT_EQ(reg.GetValue("A\\B\\C", "x"), "Az");
}

// Every call on a damaged file fails, naming the file, and leaves it as it was.
void ExpectRefusedAndUntouched(const fs::path& file, const std::string& bytes,
                               const std::function<void(const std::function<void()>&)>& expect) {
  WriteBytes(file, bytes);
  Registry reg(file.string());
  // Reads and writes are both refused, and afterwards the file is compared byte for byte.
  expect([&] { reg.KeyExists("CLSID"); });
  expect([&] { reg.SubKeys(""); });
  expect([&] { reg.SetValue("CLSID\\{D}", "x", "y"); });
  expect([&] { reg.DeleteKey("CLSID\\{C}"); });
  EXPECT_EQ(ReadBytes(file), bytes);
}

TEST_F(RegistryTest, RefusesEveryTruncationOfAFile) {
  auto expect = [&](const std::function<void()>& call) {
    ExpectRegistryError(call, file_.string() + " is damaged");
  };
  // Every prefix, including the empty file, lacks the END line, so each one must be refused even
  // though a missing file reads as empty.
  for (size_t length = 0; length < kValidFile.size(); ++length) {
    SCOPED_TRACE(testing::PrintToString(kValidFile.substr(0, length)));
    ExpectRefusedAndUntouched(file_, kValidFile.substr(0, length), expect);
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RegistryTest, RefusesDamagedFiles) {
  struct Case {
    std::string bytes;
    const char* reason;
  };
  const std::string head = "QUARV REGISTRY 1\n";
  const std::vector<Case> cases = {
      {"REGEDIT4\n[A]\nEND\n", "first line"},
      {"QUARV REGISTRY 2\n[A]\nEND\n", "version \"2\""},
      {head + "\"x\"=\"y\"\n[A]\nEND\n", "line 2: a value before the first key"},
      {head + "[A]\n\"x\"=\"\\q\"\nEND\n", "line 3: unknown escape"},
      {head + "[A]\n\"x\"=\"\\x4\"\nEND\n", "bad \\x escape"},
      {head + "[A]\n\"x\"=\"open\nEND\n", "unterminated string"},
      {head + "[A]\n\"x\"=\"y\" \nEND\n", "text after the value"},
      {head + "[A]\n\"x\"\"y\"\nEND\n", "'=' expected"},
      {head + "[A]\n\"x\"=\"a\tb\"\nEND\n", "control character"},
      {head + "[A]\nx=\"y\"\nEND\n", "bad line"},
      {head + "[A]\n\"\"=\"y\"\nEND\n", "empty value name"},
      {head + "[A]\n\"X\"=\"1\"\n\"x\"=\"2\"\nEND\n", "the value \"x\" appears twice"},
      {head + "[A]\n[B]\n[a]\nEND\n", "the key \"a\" appears twice"},
      {head + "[A\\\\B]\nEND\n", "bad key name"},
      {head + "[A\nEND\n", "bad key line"},
      {head + "[]\nEND\n", "bad key line"},
      {head + "[A]\nEND\n\n", "after the END line"},
      {head + "[A]\nEND\n[B]\nEND\n", "after the END line"},
      {head + "[A]\n", "no END line"},
      // Deep keys are refused before any is made: freeing a tree 3,000,000
      // levels deep used to overflow the stack.
      {head + "[" + DeepPath(513) + "]\nEND\n", "a key path of 513 levels, more than 512"},
      {head + "[" + DeepPath(3000000) + "]\nEND\n", "a key path of 3000000 levels, more than 512"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto expect = [&](const std::function<void()>& call) {
      ExpectRegistryError(call, file_.string() + " is damaged");
      ExpectRegistryError(call, c.reason);
    };
    ExpectRefusedAndUntouched(file_, c.bytes, expect);
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RegistryTest, ReportsAnUnwritableLocation) {
  // A folder that is a file: mkdir and open both fail, whoever runs this.
  fs::path blocker = dir_ / "blocker";
  WriteBytes(blocker, "not a folder");
  std::string below = (blocker / "quarv" / "registry.reg").string();
  ExpectRegistryError([&] { Registry(below).SetValue("A", "x", "y"); }, below);
  // The message carries the system's text for the failed call as well as the path.
  ExpectRegistryError([&] { Registry(below).SetValue("A", "x", "y"); }, "Not a directory");
  ExpectRegistryError([&] { Registry(below).KeyExists("A"); }, "Not a directory");

  fs::path folder = dir_ / "a folder";
  fs::create_directory(folder);
  std::string isFolder = folder.string();
  // A path that names a folder fails even for a read.
  ExpectRegistryError([&] { Registry(isFolder).KeyExists("A"); }, isFolder);

  if (::geteuid() != 0) {  // root writes through permission bits
    fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    std::string inLocked = (locked / "registry.reg").string();
    Registry(inLocked).KeyExists("A");  // reading needs no rights to write
    // Removes write permission, so a write cannot create the file in this folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    ExpectRegistryError([&] { Registry(inLocked).SetValue("A", "x", "y"); }, inLocked);
    ExpectRegistryError([&] { Registry(inLocked).SetValue("A", "x", "y"); }, "Permission denied");
  }
}

TEST_F(RegistryTest, MakesItsFolderOnlyWhenWriting) {
  fs::path nested = dir_ / "var" / "lib" / "quarv" / "registry.reg";
  Registry reg(nested.string());
  // A read of a missing path neither throws nor makes any folder.
  EXPECT_FALSE(reg.KeyExists("CLSID"));
  EXPECT_TRUE(reg.SubKeys("").empty());
  EXPECT_FALSE(fs::exists(dir_ / "var"));
  reg.SetValue("CLSID", "", "x");
  EXPECT_EQ(Registry(nested.string()).GetValue("clsid", ""), "x");
}

// Runs `body` in a child process and returns its exit status; a child that
// has not ended after a minute is killed, so this cannot hang.
pid_t RunChild(const std::function<int()>& body) {
  // The child's exit code is body's result, or 98 when it throws; _exit skips the exit handlers
  // inherited from the test process.
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    ::_exit(code);
  }
  return pid;
}

// Polls every 10 ms for up to 120 seconds; gives -1 when the child had to be killed and -2 when it
// ended by a signal.
int WaitChild(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(RegistryTest, AFailedWriteLeavesTheOldFile) {
  Registry reg(file_.string());
  reg.SetValue(kClsid, "", "old");
  const std::string before = ReadBytes(file_);

  // A file size limit makes the write fail part way, as a full disk does.
  pid_t child = RunChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    // The limit is only 64 bytes more than the current file, so writing a 100000-byte value fails
    // part way with EFBIG.
    limit.rlim_cur = limit.rlim_max = before.size() + 64;
    // Each distinct exit code shows the parent which check failed.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    try {
      reg.SetValue(kClsid, "Big", std::string(100000, 'x'));
    } catch (const RegistryError& e) {
      std::string message = e.Message();
      if (message.find(file_.string()) == std::string::npos) return 3;
      if (message.find(std::strerror(EFBIG)) == std::string::npos) return 4;
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(WaitChild(child), 0);
  // The old file must be intact, with no temporary file left, and the parent's Registry still
  // reads the old value.
  EXPECT_EQ(ReadBytes(file_), before);
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(reg.Values(kClsid), (Values{{"", "old"}}));
}

std::string KeyName(int writer, int n) {
  // KeyName(1, 7) gives "CLSID\{1-7}".
  return "CLSID\\{" + std::to_string(writer) + "-" + std::to_string(n) + "}";
}

void ExpectAllKeys(const Registry& reg, int writers, int keysEach) {
  std::set<std::string> subkeys;
  for (const auto& name : reg.SubKeys("CLSID")) subkeys.insert(name);
  // The set counts each name once, so the total reaches writers * keysEach only when no key is
  // lost or doubled.
  EXPECT_EQ(subkeys.size(), static_cast<size_t>(writers * keysEach));
  for (int w = 0; w < writers; ++w) {
    for (int n = 0; n < keysEach; ++n) {
      std::string key = KeyName(w, n);
      ASSERT_EQ(reg.GetValue(key + "\\InprocServer32", "ThreadingModel"), std::to_string(n)) << key;
    }
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNoKey) {
  constexpr int kKeysEach = 300;
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    // Each of the two processes writes 300 keys into the same file; if any writer's update were
    // lost, ExpectAllKeys would find keys missing.
    children.push_back(RunChild([&, w] {
      Registry reg(file_.string());
      for (int n = 0; n < kKeysEach; ++n) {
        reg.SetValue(KeyName(w, n) + "\\InprocServer32", "ThreadingModel", std::to_string(n));
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(WaitChild(child), 0);
  ExpectAllKeys(Registry(file_.string()), 2, kKeysEach);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 40;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int w = 0; w < kThreads; ++w) {
    // Each thread has its own Registry object, and counts its failures instead of asserting inside
    // the thread.
    threads.emplace_back([&, w] {
      Registry reg(file_.string());
      for (int n = 0; n < kKeysEach; ++n) {
        try {
          reg.SetValue(KeyName(w, n) + "\\InprocServer32", "ThreadingModel", std::to_string(n));
          // Reads between the writes, so each thread's reads overlap the other threads' writes.
          reg.SubKeys("CLSID");
        } catch (const RegistryError&) {
          ++failures[w];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  ExpectAllKeys(Registry(file_.string()), kThreads, kKeysEach);
}

TEST(RegistryPath, ComesFromTheEnvironmentAtEachCall) {
  const char* saved = std::getenv("QUARV_REGISTRY");
  // The current value is saved so the test can put the environment back as it found it.
  std::string savedValue = saved ? saved : "";
  ::setenv("QUARV_REGISTRY", "/tmp/elsewhere.reg", 1);
  EXPECT_EQ(Registry::DefaultPath(), "/tmp/elsewhere.reg");
  EXPECT_EQ(Registry().Path(), "/tmp/elsewhere.reg");
  ::setenv("QUARV_REGISTRY", "", 1);
  // An empty value counts as unset and gives the default path.
  EXPECT_EQ(Registry::DefaultPath(), "/var/lib/quarv/registry.reg");
  ::unsetenv("QUARV_REGISTRY");
  EXPECT_EQ(Registry::DefaultPath(), "/var/lib/quarv/registry.reg");
  if (saved) ::setenv("QUARV_REGISTRY", savedValue.c_str(), 1);
}

}  // namespace
