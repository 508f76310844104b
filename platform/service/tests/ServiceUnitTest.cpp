/*
 * Checks the systemd unit made for a TService. QuoteUnitWord escapes a path for ExecStart, and
 * ServiceUnitText builds the unit text from a service and a program path. InstallServiceUnit and
 * UninstallServiceUnit write and remove the unit file and its multi-user.target.wants link inside
 * a given folder. The folder tests get a fresh temporary folder each, and one of them runs
 * systemd-analyze verify on the installed unit when that tool is present.
 */
#include "platform/service/ServiceUnit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// A bare service: only the names matter to the unit text, and no controller is given.
class UnitService : public TService {
 public:
  UnitService() : TService("QuavService", "QuavService") {}
  TServiceController GetServiceController() override { return nullptr; }
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServiceUnit, QuotesExecStartWords) {
  EXPECT_EQ(QuoteUnitWord("/opt/quarv/QuarvService"), "\"/opt/quarv/QuarvService\"");
  // Inside the quotes, % and $ are doubled so systemd keeps them literal, a quote and a backslash
  // get a backslash, and spaces are left as they are.
  EXPECT_EQ(QuoteUnitWord("/opt/my quarv/50%/$x/a\"b\\c"),
            "\"/opt/my quarv/50%%/$$x/a\\\"b\\\\c\"");
}

TEST(ServiceUnit, StopTimeoutIsTheServicesOwnAndLeavesRoomForTheEngineToUndo) {
  UnitService s;
  std::string text = ServiceUnitText(s, "/opt/quarv/QuarvService");
  // The positions are compared so that the timeout line must lie inside the [Service] section,
  // before [Install].
  const auto service = text.find("\n[Service]\n");
  const auto timeout = text.find("\nTimeoutStopSec=60s\n");
  ASSERT_NE(timeout, std::string::npos) << text;
  EXPECT_GT(timeout, service);
  EXPECT_LT(timeout, text.find("\n[Install]\n"));
}

TEST(ServiceUnit, TextKeepsThePasswordOutOfTheUnit) {
  UnitService s;
  std::string text = ServiceUnitText(s, "/opt/quarv/QuarvService");
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExecStart=\"/opt/quarv/QuarvService\"\n"), std::string::npos) << text;
  // The environment file sits next to the program and is named after the service; the unit has no
  // Environment= or User= line, so what that file holds stays out of the unit text.
  EXPECT_NE(text.find("\nEnvironmentFile=-/opt/quarv/QuavService.env\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nWantedBy=multi-user.target\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nEnvironment="), std::string::npos) << text;
  EXPECT_EQ(text.find("\nUser="), std::string::npos) << text;
  // With a manual start type the unit has no [Install] section.
  s.StartType = stManual;
  EXPECT_EQ(ServiceUnitText(s, "/x/QuarvService").find("[Install]"), std::string::npos);
}

class UnitFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the template in dir_ in place.
    std::snprintf(dir_, sizeof dir_, "/tmp/unit_test.XXXXXX");
    ASSERT_NE(mkdtemp(dir_), nullptr);
  }
  void TearDown() override {
    // The path is single-quoted for the shell, and the removal must succeed.
    std::string cmd = std::string("rm -rf '") + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  char dir_[64];
};

TEST_F(UnitFolder, InstallThenUninstall) {
  UnitService s;
  std::string folder = dir_;
  std::string program = "/proc/self/exe";
  char self[4096];
  // readlink does not add a terminating NUL, so only its returned length n is used; sizeof self -
  // 1 leaves room.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  program.assign(self, static_cast<size_t>(n));

  InstallServiceUnit(s, program, folder);
  std::string unit = folder + "/QuavService.service";
  std::string link = folder + "/multi-user.target.wants/QuavService.service";
  EXPECT_EQ(ReadFile(unit), ServiceUnitText(s, program));
  char target[4096];
  n = readlink(link.c_str(), target, sizeof target - 1);
  ASSERT_GT(n, 0);
  // The link holds the unit's path inside the folder.
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), unit);
  // Installing again replaces both.
  InstallServiceUnit(s, program, folder);
  EXPECT_EQ(ReadFile(unit), ServiceUnitText(s, program));

  UninstallServiceUnit(s, folder);
  struct stat st;
  EXPECT_NE(lstat(unit.c_str(), &st), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  // Uninstalling a unit that is not there throws.
  EXPECT_THROW(UninstallServiceUnit(s, folder), std::runtime_error);
}

TEST_F(UnitFolder, InstallIntoAMissingFolderFailsWithTheSystemMessage) {
  UnitService s;
  try {
    InstallServiceUnit(s, "/x/QuarvService", std::string(dir_) + "/missing");
    FAIL() << "installed into a missing folder";
  } catch (const std::runtime_error& e) {
    // The message carries the system's text for the missing folder.
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

TEST_F(UnitFolder, UnitVerifies) {
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  UnitService s;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // A real program path is installed, so the ExecStart check has an existing file to find.
  InstallServiceUnit(s, std::string(self, static_cast<size_t>(n)), dir_);
  std::string cmd = std::string("SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no '") +
                    dir_ + "/QuavService.service' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  EXPECT_EQ(status, 0) << out;
  // Passing needs both exit status 0 and no warning that names the unit.
  EXPECT_EQ(out.find("QuavService.service"), std::string::npos) << out;
}

}  // namespace
