// The copy of the engine's character-set module in the engine's root.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/db/FbEngineFolder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Binary mode keeps NUL and high bytes as given, and truncation replaces whatever the path held
// before.
void Write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Slurps the whole file through its stream buffer, byte for byte, so it can be compared with the
// module's exact content.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat reports a symlink as itself rather than its target, and a missing path gives 0, so a link
// or an absent file never equals S_IFREG | 0644.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Each test gets a fresh temporary tree with "installed" holding the module and an empty "root";
// TearDown removes the whole tree.
class FbEngineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer, and the name
    // is read back from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "quarv-engine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    fs::create_directory(top_ / "installed");
    fs::create_directory(top_ / "root");
    // Bytes no text routine would keep: a NUL and a high byte among them.
    module_ = std::string("\x7f" "ELF\0module\xff", 12) + std::string(70000, 'm');
    Write(Installed(), module_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  fs::path Installed() const { return top_ / "installed" / "libfbintl.so"; }
  std::string Root() const { return (top_ / "root").string(); }
  fs::path Target() const { return top_ / "root" / "intl" / "libfbintl.so"; }
  // Returns a reason string, which the tests expect to be empty on success.
  std::string Copy() const { return fb_engine_folder::CopyIntlModule(Root(), Installed().string()); }

  fs::path top_;
  std::string module_;
};

TEST_F(FbEngineFolderTest, MissingModuleIsCopiedWithFixedModesWhateverTheUmask) {
  // Under umask 077 a plainly created file would lose its group and other bits, so 0644 and 0755
  // show the modes are set explicitly; the umask is restored before any ASSERT can return early.
  mode_t old = ::umask(077);
  std::string reason = Copy();
  ::umask(old);
  ASSERT_EQ(reason, "");
  EXPECT_EQ(Read(Target()), module_);
  EXPECT_EQ(ModeOf(Target()), S_IFREG | 0644);
  EXPECT_EQ(ModeOf(Target().parent_path()), S_IFDIR | 0755);
  // Nothing but the module is left in intl/.
  EXPECT_EQ(std::distance(fs::directory_iterator(Target().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(FbEngineFolderTest, CopyThatIsThereAlreadyIsLeftAlone) {
  ASSERT_EQ(Copy(), "");
  struct stat before {};
  ASSERT_EQ(::stat(Target().c_str(), &before), 0);
  ASSERT_EQ(Copy(), "");
  struct stat after {};
  ASSERT_EQ(::stat(Target().c_str(), &after), 0);
  // The same inode after the second call shows the existing copy was neither rewritten nor
  // replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// What an earlier setup may have left where the copy belongs.
struct Leftover {
  const char* name;
  void (*make)(const fs::path& target, const fs::path& installed);
};

// The link to the installed module matters most: writing through it would overwrite the source,
// which the check on Installed() below catches.
const Leftover kLeftovers[] = {
    {"OlderEngine", [](const fs::path& t, const fs::path&) { Write(t, "the module of an engine before an update"); }},
    {"LinkToTheInstalledModule", [](const fs::path& t, const fs::path& i) { fs::create_symlink(i, t); }},
    {"DanglingLink", [](const fs::path& t, const fs::path&) { fs::create_symlink("/nonexistent-quarv-module", t); }},
    {"EmptyFile", [](const fs::path& t, const fs::path&) { Write(t, ""); }},
};

class FbEngineFolderLeftoverTest : public FbEngineFolderTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(FbEngineFolderLeftoverTest, IsReplacedByAFileCopy) {
  fs::create_directory(Target().parent_path());
  GetParam().make(Target(), Installed());
  ASSERT_EQ(Copy(), "");
  EXPECT_EQ(ModeOf(Target()), S_IFREG | 0644);
  EXPECT_EQ(Read(Target()), module_);
  EXPECT_EQ(Read(Installed()), module_);
}

// The name generator gives each instance the leftover's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Leftovers, FbEngineFolderLeftoverTest, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

// The old bytes stay readable through the open stream only if the copy arrives as a new file
// rather than by truncating and rewriting the old one.
TEST_F(FbEngineFolderTest, ProcessWithTheOldCopyOpenKeepsItsBytes) {
  fs::create_directory(Target().parent_path());
  Write(Target(), "old module");
  std::ifstream old(Target(), std::ios::binary);
  ASSERT_EQ(Copy(), "");
  std::ostringstream text;
  text << old.rdbuf();
  EXPECT_EQ(text.str(), "old module");
  EXPECT_EQ(Read(Target()), module_);
}

// Three failures: a missing installed module, an "intl" path taken by a file, and a missing root;
// each message names the path involved, and nothing is created or changed.
TEST_F(FbEngineFolderTest, FailuresNameWhatFailedAndMakeNothing) {
  EXPECT_THAT(fb_engine_folder::CopyIntlModule(Root(), (top_ / "none.so").string()),
              HasSubstr("Cannot read " + (top_ / "none.so").string()));
  EXPECT_FALSE(fs::exists(Target().parent_path()));

  // intl is taken by a file.
  Write(Target().parent_path(), "not a folder");
  EXPECT_THAT(Copy(), HasSubstr("Cannot make " + Target().parent_path().string()));
  EXPECT_EQ(Read(Target().parent_path()), "not a folder");

  // The root itself is missing.
  EXPECT_THAT(fb_engine_folder::CopyIntlModule((top_ / "gone").string(), Installed().string()),
              HasSubstr("Cannot make " + (top_ / "gone" / "intl").string()));
}

}  // namespace
