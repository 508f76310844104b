/*
 * Keeps a registry of keys and named string values in one text file, loaded whole into a tree of
 * Key nodes and written back whole. Each public call first splits its key path, then works under a
 * lock on a side file: reads take a shared lock and parse the file, changes take an exclusive
 * lock, load the tree, apply a change function and rewrite the file only when it reports a change.
 * Serialize and Parser share one text form: a header line, bracketed key paths, values named @ or
 * by a quoted name, escaped quoted data and a closing END line. A missing file reads as an empty
 * registry; a malformed one raises RegistryError.
 */
#include "platform/com/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace {

// The file format (docs/registry.md). Reader and writer both use these.
constexpr std::string_view kHeader = "QUARV REGISTRY 1";
// Lets a header from another format version be reported as such instead of as a foreign file.
constexpr std::string_view kHeaderPrefix = "QUARV REGISTRY ";
constexpr std::string_view kEndMarker = "END";
constexpr std::string_view kComment =
    "; The COM registry of this system (HKEY_CLASSES_ROOT). Changed by programs\n"
    "; under a lock; a file that does not end with the END line is taken as\n"
    "; damaged and is not used.\n";
constexpr const char* kSystemPath = "/var/lib/quarv/registry.reg";
constexpr const char* kLockSuffix = ".lock";
// mkostemp replaces the six X characters with a unique suffix.
constexpr const char* kTempSuffix = ".tmp-XXXXXX";
// A registry is a few kilobytes; a file far beyond that is not one.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;
// Deepest key path, as on Windows. The key tree is built, written and freed
// by recursion, which this bounds.
constexpr size_t kMaxKeyDepth = 512;

// Only ASCII letters are folded; other bytes, those of UTF-8 sequences included, must match
// exactly.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Hashing and equality of names with ASCII case ignored, usable with a
// string_view so that a lookup allocates nothing.
struct NameHash {
  using is_transparent = void;
  // Folding before hashing keeps names that SameName treats as equal in the same bucket, which the
  // unordered_map needs.
  size_t operator()(std::string_view name) const {
    uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (char c : name) {
      hash ^= static_cast<unsigned char>(FoldAscii(c));
      hash *= 1099511628211u;
    }
    return static_cast<size_t>(hash);
  }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return SameName(a, b); }
};

