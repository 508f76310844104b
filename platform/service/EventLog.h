// The service's event log: syslog under the service's name, or, when the
// environment variable QUARV_EVENT_LOG names a file, that file (tests read
// it). Text is UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

// Event types, numbered as the Windows event log numbers them.
constexpr int EVENTLOG_SUCCESS = 0;
constexpr int EVENTLOG_ERROR_TYPE = 1;
constexpr int EVENTLOG_WARNING_TYPE = 2;
constexpr int EVENTLOG_INFORMATION_TYPE = 4;

class IEventLogSink {
 public:
  virtual ~IEventLogSink() = default;
  // One event; text is its only insertion string. Thread-safe; never throws
  // (a log that cannot be written loses the event).
  virtual void Write(int eventType, int category, int eventId, std::string_view text) = 0;
};

// syslog with identifier as its identity, facility daemon; the error type
// as LOG_ERR, a warning as LOG_WARNING, anything else LOG_INFO. The log is
// opened on the first event.
std::unique_ptr<IEventLogSink> MakeSyslogSink(std::string identifier);

// Appends one line per event to the file at path: type, category and
// identifier in decimal, then the text, separated by tabs; in the text a
// backslash, carriage return, line feed and tab are written as \\, \r, \n
// and \t, so that one event stays one line.
std::unique_ptr<IEventLogSink> MakeFileSink(std::string path);

// The file sink when QUARV_EVENT_LOG is set and not empty, else syslog.
std::unique_ptr<IEventLogSink> MakeEventLogSink(std::string identifier);

// The line MakeFileSink writes for one event, without its line end.
std::string EventLogLine(int eventType, int category, int eventId, std::string_view text);
