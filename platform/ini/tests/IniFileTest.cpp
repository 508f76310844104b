/*
 * Tests ReadIniString on real files in a fresh temporary directory. SetUp makes the directory with
 * mkdtemp under TMPDIR or /tmp, each test writes the file with Write and reads values by path, and
 * TearDown removes the file and then the directory. The cases cover first-match lookup in any
 * letter case, trimming, quote removal, missing files and folders, and that no handle stays open.
 * They also cover the cut of long values, that long lines never split into extra keys, and that
 * bytes are kept as they are.
 */
#include "platform/ini/IniFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/ini_test.XXXXXX";
    // mkdtemp replaces the XXXXXX in dir_ in place, so dir_ holds the real name afterwards.
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    path_ = dir_ + "/Quarv_Service.ini";
  }
  void TearDown() override {
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text) {
    // trunc makes each Write replace the whole file, and binary keeps the \r\n line ends as
    // written.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string dir_, path_;
};

TEST_F(IniFileTest, ReadsValuesAsTheProfileFunctionsDo) {
  Write(
      "; the service's settings\r\n"
      "[Other]\r\n"
      "ServerPort=1\r\n"
      "[QuarvService]\r\n"
      "  serverport =  8080  \r\n"
      "ServerPort=9\r\n"
      "CertPort=\"3001\"\r\n"
      "Note=a ; b\r\n"
      "Empty=\r\n"
      "# another comment\n"
      "garbage line without equals\n"
      "[quarvservice]\n"
      "Late=yes\n");
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const std::vector<Case> cases = {
      {"QuarvService", "ServerPort", "8080"},  // first match, any case, trimmed
      {"QUARVSERVICE", "SERVERPORT", "8080"},
      {"Other", "ServerPort", "1"},
      {"QuarvService", "CertPort", "3001"},  // one pair of quotes removed
      {"QuarvService", "Note", "a ; b"},     // no comments after a value
      {"QuarvService", "Empty", ""},
      {"QuarvService", "Late", "yes"},  // a section named twice is one section
      {"QuarvService", "Missing", ""},
      {"Missing", "ServerPort", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(ReadIniString(path_, c.section, c.key), c.value);
  }
}

TEST_F(IniFileTest, MissingFileGivesEmptyText) {
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "ServerPort"), "");
  // A directory at the path also gives the empty text.
  EXPECT_EQ(ReadIniString(dir_, "QuarvService", "ServerPort"), "");  // a folder
}

TEST_F(IniFileTest, OpensTheFileAnewForEachKey) {
  Write("[QuarvService]\nServerPort=1\n");
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "ServerPort"), "1");
  Write("[QuarvService]\nServerPort=2\n");
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "ServerPort"), "2");
  // Nothing is held open between calls.
  std::string fdDir = "/proc/self/fd";
  std::string link(256, '\0');
  // Walks the process's descriptors under /proc/self/fd; none may still link to the ini file after
  // the reads.
  for (int fd = 0; fd < 1024; ++fd) {
    ssize_t n = readlink((fdDir + "/" + std::to_string(fd)).c_str(), link.data(), link.size());
    if (n > 0) {
      EXPECT_NE(link.substr(0, static_cast<size_t>(n)), path_);
    }
  }
}

TEST_F(IniFileTest, CutsLongValuesAndNeverSplitsLongLines) {
  std::string value(3000, 'v');
  // A line far beyond any buffer, whose tail looks like a key of its own.
  std::string smuggler = "Filler=" + std::string(20000, 'x') + "\nnot\n";
  // Trick's value is 10000 'y' characters and then "ServerPort=1"; were the long line split, its
  // tail would read as a ServerPort key, which the check below rules out.
  std::string tail = std::string(10000, 'y') + "ServerPort=1";
  Write("[QuarvService]\nLong=" + value + "\n" + smuggler + "Trick=" + tail + "\nCertPort=5\n");
  // The 3000-byte value is cut to kMaxIniValue, 2047 bytes.
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "Long"), std::string(kMaxIniValue, 'v'));
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "ServerPort"), "");
  // CertPort after the long lines is still found, so skipping a line's tail stops at its line end.
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "CertPort"), "5");
  // Filler's 20000 characters fill the line buffer, so its value is cut there and then to
  // kMaxIniValue. The "not" line after it has no "=" and gives no key.
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "Filler").size(), kMaxIniValue);
}

TEST_F(IniFileTest, KeepsBytesOfOtherCodePages) {
  // Code page 936 bytes in a value and a file without a final line end.
  Write("[QuarvService]\nName=\xB5\xC7\xC2\xBC");
  // The file has no final line end, yet its last line is still read.
  EXPECT_EQ(ReadIniString(path_, "QuarvService", "Name"), "\xB5\xC7\xC2\xBC");
}

}  // namespace
