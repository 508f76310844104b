// Reading one value of an ini file, as the Windows profile functions read
// it: section and key names match whatever their letter case, the first
// matching key wins, blanks around the value and one pair of quotes
// around it are removed. A file, section or key that is missing gives the
// empty text. The file is never written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The longest value returned; a longer one is cut to this many bytes.
constexpr std::size_t kMaxIniValue = 2047;

// Opens the file at path, reads the value and closes it again before
// returning: every call sees the file as it is now.
std::string ReadIniString(const std::string& path, std::string_view section, std::string_view key);

// The same over an open stream (read from its current position).
std::string ReadIniString(std::FILE* file, std::string_view section, std::string_view key);
