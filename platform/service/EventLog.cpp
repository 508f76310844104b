#include "platform/service/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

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
    int priority = eventType == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                   : eventType == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                        : LOG_INFO;
    syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
  }

 private:
  std::mutex lock_;
  std::string identifier_;
  bool open_ = false;  // guarded by lock_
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

}  // namespace

std::string EventLogLine(int eventType, int category, int eventId, std::string_view text) {
  std::string line = std::to_string(eventType) + "\t" + std::to_string(category) + "\t" +
                     std::to_string(eventId) + "\t";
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

std::unique_ptr<IEventLogSink> MakeSyslogSink(std::string identifier) {
  return std::make_unique<SyslogSink>(std::move(identifier));
}

std::unique_ptr<IEventLogSink> MakeFileSink(std::string path) {
  return std::make_unique<FileSink>(std::move(path));
}

std::unique_ptr<IEventLogSink> MakeEventLogSink(std::string identifier) {
  const char* file = std::getenv("QUARV_EVENT_LOG");
  if (file && *file) return MakeFileSink(file);
  return MakeSyslogSink(std::move(identifier));
}
