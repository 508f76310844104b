#include "platform/service/EventLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(EventLog, OneEventIsOneLine) {
  EXPECT_EQ(EventLogLine(EVENTLOG_ERROR_TYPE, 0, 0, "服务启动失败, 原因:\r\nx\ty\\z\r\n. "),
            "1\t0\t0\t服务启动失败, 原因:\\r\\nx\\ty\\\\z\\r\\n. ");
  EXPECT_EQ(EventLogLine(EVENTLOG_INFORMATION_TYPE, 3, 7, ""), "4\t3\t7\t");
}

TEST(EventLog, EnvironmentNamesTheFile) {
  char dir[] = "/tmp/eventlog_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/events";
  setenv("QUARV_EVENT_LOG", path.c_str(), 1);
  auto sink = MakeEventLogSink("QuavService");
  unsetenv("QUARV_EVENT_LOG");
  sink->Write(EVENTLOG_ERROR_TYPE, 0, 0, "first\r\n");
  sink->Write(EVENTLOG_WARNING_TYPE, 1, 2, "second");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "1\t0\t0\tfirst\\r\\n\n2\t1\t2\tsecond\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