bool IsControl(char c) {
  auto b = static_cast<unsigned char>(c);
  // The cast keeps bytes of 0x80 and above from counting as control characters where char is
  // signed.
  return b < 0x20 || b == 0x7F;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// ---------------------------------------------------------------- the tree

struct Key {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::unique_ptr<Key>> children;
  std::unordered_map<std::string, Key*, NameHash, NameEqual> byName;

  Key* Child(std::string_view childName) const {
    auto it = byName.find(childName);
    return it == byName.end() ? nullptr : it->second;
  }
  // Does not look for an existing child of the same name; callers check Child first, as Create
  // does.
  Key* AddChild(std::string_view childName) {
    children.push_back(std::make_unique<Key>());
    Key* child = children.back().get();
    child->name = std::string(childName);
    byName.emplace(child->name, child);
    return child;
  }
  void RemoveChild(Key* child) {
    // The map entry goes first, while child->name still exists; erase_if destroys the child.
    byName.erase(child->name);
    std::erase_if(children, [child](const auto& c) { return c.get() == child; });
  }
  // A linear, case-insensitive search; the pointer returned points into values and is invalid once
  // values grows or shrinks.
  std::pair<std::string, std::string>* Value(std::string_view valueName) {
    for (auto& v : values) {
      if (SameName(v.first, valueName)) return &v;
    }
    return nullptr;
  }
};

// A key path split into its names; the root is the empty list.
using KeyPath = std::vector<std::string_view>;

size_t PathDepth(std::string_view path) {
  // One more than the number of separators, so "A\\B\\C" has depth 3; the empty path is the root,
  // depth 0.
  return path.empty() ? 0 : 1 + static_cast<size_t>(std::count(path.begin(), path.end(), '\\'));
}

std::string TooDeepText(std::string_view path) {
  return "a key path of " + std::to_string(PathDepth(path)) + " levels, more than " +
         std::to_string(kMaxKeyDepth);
}

// The names are views into path, which must outlive the returned list; the depth is checked before
// anything is split.
KeyPath SplitPath(std::string_view path, const std::string& file) {
  KeyPath names;
  if (path.empty()) return names;
  if (PathDepth(path) > kMaxKeyDepth)
    throw RegistryError("Invalid registry key: " + TooDeepText(path) + " (registry file " + file + ")");
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    // An empty name, as in "A\\\\B", or one with a leading or trailing separator, is refused, as
    // is any name containing a control character.
    bool bad = name.empty();
    for (char c : name) bad = bad || IsControl(c);
    if (bad) {
      throw RegistryError("Invalid registry key name \"" + std::string(path) + "\" (registry file " +
                          file + ")");
    }
    names.push_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

Key* Find(Key& root, const KeyPath& names) {
  // Walks from the root one name at a time; the empty list finds the root itself.
  Key* key = &root;
  for (auto name : names) {
    key = key->Child(name);
    if (!key) return nullptr;
  }
  return key;
}

// Returns whether anything was created.
bool Create(Key& root, const KeyPath& names, Key** result) {
  // Existing keys along the path are reused, each missing one is added, and *result always gets
  // the last key.
  Key* key = &root;
  bool created = false;
  for (auto name : names) {
    Key* child = key->Child(name);
    if (!child) {
      child = key->AddChild(name);
      created = true;
    }
    key = child;
  }
  *result = key;
  return created;
}

// ---------------------------------------------------------- text form

void AppendQuoted(std::string& out, std::string_view text) {
  // Writes the form ParseQuoted reads: backslash, quote, newline, carriage return and tab get
  // short escapes, other control bytes become \x and two hexadecimal digits, so byte 0x01 is
  // written \x01.
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (IsControl(c)) {
          auto b = static_cast<unsigned char>(c);
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Each section carries the full path, values come before subkeys, and a key without values still
// gets its own section so that it survives a reload. The recursion is bounded by kMaxKeyDepth.
void AppendKey(std::string& out, const Key& key, const std::string& path) {
  out += "\n[";
  out += path;
  out += "]\n";
  for (const auto& [name, data] : key.values) {
    if (name.empty()) {
      // The empty name is written as @, which is why the parser refuses a quoted empty name.
      out += '@';
    } else {
      AppendQuoted(out, name);
    }
    out += '=';
    AppendQuoted(out, data);
    out += '\n';
  }
  for (const auto& child : key.children) AppendKey(out, *child, path + '\\' + child->name);
}

std::string Serialize(const Key& root) {
  std::string out;
  out += kHeader;
  out += '\n';
  out += kComment;
  // The root gets no section, so values on it could not be written; SplitKeyOfValue keeps changes
  // off the root.
  for (const auto& child : root.children) AppendKey(out, *child, child->name);
  out += '\n';
  // END comes last so that a file cut short can be told from a complete one.
  out += kEndMarker;
  out += '\n';
  return out;
}

// Keeps references to the text and the file name, which must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const std::string& file) : text_(text), file_(file) {}

  std::unique_ptr<Key> Parse() {
    auto root = std::make_unique<Key>();
    if (text_.empty()) Fail("the file is empty");
    // Since the text must end in a newline, every find of '\n' below succeeds and each line, END
    // included, is complete.
    if (text_.back() != '\n') Fail("the last line is incomplete (the file is truncated)");
    Key* current = nullptr;
    bool ended = false;
    std::unordered_set<const Key*> sectioned;
    size_t start = 0;
    while (start < text_.size()) {
      size_t end = text_.find('\n', start);
      std::string_view line = text_.substr(start, end - start);
      start = end + 1;
      ++lineNumber_;
      // Any line after END, even a blank one, counts as damage.
      if (ended) Fail("text after the END line");
      if (lineNumber_ == 1) {
        // A header that starts like this format but names another version gets its own message.
        if (line.substr(0, kHeaderPrefix.size()) == kHeaderPrefix && line != kHeader) {
          Fail("unsupported format version \"" + std::string(line.substr(kHeaderPrefix.size())) +
               "\"");
        }
        if (line != kHeader) Fail("the first line is not \"" + std::string(kHeader) + "\"");
        continue;
      }
      // Blank lines and lines starting with ';' are skipped from the second line on.
      if (line.empty() || line.front() == ';') continue;
      if (line == kEndMarker) {
        ended = true;
      } else if (line.front() == '[') {
        // At least one character between the brackets, so "[]" cannot make the root a section.
        if (line.size() < 3 || line.back() != ']') Fail("bad key line");
        std::string_view path = line.substr(1, line.size() - 2);
        // Checked here so that a deep path reports the damaged-file message with its line rather
        // than SplitPath's message.
        if (PathDepth(path) > kMaxKeyDepth) Fail(TooDeepText(path));
        KeyPath names;
        try {
          names = SplitPath(path, file_);
        } catch (const RegistryError&) {
          Fail("bad key name \"" + std::string(path) + "\"");
        }
        // Keys created on the way by a deeper section are reused, so "[A\\B]" followed by "[A]" is
        // accepted, while a second "[A]" is not.
        Create(*root, names, &current);
        if (!sectioned.insert(current).second) Fail("the key \"" + std::string(path) + "\" appears twice");
      } else {
        // A value needs a section above it.
        if (!current) Fail("a value before the first key");
        ParseValue(line, *current);
      }
    }
    if (!ended) Fail("no END line (the file is truncated)");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    // lineNumber_ is still 0 when the file is empty, so no line is named.
    std::string where = lineNumber_ > 0 ? " (line " + std::to_string(lineNumber_) + ": " : " (";
    throw RegistryError("The registry file " + file_ + " is damaged" + where + what + ")");
  }

  void ParseValue(std::string_view line, Key& key) {
    size_t pos = 0;
    std::string name;
    // line is never empty here, since blank lines are skipped before ParseValue is called.
    if (line[0] == '@') {
      pos = 1;
    } else if (line[0] == '"') {
      name = ParseQuoted(line, pos);
      if (name.empty()) Fail("an empty value name (the default value is written @)");
    } else {
      Fail("bad line");
    }
    if (pos >= line.size() || line[pos] != '=') Fail("'=' expected");
    ++pos;
    std::string data = ParseQuoted(line, pos);
    if (pos != line.size()) Fail("text after the value");
    // Names are compared with case ignored, so "Name" and "NAME" in one section count as the same
    // value.
    if (key.Value(name)) Fail("the value \"" + name + "\" appears twice");
    key.values.emplace_back(std::move(name), std::move(data));
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // A quoted string at `pos`; leaves `pos` after its closing quote.
  std::string ParseQuoted(std::string_view line, size_t& pos) {
    // On success pos ends just after the closing quote, which ParseValue uses to find '=' and the
    // end of the line.
    if (pos >= line.size() || line[pos] != '"') Fail("'\"' expected");
    ++pos;
    std::string out;
    while (true) {
      if (pos >= line.size()) Fail("unterminated string");
      char c = line[pos++];
      if (c == '"') return out;
      // Raw control characters, tab included, must appear escaped.
      if (IsControl(c)) Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos >= line.size()) Fail("unterminated string");
      char e = line[pos++];
      switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
          // Exactly two hexadecimal digits of either case must follow, so "\x7f" gives byte 0x7F
          // and "\x7" fails.
          int hi = pos < line.size() ? HexDigit(line[pos]) : -1;
          int lo = pos + 1 < line.size() ? HexDigit(line[pos + 1]) : -1;
          if (hi < 0 || lo < 0) Fail("bad \\x escape");
          out += static_cast<char>(hi * 16 + lo);
          pos += 2;
          break;
        }
        default: Fail(std::string("unknown escape \\") + e);
      }
    }
  }

  std::string_view text_;
  const std::string& file_;
  size_t lineNumber_ = 0;
};

// ---------------------------------------------------------- the file

class Fd {
 public:
  // Owns one descriptor and closes it on destruction; it cannot be copied.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }
  // Returns the errno of a failed close, 0 otherwise.
  int Close() {
    // fd_ is set to -1 even when close fails, so the descriptor is never closed twice.
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

enum class LockMode { Shared, Exclusive };

// The lock lives on a side file: the registry file itself is replaced by
// rename, which would leave a lock on it with the old, unlinked file. flock
// locks belong to the open file description, so two threads of one process
// exclude each other as two processes do.
class FileLock {
 public:
  // The lock file is created when missing; in exclusive mode any failure to open or lock raises
  // RegistryError.
  FileLock(const std::string& file, LockMode mode) {
    std::string lockPath = file + kLockSuffix;
    fd_.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    // Shared mode tolerates some open failures and then goes on without a lock.
    if (!fd_ && mode == LockMode::Shared) {
      int error = errno;
      // A reader may lack the right to create or write the lock file. The
      // file is only ever replaced whole, so reading without the lock still
      // sees one complete version.
      if (error == ENOENT) return;
      if (error == EACCES || error == EROFS || error == EPERM) {
        // flock works on a descriptor opened read-only, so a reader without write access can still
        // share the lock.
        fd_.Reset(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_) return;
      } else {
        throw RegistryError("Cannot lock the registry file " + file + ": " + ErrnoText(error));
      }
    }
    if (!fd_) throw RegistryError("Cannot lock the registry file " + file + ": " + ErrnoText(errno));
    int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
    // flock blocks until the lock is granted; a wait cut short by a signal is retried.
    while (::flock(fd_.Get(), operation) != 0) {
      if (errno != EINTR) {
        throw RegistryError("Cannot lock the registry file " + file + ": " + ErrnoText(errno));
      }
    }
  }
  // Closing the descriptor releases the lock.

 private:
  Fd fd_;
};

// Every I/O failure reports what was tried and the system's text for the errno value.
[[noreturn]] void ThrowIo(const char* what, const std::string& file, int error) {
  throw RegistryError(std::string("Cannot ") + what + " the registry file " + file + ": " +
                      ErrnoText(error));
}

// The file's bytes, or nothing when it does not exist.
std::optional<std::string> ReadWhole(const std::string& file) {
  // Reads without any lock of its own; callers hold one.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    ThrowIo("read", file, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowIo("read", file, errno);
  // Opening a folder read-only succeeds, so a folder in the file's place is caught here.
  if (S_ISDIR(st.st_mode)) ThrowIo("read", file, EISDIR);
  // A file over the limit is taken as damaged before anything is read.
  if (st.st_size > kMaxFileSize) {
    throw RegistryError("The registry file " + file + " is damaged (it is too large)");
  }
  std::string text;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("read", file, errno);
    }
    if (n == 0) break;
    // The limit is checked again while reading, so a file that grows after fstat is still bounded.
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
      throw RegistryError("The registry file " + file + " is damaged (it is too large)");
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A missing file loads as an empty root, so the first change creates the file.
std::unique_ptr<Key> Load(const std::string& file) {
  std::optional<std::string> text = ReadWhole(file);
  if (!text) return std::make_unique<Key>();
  return Parser(*text, file).Parse();
}

// "r.reg" gives ".", "/r.reg" gives "/" and "/a/b/r.reg" gives "/a/b".
std::string Folder(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// Creates each leading part of the folder in turn, for "/a/b" first "/a" then "/a/b"; folders that
// exist already are passed over.
void MakeFolders(const std::string& file) {
  std::string folder = Folder(file);
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i != folder.size() && folder[i] != '/') continue;
    std::string prefix = folder.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      throw RegistryError("Cannot create the folder " + prefix + " of the registry file " + file +
                          ": " + ErrnoText(errno));
    }
  }
}

// Writes a new version beside the file and renames it over the file, so a
// reader or a crash sees either the old or the new version, never a part.
void ReplaceWhole(const std::string& file, const std::string& contents) {
  // The temporary file sits in the same folder so that rename can replace the file in one step.
  std::string temp = file + kTempSuffix;
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) ThrowIo("write", file, errno);
  // On any failure the temporary file is closed and removed before the error is raised.
  auto fail = [&](int error) {
    fd.Close();
    ::unlink(temp.c_str());
    ThrowIo("write", file, error);
  };
  // mkostemp creates the file readable only by its owner; 0644 lets other users read the registry.
  if (::fchmod(fd.Get(), 0644) != 0) fail(errno);
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd.Get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<size_t>(n);
  }
  // The data reaches the disk before the name points to it, so a crash cannot leave the new name
  // on an incomplete file.
  if (::fsync(fd.Get()) != 0) fail(errno);
  // A failing close can report a write error, so it counts as a failed write.
  if (int error = fd.Close(); error != 0) fail(error);
  // rename replaces the old file in one step; readers holding it open keep reading the old
  // version.
  if (::rename(temp.c_str(), file.c_str()) != 0) fail(errno);
  // Makes the rename itself durable. The new version is in place already,
  // so a failure here is no reason to report the change as not made.
  Fd folder(::open(Folder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.Get());
}

