/*
 * Tests the event-log formatting and its sinks. EventLogLine must turn one event into a single
 * tab-separated line with control characters escaped. A sink from MakeEventLogSink appends those
 * lines to the file named by QUARV_EVENT_LOG, and the tests expect it to echo each event to
 * standard error unless standard error is the journal stream. IsJournalStream makes that choice by
 * comparing JOURNAL_STREAM with a descriptor's device and inode, and JournalFields builds the
 * journal record. The helpers set environment variables and redirect standard error only for a
 * scope, then restore both, so each test leaves the process as it found it.
 */
#include "platform/service/EventLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file into a string; a file that cannot be opened gives an empty string, which
// then fails the comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder, removed with what is in it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp fills in the XXXXXX in place, so dir holds the created path; on failure path_ stays
    // empty and Made reports false.
    char dir[] = "/tmp/eventlog_test.XXXXXX";
    if (mkdtemp(dir)) path_ = dir;
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
};

// Sets an environment variable (or unsets it, for nullopt) for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv, because the pointer getenv returned may not survive a
    // change to the same variable.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the value seen at construction, or unsets the variable if it had none, so nested
  // scopes unwind in reverse order.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Standard error into a file for a scope.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    // O_TRUNC makes every redirection start from an empty file, which is what the tests compare
    // against.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The duplicate of the real standard error is what the destructor puts back; after dup2,
    // descriptor 2 and fd_ share one open file.
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  ~StderrToFile() {
    // Descriptor 2 is restored before saved_ is closed; closed the other way round, the original
    // standard error would be lost.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
  }
  // JOURNAL_STREAM's text for the file.
  std::string Identity() const {
    struct stat st;
    // Because descriptor 2 shares this file, its device and inode are what a journal check on
    // standard error compares; device 2049 and inode 1234 give "2049:1234".
    fstat(fd_, &st);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

TEST(EventLog, OneEventIsOneLine) {
  // The type comes first as a number (error 1, information 4), then category and id. Carriage
  // return, line feed, tab and backslash become two-character escapes, so the event stays on one
  // line; other bytes, non-ASCII ones included, pass through. Empty text leaves the line ending in
  // the tab after the id.
  EXPECT_EQ(EventLogLine(EVENTLOG_ERROR_TYPE, 0, 0, "服务启动失败, 原因:\r\nx\ty\\z\r\n. "),
            "1\t0\t0\t服务启动失败, 原因:\\r\\nx\\ty\\\\z\\r\\n. ");
  EXPECT_EQ(EventLogLine(EVENTLOG_INFORMATION_TYPE, 3, 7, ""), "4\t3\t7\t");
}

TEST(EventLog, EnvironmentNamesTheFile) {
  TempFolder dir;
  ASSERT_TRUE(dir.Made());
  std::string path = dir.File("events");
  // The variable is set before the sink is made and stays set until the test ends.
  ScopedEnv file("QUARV_EVENT_LOG", path);
  auto sink = MakeEventLogSink("QuavService");
  {
    // The echo of each event goes to a file here, not to the test output; the scope closes before
    // anything is read.
    StderrToFile err(dir.File("stderr"));
    sink->Write(EVENTLOG_ERROR_TYPE, 0, 0, "first\r\n");
    sink->Write(EVENTLOG_WARNING_TYPE, 1, 2, "second");
  }
  // Each Write appends exactly one line ending in a newline.
  EXPECT_EQ(ReadFile(path), "1\t0\t0\tfirst\\r\\n\n2\t1\t2\tsecond\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The events file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A service run by hand says what went wrong, whatever else takes the
// event; under systemd, whose journal already takes it, it is not written
// twice.
TEST(EventLog, StandardErrorGetsEachEventUnlessItIsTheJournal) {
  TempFolder dir;
  ASSERT_TRUE(dir.Made());
  // The expected standard error text holds this string raw, not escaped: the echo is the source
  // name, a colon, the text and a newline.
  const std::string text = "服务启动失败, 原因:\r\nCould not bind socket to 0.0.0.0:3001: x\r\n请确保端口没有被其他程序占用. ";
  struct Case {
    const char* what;
    bool journalIsStderr;
    bool eventFile;
    std::string expected;
  } cases[] = {
      {"by hand, events to syslog", false, false, "QuavService: " + text + "\nQuavService: two\n"},
      {"by hand, events to a file", false, true, "QuavService: " + text + "\nQuavService: two\n"},
      {"under systemd", true, false, ""},
      {"under systemd, events to a file", true, true, ""},
  };
  // n gives each case its own files, so a case never reads what an earlier one wrote.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string errPath = dir.File("stderr" + std::to_string(n));
    std::string events = dir.File("events" + std::to_string(n++));
    ScopedEnv file("QUARV_EVENT_LOG", c.eventFile ? std::optional<std::string>(events) : std::nullopt);
    {
      StderrToFile err(errPath);
      // The identity is taken inside the redirection, so it names the file that descriptor 2 now
      // refers to; the sink is made only after both variables are set.
      ScopedEnv journal("JOURNAL_STREAM", c.journalIsStderr ? std::optional<std::string>(err.Identity())
                                                            : std::nullopt);
      auto sink = MakeEventLogSink("QuavService");
      sink->Write(EVENTLOG_ERROR_TYPE, 0, 0, text);
      sink->Write(EVENTLOG_INFORMATION_TYPE, 2, 9, "two");
    }
    EXPECT_EQ(ReadFile(errPath), c.expected);
    if (c.eventFile) {
      // EventLogLine with type 1 gives the same line that the error type gives.
      EXPECT_EQ(ReadFile(events), EventLogLine(1, 0, 0, text) + "\n4\t2\t9\ttwo\n");
    }
  }
}

TEST(EventLog, OnlyTheExactDeviceAndInodeMakeAStreamTheJournal) {
  TempFolder dir;
  ASSERT_TRUE(dir.Made());
  // A real file gives a real device and inode pair for the comparison.
  int fd = open(dir.File("stream").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  const std::string otherIno = std::to_string(st.st_ino + 1), otherDev = std::to_string(st.st_dev + 1);
  // The swapped pair matches only if device and inode happen to be equal. Every other variant
  // fails: values off by one on either side, trailing text, a second colon, a sign, a space, an
  // empty half, no colon, and a device number too large for unsigned long long.
  struct Case {
    std::optional<std::string> value;
    bool journal;
  } cases[] = {
      {dev + ":" + ino, true},
      {std::nullopt, false},
      {"", false},
      {dev + ":" + otherIno, false},
      {otherDev + ":" + ino, false},
      {ino + ":" + dev, st.st_dev == st.st_ino},
      {dev + ":" + ino + "x", false},
      {dev + ":" + ino + ":", false},
      {"+" + dev + ":" + ino, false},
      {" " + dev + ":" + ino, false},
      {dev + ":", false},
      {":" + ino, false},
      {dev + ino, false},
      {"99999999999999999999999999:" + ino, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    ScopedEnv journal("JOURNAL_STREAM", c.value);
    EXPECT_EQ(IsJournalStream(fd), c.journal);
  }
  ScopedEnv journal("JOURNAL_STREAM", dev + ":" + ino);
  // A negative descriptor is never the journal, even when the variable matches.
  EXPECT_FALSE(IsJournalStream(-1));
  close(fd);
}

TEST(EventLog, JournalFieldsKeepTypeCategoryAndIdentifier) {
  // Fields come in a fixed order. MESSAGE keeps the text unescaped, unlike the event-log line, and
  // the event type, category and id follow as their own fields.
  EXPECT_EQ(JournalFields("QuavService", EVENTLOG_ERROR_TYPE, 3, 7, "a\r\nb"),
            (std::vector<std::string>{"MESSAGE=a\r\nb", "PRIORITY=3", "SYSLOG_IDENTIFIER=QuavService",
                                      "SYSLOG_FACILITY=3", "QUARV_EVENT_TYPE=1", "QUARV_EVENT_CATEGORY=3",
                                      "QUARV_EVENT_ID=7"}));
  struct Case {
    int type, priority;
  } cases[] = {{EVENTLOG_ERROR_TYPE, LOG_ERR},
               {EVENTLOG_WARNING_TYPE, LOG_WARNING},
               {EVENTLOG_INFORMATION_TYPE, LOG_INFO},
               {EVENTLOG_SUCCESS, LOG_INFO}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(EventPriority(c.type), c.priority);
    // Index 1 is the PRIORITY field, by the fixed order above; the success type maps to LOG_INFO,
    // like information.
    EXPECT_EQ(JournalFields("x", c.type, 0, 0, "")[1], "PRIORITY=" + std::to_string(c.priority));
  }
}

}  // namespace
