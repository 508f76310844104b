/*
 * Tests LongFormOfPath and LongModulePath against a temporary tree holding "Program
 * Files/Srv/x.so", a folder name with a blank. SetUp resolves root_ with canonical, so the
 * expected strings are full resolved paths. From the cases: "." and doubled slashes are removed
 * and ".." is resolved, a trailing slash is dropped, and a missing file, "/" or empty text give
 * "".
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "server/ModulePath.h"

namespace {

namespace fs = std::filesystem;

class ModulePath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the folders of parallel test runs apart.
    root_ = fs::path(::testing::TempDir()) / ("modpath-" + std::to_string(getpid()));
    fs::create_directories(root_ / "Program Files" / "Srv");
    std::ofstream(root_ / "Program Files" / "Srv" / "x.so") << "x";
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ModulePath, LongFormOfPaths) {
  const std::string file = (root_ / "Program Files" / "Srv" / "x.so").string();
  struct Case {
    std::string given, expected;
  } cases[] = {
      {file, file},
      {root_.string() + "/Program Files/./Srv//x.so", file},
      {root_.string() + "/Program Files/Other/../Srv/x.so", file},
      {root_.string() + "/Program Files/Srv/missing.so", ""},
      {root_.string() + "/Program Files/Srv/", (root_ / "Program Files" / "Srv").string()},
      {"/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LongFormOfPath(c.given), c.expected) << c.given;
}

// The working folder is changed for the call and set back afterwards.
TEST_F(ModulePath, RelativePathsStartFromTheWorkingFolder) {
  auto old = fs::current_path();
  fs::current_path(root_ / "Program Files");
  EXPECT_EQ(LongFormOfPath("Srv/x.so"), (root_ / "Program Files" / "Srv" / "x.so").string());
  fs::current_path(old);
}

TEST(LongModulePath, ProgramGetsItsOwnFile) {
  // The program's own file must match what the kernel reports through /proc/self/exe, resolved the
  // same way.
  EXPECT_EQ(LongModulePath(), fs::canonical("/proc/self/exe").string());
}

}  // namespace
