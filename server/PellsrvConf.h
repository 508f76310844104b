// Pellsrv.conf, the library's settings file beside Pellsrv.so: lines of
// "key = value" as ini files have them (docs/server.md, The settings file).
//
//   TPellsrvConf conf = TPellsrvConf::Load(TPellsrvConf::BesideLibrary());
//   if (!conf.Problem().empty()) LogToOperator(conf.Problem());
//   if (auto value = conf.Value("SomeKey")) ...
//
// A value that is a secret (the database password) is taken only from a
// file that its owner alone may read: Secret() gives nothing otherwise, and
// SecretProblem() tells why. Other values are read whatever the file's mode.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TPellsrvConf {
 public:
  // A settings file is a few lines; anything bigger is not one.
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  enum class TFileState {
    Missing,     // no file: every setting has its default
    Read,        // read whole
    NotRead,     // there, but not read: Notice() says why
  };

  // Lines: blanks (spaces, tabs) around the key and the value are dropped,
  // and so is a "\r" before the line end and a UTF-8 byte order mark at the
  // start of the text. Blank lines, lines whose first character is "#" or
  // ";", "[section]" lines and lines without "=" carry no setting. Keys
  // compare without regard to ASCII case; the first line of a key counts.
  // A parsed text counts as a private file.
  static TPellsrvConf Parse(std::string_view text);
  // Reads the file at `path`; never raises.
  static TPellsrvConf Load(const std::string& path);
  // The path of Pellsrv.conf beside the library (or the program) that holds
  // this code.
  static std::string BesideLibrary();

  TFileState State() const { return state_; }
  const std::string& Path() const { return path_; }
  // The value of the first line of `key`, as written; none without one.
  std::optional<std::string> Value(std::string_view key) const;
  // Value(key) when the file is private (no access for group or others);
  // none otherwise.
  std::optional<std::string> Secret(std::string_view key) const;
  // For the operator, and never holding a value of the file: why the file
  // was not read; empty when it was read or is missing.
  const std::string& Problem() const { return problem_; }
  // Why the file's line of `key` is not taken as a secret (group or others
  // may read the file); empty when it is taken or holds no value.
  std::string SecretProblem(std::string_view key) const;

  const std::vector<std::pair<std::string, std::string>>& Entries() const { return entries_; }

 private:
  TFileState state_ = TFileState::Missing;
  std::string path_;
  std::string problem_;
  mode_t mode_ = 0600;
  std::vector<std::pair<std::string, std::string>> entries_;
};
