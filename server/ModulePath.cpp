#include "server/ModulePath.h"

#include <sys/stat.h>

#include <vector>

#include "platform/com/ModuleFile.h"

std::string LongFormOfPath(std::string_view path) {
  if (path.empty()) return {};
  // Absolute and lexically clean first; then the walk from the entry up to
  // the root, as the original does: each component found is put in front of
  // the result, and the first that cannot be looked up ends the walk.
  std::string absolute = LongPathForm(path);
  std::vector<std::string> parts;
  for (std::size_t i = 1; i < absolute.size();) {
    std::size_t j = absolute.find('/', i);
    if (j == std::string::npos) j = absolute.size();
    parts.push_back(absolute.substr(i, j - i));
    i = j + 1;
  }
  std::string result;
  while (!parts.empty()) {
    std::string rest;
    for (const auto& p : parts) rest += "/" + p;
    struct stat st;
    if (lstat(rest.c_str(), &st) != 0) break;
    result = "/" + parts.back() + result;
    parts.pop_back();
  }
  return result;
}

std::string LongModulePath() {
  // This function lies in the module that links it: the library or the program.
  return LongFormOfPath(ModuleFileName(reinterpret_cast<const void*>(&LongModulePath)));
}