// One locked read-modify-write. `change` returns whether it changed the
// tree; an unchanged tree is not written.
template <class Change>
auto Mutate(const std::string& file, Change change) {
  // The folders must exist before the lock file can be created in them.
  MakeFolders(file);
  // The exclusive lock is held from loading to writing, so concurrent changes run one after
  // another and none is lost; it is released when the function returns.
  FileLock lock(file, LockMode::Exclusive);
  std::unique_ptr<Key> root = Load(file);
  // change returns a pair of whether the tree changed and the value to hand back.
  auto [changed, result] = change(*root);
  if (changed) ReplaceWhole(file, Serialize(*root));
  return result;
}

template <class Look>
auto Read(const std::string& file, Look look) {
  // Reading creates no folders; a missing file reads as an empty registry.
  FileLock lock(file, LockMode::Shared);
  std::unique_ptr<Key> root = Load(file);
  return look(*root);
}

// Changes need at least one key name; the empty path, the root, is refused.
KeyPath SplitKeyOfValue(std::string_view key, const std::string& file) {
  KeyPath names = SplitPath(key, file);
  if (names.empty()) {
    throw RegistryError("The registry root takes no values and cannot be changed (registry file " +
                        file + ")");
  }
  return names;
}

}  // namespace

std::string Registry::DefaultPath() {
  // The environment variable overrides the system path only when set and non-empty.
  const char* fromEnvironment = std::getenv("QUARV_REGISTRY");
  return fromEnvironment && *fromEnvironment ? fromEnvironment : kSystemPath;
}

