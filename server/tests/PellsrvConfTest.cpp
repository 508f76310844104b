// Pellsrv.conf: the forms a line may take, and the files that are not read
// or whose secrets are not taken.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/OperatorLog.h"
#include "server/PellsrvConf.h"

namespace {

namespace fs = std::filesystem;

// From the cases: the key is matched whole and in any case, and blanks and tabs around the key and
// the value are trimmed. The value runs to the end of the line, keeping inner blanks, '=' and
// quotes. CRLF and a byte order mark are handled, and the first line of a key wins. Lines starting
// with # or ; are comments. "Password =" gives "" rather than no value.
TEST(PellsrvConfTest, LineForms) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"plain", "Password=x", "x"},
      {"blanks around =", "Password = x", "x"},
      {"tabs and blanks everywhere", " \tPassword\t =\t x \t", "x"},
      {"key in other case", "PASSWORD = x", "x"},
      {"blanks inside the value stay", "Password = a b  c", "a b  c"},
      {"= inside the value stays", "Password = a=b", "a=b"},
      {"quotes stay", "Password = \"x\"", "\"x\""},
      {"CRLF line ends", "Other = 1\r\nPassword = x\r\n", "x"},
      {"byte order mark", "\xEF\xBB\xBFPassword = x\n", "x"},
      {"code page 936 bytes pass unchanged", "Password = \xC3\xDC\xC2\xEB", "\xC3\xDC\xC2\xEB"},
      {"the first line of a key counts", "Password = first\npassword = second", "first"},
      {"after other keys and a section", "# settings\n[Pellsrv]\nOther=1\n\nPassword = x", "x"},
      {"an empty value", "Password =", ""},
      {"# comment", "# Password = x", std::nullopt},
      {"; comment", "  ; Password = x", std::nullopt},
      {"no =", "Password x", std::nullopt},
      {"a longer key", "Passwords = x", std::nullopt},
      {"no key", "= x", std::nullopt},
      {"nothing", "", std::nullopt},
      {"a NUL byte is an ordinary byte", std::string("Password = a\0b", 14), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPellsrvConf conf = TPellsrvConf::Parse(c.text);
    EXPECT_EQ(conf.State(), TPellsrvConf::TFileState::Read);
    EXPECT_EQ(conf.Value("Password"), c.password);
    // Parse has no file mode to check, so Secret gives the same as Value.
    EXPECT_EQ(conf.Secret("Password"), c.password) << "a parsed text counts as private";
  }
}

class PellsrvConfFileTest : public ::testing::Test {
 protected:
  // Each test gets a fresh folder from mkdtemp under TMPDIR, or /tmp when that is unset or empty.
  // Pellsrv.conf itself is only created by Write.
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarv-conf-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/Pellsrv.conf";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // The file is written in binary and then given the mode with chmod, so the umask does not decide
  // it.
  void Write(const std::string& text, mode_t mode) {
    std::ofstream(path_, std::ios::binary) << text;
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }

  std::string folder_;
  std::string path_;
};

TEST_F(PellsrvConfFileTest, APrivateFileGivesItsSecrets) {
  Write("Password = s3cret\nLimit = 5\n", 0600);
  TPellsrvConf conf = TPellsrvConf::Load(path_);
  EXPECT_EQ(conf.State(), TPellsrvConf::TFileState::Read);
  EXPECT_EQ(conf.Path(), path_);
  EXPECT_EQ(conf.Secret("Password"), "s3cret");
  // Keys are looked up in any case here too: "limit" finds Limit.
  EXPECT_EQ(conf.Value("limit"), "5");
  EXPECT_EQ(conf.Problem(), "");
  EXPECT_EQ(conf.SecretProblem("Password"), "");
}

