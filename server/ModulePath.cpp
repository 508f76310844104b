#include "server/ModulePath.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// "/a/./b//c" -> {"a", "b", "c"}; ".." drops the component before it, as
// the walk below never looks a component up twice.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  return parts;
}

std::string Absolute(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return std::string(path);
  return std::string(cwd) + "/" + std::string(path);
}

}  // namespace

std::string LongFormOfPath(std::string_view path) {
  if (path.empty()) return {};
  std::vector<std::string> parts = Components(Absolute(path));
  // Walk from the entry up to the root as the original does: each found
  // entry is put in front of the result; the first failing look-up ends it.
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
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&LongModulePath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) &&
      map && map->l_name && map->l_name[0] != '\0')
    return LongFormOfPath(map->l_name);
  // The program itself: the dynamic linker knows it by no name.
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return LongFormOfPath(std::string_view(buffer, static_cast<std::size_t>(n)));
}