Registry::Registry(std::string path) : path_(std::move(path)) {}

// Creating a key that already exists writes nothing.
void Registry::CreateKey(std::string_view key) {
  KeyPath names = SplitKeyOfValue(key, path_);
  Mutate(path_, [&](Key& root) {
    Key* made = nullptr;
    return std::pair{Create(root, names, &made), 0};
  });
}

bool Registry::KeyExists(std::string_view key) const {
  // The empty path names the root, which always exists.
  KeyPath names = SplitPath(key, path_);
  return Read(path_, [&](Key& root) { return Find(root, names) != nullptr; });
}

// Missing keys along the path are created; the file is rewritten only when the key or value is new
// or the data differs.
void Registry::SetValue(std::string_view key, std::string_view name, std::string_view data) {
  KeyPath names = SplitKeyOfValue(key, path_);
  Mutate(path_, [&](Key& root) {
    Key* target = nullptr;
    bool changed = Create(root, names, &target);
    // A value found with case ignored keeps the name it was first stored under; only its data is
    // replaced.
    if (auto* value = target->Value(name)) {
      if (value->second != data) {
        value->second = std::string(data);
        changed = true;
      }
    } else {
      target->values.emplace_back(std::string(name), std::string(data));
      changed = true;
    }
    return std::pair{changed, 0};
  });
}

