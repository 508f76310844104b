/*
 * Writes service events to syslog, the systemd journal, a file or a file descriptor through
 * IEventLogSink implementations, and builds the priority, journal fields and file line they use.
 * MakeEventLogSink picks a file when QUARV_EVENT_LOG names one and the journal otherwise. It then
 * pairs that sink with a stderr copy through TeeSink unless stderr already feeds the journal. The
 * journal sink falls back to its own syslog sink for any event the journal refuses.
 */
#include "platform/service/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

// The source location of this file would only mislead a reader of the
// journal.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>

namespace {

// Opens the system log lazily on the first Write and closes it on destruction only if it was
// opened; the lock makes the open happen once among concurrent writers.
class SyslogSink : public IEventLogSink {
 public:
  explicit SyslogSink(std::string identifier) : identifier_(std::move(identifier)) {}
  ~SyslogSink() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (open_) closelog();
  }

  void Write(int eventType, int, int, std::string_view text) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) {
      // openlog keeps the pointer: identifier_ outlives the open log.
      openlog(identifier_.c_str(), LOG_PID, LOG_DAEMON);
      open_ = true;
    }
    // Passing text as a %.*s argument means a % in the event is printed literally and text need
    // not end in a NUL.
    syslog(EventPriority(eventType), "%.*s", static_cast<int>(text.size()), text.data());
  }

 private:
  std::mutex lock_;
  std::string identifier_;
  bool open_ = false;  // guarded by lock_
};

class JournalSink : public IEventLogSink {
 public:
  // identifier_ is declared before syslog_, so it copies identifier before the move; reversing the
  // declarations would leave identifier_ holding a moved-from string.
  explicit JournalSink(std::string identifier)
      : identifier_(identifier), syslog_(std::move(identifier)) {}

  void Write(int eventType, int category, int eventId, std::string_view text) override {
    std::vector<std::string> fields = JournalFields(identifier_, eventType, category, eventId, text);
    std::vector<iovec> iov;
    // The iovecs point into the buffers of fields, so fields must stay alive and unchanged until
    // the send returns.
    for (std::string& f : fields) iov.push_back({f.data(), f.size()});
    // A negative result means the journal took nothing, so the same event goes to syslog instead.
    if (sd_journal_sendv(iov.data(), static_cast<int>(iov.size())) < 0) {
      syslog_.Write(eventType, category, eventId, text);
    }
  }

 private:
  std::string identifier_;
  SyslogSink syslog_;
};

class FileSink : public IEventLogSink {
 public:
  explicit FileSink(std::string path) : path_(std::move(path)) {}

  void Write(int eventType, int category, int eventId, std::string_view text) override {
    std::string line = EventLogLine(eventType, category, eventId, text) + "\n";
    // Opened per event and written in one call with O_APPEND, so that a
    // reader never sees half an event and several writers never mix.
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
  }

 private:
  std::string path_;
};

class StreamSink : public IEventLogSink {
 public:
  StreamSink(std::string identifier, int fd) : identifier_(std::move(identifier)), fd_(fd) {}