TEST_F(PellsrvConfFileTest, AFileOthersMayReadKeepsItsSecretsAndSaysWhy) {
  // Any group or others bit, even execute only as in 0610, withholds the secret. Settings that are
  // no secret are still read.
  for (mode_t mode : {0640, 0604, 0644, 0660, 0610}) {
    SCOPED_TRACE(mode);
    Write("Password = s3cret\nLimit = 5\n", mode);
    TPellsrvConf conf = TPellsrvConf::Load(path_);
    EXPECT_EQ(conf.State(), TPellsrvConf::TFileState::Read);
    EXPECT_EQ(conf.Secret("Password"), std::nullopt);
    EXPECT_EQ(conf.Value("Limit"), "5") << "settings that are no secret are still read";
    std::string problem = conf.SecretProblem("Password");
    char octal[8];
    // The mode as four octal digits, so 0640 gives "0640".
    snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    EXPECT_NE(problem.find(path_), std::string::npos) << problem;
    EXPECT_NE(problem.find(octal), std::string::npos) << problem;
    EXPECT_NE(problem.find("chmod 600"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("s3cret"), std::string::npos) << problem;
    // A key that is not in the file has no problem to report.
    EXPECT_EQ(conf.SecretProblem("Nothing"), "");
  }
  Write("Password =\n", 0644);
  EXPECT_EQ(TPellsrvConf::Load(path_).SecretProblem("Password"), "") << "an empty value is no secret";
}

TEST_F(PellsrvConfFileTest, FilesThatAreNotReadSayWhy) {
  // A missing file is Missing with an empty Problem, and so is one under a missing folder.
  EXPECT_EQ(TPellsrvConf::Load(path_).State(), TPellsrvConf::TFileState::Missing);
  EXPECT_EQ(TPellsrvConf::Load(path_).Problem(), "");
  EXPECT_EQ(TPellsrvConf::Load(folder_ + "/no/such/Pellsrv.conf").State(), TPellsrvConf::TFileState::Missing);

  struct Case {
    const char* name;
    std::function<void()> make;
    std::string problem;
  };
  // The 13 bytes of "Password = x\n" plus kMaxFileBytes put the file 13 bytes over the limit.
  const std::string tooLarge = "Password = x\n" + std::string(TPellsrvConf::kMaxFileBytes, '#');
  const Case cases[] = {
      {"a folder", [&] { fs::create_directory(path_); }, path_ + " is not used: it is not a regular file"},
      // A FIFO with no writer: opening it must not wait for one.
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); },
       path_ + " is not used: it is not a regular file"},
      {"too large", [&] { Write(tooLarge, 0600); },
       path_ + " is not used: it is larger than 65536 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Removes the previous case's folder or FIFO before the next is made.
    fs::remove_all(path_, ignored);
    c.make();
    TPellsrvConf conf = TPellsrvConf::Load(path_);
    EXPECT_EQ(conf.Problem(), c.problem);
    EXPECT_EQ(conf.State(), TPellsrvConf::TFileState::NotRead);
    EXPECT_EQ(conf.Value("Password"), std::nullopt);
  }
  // A path through a file (ENOTDIR) is a missing file too.
  std::ofstream(folder_ + "/f") << "";
  // The path runs through the plain file f, so opening it fails with ENOTDIR.
  EXPECT_EQ(TPellsrvConf::Load(folder_ + "/f/Pellsrv.conf").State(), TPellsrvConf::TFileState::Missing);

  // At the limit the file is read.
  Write("Password = x\n" + std::string(TPellsrvConf::kMaxFileBytes - 13, '#'), 0600);
  EXPECT_EQ(TPellsrvConf::Load(path_).Secret("Password"), "x");
}

TEST(OperatorLogTest, LinesGoToTheSinkThatIsSet) {
  std::vector<std::string> lines;
  SetOperatorLogSink([&](std::string_view line) { lines.emplace_back(line); });
  LogToOperator("one");
  LogToOperator("two");
  // With an empty sink, lines go to stderr with the "Pellsrv: " prefix and a newline.
  SetOperatorLogSink({});
  testing::internal::CaptureStderr();
  LogToOperator("three");
  std::string stderrText = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(stderrText, "Pellsrv: three\n");
}

}  // namespace
