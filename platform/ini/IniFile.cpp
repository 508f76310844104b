#include "platform/ini/IniFile.h"

#include <ini.h>

#include <memory>
#include <mutex>

#include "platform/text/TextRules.h"

namespace {

// Room for a key, its "=" and the longest value, plus inih's own 3 bytes.
constexpr int kLineBuffer = 4096 + 3;

// inih's settings are process-wide; this reader is their only user. They
// turn it into a plain profile reader: no continuation lines (an indented
// line is no part of the value before it), no comments after a value (a
// ";" belongs to the value), a line buffer on the heap of a fixed size.
void ConfigureInih() {
  static std::once_flag once;
  std::call_once(once, [] {
    ini_allow_multiline = false;
    ini_allow_inline_comments = false;
    ini_use_stack = false;
    ini_allow_realloc = false;
    // Without realloc the buffer is made at the initial size.
    ini_initial_alloc = kLineBuffer;
    ini_max_line = kLineBuffer;
  });
}

// Reads one line into buf like fgets, except that the rest of a line too
// long for buf is skipped: inih would parse it as a line of its own, and a
// long value could then smuggle in a key.
char* ReadLine(char* buf, int size, void* stream) {
  auto* file = static_cast<std::FILE*>(stream);
  int n = 0;
  int c = EOF;
  while (n < size - 1 && (c = std::getc(file)) != EOF) {
    buf[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (n == 0 && c == EOF) return nullptr;
  if (n == size - 1 && buf[n - 1] != '\n') {
    // Keep a line end so that inih sees one whole line.
    buf[n - 1] = '\n';
    while ((c = std::getc(file)) != EOF && c != '\n') {
    }
  }
  buf[n] = '\0';
  return buf;
}

struct Lookup {
  std::string_view section;
  std::string_view key;
  bool found = false;
  std::string value;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* lookup = static_cast<Lookup*>(user);
  if (!lookup->found && SameTextAscii(section, lookup->section) && SameTextAscii(name, lookup->key)) {
    lookup->found = true;
    lookup->value = value ? value : "";
  }
  return 1;
}

std::string Unquoted(std::string text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::string ReadIniString(std::FILE* file, std::string_view section, std::string_view key) {
  ConfigureInih();
  Lookup lookup{section, key, false, {}};
  // A line inih cannot parse is skipped, as the profile functions skip it;
  // the result code only counts such lines.
  (void)ini_parse_stream(ReadLine, file, OnValue, &lookup);
  std::string value = Unquoted(lookup.value);
  if (value.size() > kMaxIniValue) value.resize(kMaxIniValue);
  return value;
}

std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return {};
  return ReadIniString(file.get(), section, key);
}
