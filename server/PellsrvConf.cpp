/*
 * Reads the settings file. Load opens and checks it, reads at most kMaxFileBytes, and hands the
 * text to Parse, which turns each "key = value" line into an entry kept in file order. Value looks
 * up a key case-insensitively in ASCII and returns the first match. Secret does the same only when
 * the file's mode gives group and others no access, and SecretProblem words that refusal for the
 * operator. Load records a problem text instead of throwing.
 */
#include "server/PellsrvConf.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/db/MessageFormat.h"
#include "platform/text/TextRules.h"
#include "server/Messages.h"
#include "server/ModulePath.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
  // Only spaces and tabs count as blanks; an all-blank line yields an empty view.
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Closes the descriptor on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

TPellsrvConf TPellsrvConf::Parse(std::string_view text) {
  TPellsrvConf conf;
  conf.state_ = TFileState::Read;
  // A leading UTF-8 byte order mark is skipped so that the first key does not start with it.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then the rest of the text is consumed.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    // Lines starting with '#' or ';' and section lines starting with '[' are skipped, so keys from
    // every section share one list.
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    // Only the first '=' splits, so "  Password = a=b  " gives key "Password" and value "a=b";
    // duplicate keys are all kept.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) continue;
    conf.entries_.emplace_back(std::string(key), std::string(TrimBlanks(line.substr(eq + 1))));
  }
  return conf;
}

TPellsrvConf TPellsrvConf::Load(const std::string& path) {
  TPellsrvConf conf;
  conf.path_ = path;
  // Non-blocking, so that a FIFO put in the file's place cannot stall the
  // caller; the checks then run on what was opened, not on the name.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    // A missing file, or a missing directory on its path, is not a problem: the state stays as
    // built and no text is set.
    if (errno != ENOENT && errno != ENOTDIR) {
      conf.state_ = TFileState::NotRead;
      conf.problem_ = FormatMessage(msg::kConfUnreadable, path.c_str(), std::strerror(errno));
    }
    return conf;
  }
  // The state is NotRead from here until Parse returns a conf in state Read.
  conf.state_ = TFileState::NotRead;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    conf.problem_ = FormatMessage(msg::kConfUnreadable, path.c_str(), std::strerror(errno));
    return conf;
  }
  if (!S_ISREG(st.st_mode)) {
    conf.problem_ = FormatMessage(msg::kConfNotAFile, path.c_str());
    return conf;
  }
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    conf.problem_ = FormatMessage(msg::kConfTooLarge, path.c_str(), kMaxFileBytes);
    return conf;
  }
  // One byte more than the limit shows a file that grew since fstat.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t got = 0;
  // Reads until end of file or a full buffer, retrying reads that a signal interrupted.
  while (got < text.size()) {
    ssize_t n = read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      conf.problem_ = FormatMessage(msg::kConfUnreadable, path.c_str(), std::strerror(errno));
      return conf;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxFileBytes) {
    conf.problem_ = FormatMessage(msg::kConfTooLarge, path.c_str(), kMaxFileBytes);
    return conf;
  }
  text.resize(got);
  TPellsrvConf parsed = Parse(text);
  parsed.path_ = path;
  // Only the permission bits are kept, for Secret and SecretProblem.
  parsed.mode_ = st.st_mode & 07777;
  return parsed;
}

std::string TPellsrvConf::BesideLibrary() {
  std::string module = LongModulePath();
  // The file sits in the library's directory: "/opt/app/Pellsrv.so" gives "/opt/app/Pellsrv.conf";
  // for a path with no '/', rfind returns npos, which plus one wraps to 0, leaving "Pellsrv.conf"
  // alone.
  return module.substr(0, module.rfind('/') + 1) + "Pellsrv.conf";
}

std::optional<std::string> TPellsrvConf::Value(std::string_view key) const {
  for (const auto& [name, value] : entries_) {
    if (SameTextAscii(name, key)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> TPellsrvConf::Secret(std::string_view key) const {
  // Any group or other bit hides the value: mode 0640 has 040 set and returns nothing, while 0600
  // returns the value.
  if ((mode_ & (S_IRWXG | S_IRWXO)) != 0) return std::nullopt;
  return Value(key);
}

std::string TPellsrvConf::SecretProblem(std::string_view key) const {
  std::optional<std::string> value = Value(key);
  // Gives a message only when a non-empty value was withheld; a missing or empty value, or a
  // private file, gives an empty string.
  if ((mode_ & (S_IRWXG | S_IRWXO)) == 0 || !value || value->empty()) return {};
  return FormatMessage(msg::kConfSecretExposed, path_.c_str(), std::string(key).c_str(),
                static_cast<unsigned>(mode_ & 07777));
}
