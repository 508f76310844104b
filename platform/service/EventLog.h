// The service's event log. Each event goes to the journal with its type,
// category and identifier as fields of its own (JournalFields), or, where
// no journal takes it, to syslog under the service's name; when the
// environment variable QUARV_EVENT_LOG names a file, to that file instead
// (tests read it). Unless standard error is the journal's stream (systemd's
// JOURNAL_STREAM), each event is also written to standard error, so that a
// service run by hand, or on a machine without a syslog daemon, says what
// went wrong. Text is UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The syslog priority of an event type: the error type LOG_ERR, a warning
// LOG_WARNING, anything else LOG_INFO.
int EventPriority(int eventType);

// syslog with identifier as its identity, facility daemon. The log is
// opened on the first event.
std::unique_ptr<IEventLogSink> MakeSyslogSink(std::string identifier);

// The journal's fields of one event, each "NAME=value": MESSAGE, PRIORITY,
// SYSLOG_IDENTIFIER, SYSLOG_FACILITY (3, daemon), and QUARV_EVENT_TYPE,
// QUARV_EVENT_CATEGORY, QUARV_EVENT_ID in decimal.
std::vector<std::string> JournalFields(std::string_view identifier, int eventType, int category,
                                       int eventId, std::string_view text);

// The journal (sd_journal_sendv); an event the journal does not take (no
// journald on the machine) goes to syslog as MakeSyslogSink sends it.
std::unique_ptr<IEventLogSink> MakeJournalSink(std::string identifier);

// Appends one line per event to the file at path: type, category and
// identifier in decimal, then the text, separated by tabs; in the text a
// backslash, carriage return, line feed and tab are written as \\, \r, \n
// and \t, so that one event stays one line.
std::unique_ptr<IEventLogSink> MakeFileSink(std::string path);

// Writes "<identifier>: <text>" and a line end to the descriptor fd, in
// one write, so that events of several threads never mix. The text keeps
// its bytes (its CR LF pairs among them). fd is not owned.
std::unique_ptr<IEventLogSink> MakeStreamSink(std::string identifier, int fd);

// JOURNAL_STREAM's text, "<device>:<inode>": two unsigned decimal numbers
// of 64 bits at most around one colon, nothing else. False for any other
// text.
bool ParseJournalStream(std::string_view text, unsigned long long& device,
                        unsigned long long& inode);

// True when fd is the stream systemd connected to the journal: the
// environment's JOURNAL_STREAM names the device and inode that fstat gives
// for fd. Anything else is false.
bool IsJournalStream(int fd);

// The file sink when QUARV_EVENT_LOG is set and not empty, else the
// journal sink; either together with a stream sink on standard error
// unless standard error is the journal's stream.
std::unique_ptr<IEventLogSink> MakeEventLogSink(std::string identifier);

// The line MakeFileSink writes for one event, without its line end.
std::string EventLogLine(int eventType, int category, int eventId, std::string_view text);