// Gives nothing both when the key is missing and when it has no such value.
std::optional<std::string> Registry::GetValue(std::string_view key, std::string_view name) const {
  KeyPath names = SplitPath(key, path_);
  return Read(path_, [&](Key& root) -> std::optional<std::string> {
    Key* found = Find(root, names);
    if (!found) return std::nullopt;
    auto* value = found->Value(name);
    if (!value) return std::nullopt;
    return value->second;
  });
}

// Returns whether the value existed; when it did not, the file is not written.
bool Registry::DeleteValue(std::string_view key, std::string_view name) {
  KeyPath names = SplitKeyOfValue(key, path_);
  return Mutate(path_, [&](Key& root) {
    Key* found = Find(root, names);
    auto* value = found ? found->Value(name) : nullptr;
    if (!value) return std::pair{false, false};
    // The pointer returned by Value is turned into an iterator through its offset in the vector.
    found->values.erase(found->values.begin() + (value - found->values.data()));
    return std::pair{true, true};
  });
}

// Only a key without subkeys is deleted, so HasSubkeys leaves the tree and the file untouched, as
// does NotFound.
Registry::DeleteKeyResult Registry::DeleteKey(std::string_view key) {
  KeyPath names = SplitKeyOfValue(key, path_);
  return Mutate(path_, [&](Key& root) {
    // names is never empty here, since SplitKeyOfValue refuses the root, so dropping the last name
    // is valid.
    KeyPath parentNames(names.begin(), names.end() - 1);
    Key* parent = Find(root, parentNames);
    Key* found = parent ? parent->Child(names.back()) : nullptr;
    if (!found) return std::pair{false, DeleteKeyResult::NotFound};
    if (!found->children.empty()) return std::pair{false, DeleteKeyResult::HasSubkeys};
    parent->RemoveChild(found);
    return std::pair{true, DeleteKeyResult::Deleted};
  });
}

// Names come in the order the keys were added or read from the file; a missing key gives an empty
// list.
std::vector<std::string> Registry::SubKeys(std::string_view key) const {
  KeyPath names = SplitPath(key, path_);
  return Read(path_, [&](Key& root) {
    std::vector<std::string> result;
    if (Key* found = Find(root, names)) {
      for (const auto& child : found->children) result.push_back(child->name);
    }
    return result;
  });
}

// A copy of the key's values in stored order; a missing key gives an empty list.
std::vector<std::pair<std::string, std::string>> Registry::Values(std::string_view key) const {
  KeyPath names = SplitPath(key, path_);
  return Read(path_, [&](Key& root) {
    Key* found = Find(root, names);
    return found ? found->values : std::vector<std::pair<std::string, std::string>>{};
  });
}