  void Write(int, int, int, std::string_view text) override {
    std::string line = identifier_ + ": ";
    line += text;
    line += '\n';
    std::size_t done = 0;
    // Partial writes continue from where they stopped and EINTR retries; any other error or a
    // zero-byte write abandons the rest of the line.
    while (done < line.size()) {
      ssize_t n = write(fd_, line.data() + done, line.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  std::string identifier_;
  int fd_;
};

class TeeSink : public IEventLogSink {
 public:
  TeeSink(std::unique_ptr<IEventLogSink> first, std::unique_ptr<IEventLogSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}

  void Write(int eventType, int category, int eventId, std::string_view text) override {
    // One event at a time, so that both copies keep the same order.
    std::lock_guard<std::mutex> hold(lock_);
    first_->Write(eventType, category, eventId, text);
    second_->Write(eventType, category, eventId, text);
  }

 private:
  std::mutex lock_;
  std::unique_ptr<IEventLogSink> first_;
  std::unique_ptr<IEventLogSink> second_;
};

// One unsigned decimal number that fills text; false for anything else.
bool ParseDecimal(std::string_view text, unsigned long long& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A leading sign or trailing text fails: "12a" stops at the a, and a value beyond the range of
  // unsigned long long reports an error.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int EventPriority(int eventType) {
  // Only the error and warning types are told apart; every other type maps to LOG_INFO.
  return eventType == EVENTLOG_ERROR_TYPE     ? LOG_ERR
         : eventType == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                              : LOG_INFO;
}

std::vector<std::string> JournalFields(std::string_view identifier, int eventType, int category,
                                       int eventId, std::string_view text) {
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + std::string(text));
  fields.push_back("PRIORITY=" + std::to_string(EventPriority(eventType)));
  fields.push_back("SYSLOG_IDENTIFIER=" + std::string(identifier));
  // LOG_DAEMON is the facility number shifted left by three, so this writes the bare facility
  // number the journal field expects.
  fields.push_back("SYSLOG_FACILITY=" + std::to_string(LOG_DAEMON >> 3));
  fields.push_back("QUARV_EVENT_TYPE=" + std::to_string(eventType));
  fields.push_back("QUARV_EVENT_CATEGORY=" + std::to_string(category));
  fields.push_back("QUARV_EVENT_ID=" + std::to_string(eventId));
  return fields;
}

std::string EventLogLine(int eventType, int category, int eventId, std::string_view text) {
  std::string line = std::to_string(eventType) + "\t" + std::to_string(category) + "\t" +
                     std::to_string(eventId) + "\t";
  // Backslash is escaped too, so each escape reads back one way. Event type 1, category 0, id 5
  // and text a, tab, b, newline give 1, 0 and 5 separated by real tabs, then a tab, then a,
  // backslash-t, b, backslash-n, so one event is always one line.
  for (char c : text) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\r': line += "\\r"; break;
      case '\n': line += "\\n"; break;
      case '\t': line += "\\t"; break;
      default: line += c;
    }
  }
  return line;
}

bool ParseJournalStream(std::string_view text, unsigned long long& device,
                        unsigned long long& inode) {
  // Splits at the first colon: "8:1234" gives device 8 and inode 1234, while "8:" and "1:2:3"
  // fail.
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  return ParseDecimal(text.substr(0, colon), device) && ParseDecimal(text.substr(colon + 1), inode);
}

bool IsJournalStream(int fd) {
  const char* value = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (!value || !ParseJournalStream(value, device, inode)) return false;
  struct stat st;
  // The fd feeds the journal only when its device and inode equal those the service manager
  // published in JOURNAL_STREAM.
  if (fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

std::unique_ptr<IEventLogSink> MakeSyslogSink(std::string identifier) {
  return std::make_unique<SyslogSink>(std::move(identifier));
}

std::unique_ptr<IEventLogSink> MakeJournalSink(std::string identifier) {
  return std::make_unique<JournalSink>(std::move(identifier));
}

std::unique_ptr<IEventLogSink> MakeFileSink(std::string path) {
  return std::make_unique<FileSink>(std::move(path));
}

std::unique_ptr<IEventLogSink> MakeStreamSink(std::string identifier, int fd) {
  return std::make_unique<StreamSink>(std::move(identifier), fd);
}

std::unique_ptr<IEventLogSink> MakeEventLogSink(std::string identifier) {
  const char* file = std::getenv("QUARV_EVENT_LOG");
  std::unique_ptr<IEventLogSink> log =
      file && *file ? MakeFileSink(file) : MakeJournalSink(identifier);
  // When stderr already is the journal stream, a copy there would log each event twice.
  if (IsJournalStream(STDERR_FILENO)) return log;
  return std::make_unique<TeeSink>(std::move(log), MakeStreamSink(std::move(identifier), STDERR_FILENO));
}
