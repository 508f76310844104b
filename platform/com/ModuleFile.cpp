/*
 * Finds the file of a loaded module through the dynamic linker's link map, falling back to the
 * running executable, and brings paths into an absolute form by working only on their text.
 */
#include "platform/com/ModuleFile.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <vector>

std::string LongPathForm(std::string_view path) {
  if (path.empty()) return {};
  std::string absolute;
  // A relative path is joined to the working folder; if getcwd fails, the path is taken from the
  // root instead.
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) absolute = cwd;
    absolute += '/';
  }
  absolute += path;

  std::vector<std::string_view> parts;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // ".." above the root is dropped, so "/../a" gives "/a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  // A path whose components all cancel out, such as "/a/..", gives the root.
  return result.empty() ? "/" : result;
}

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  // RTLD_DL_LINKMAP makes dladdr1 also return the link-map entry of the module; a zero result
  // means the address is in no loaded module.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP)) return {};
  if (map && map->l_name && map->l_name[0] != '\0') return LongPathForm(map->l_name);
  // The program's own link-map entry has no name.
  char buffer[PATH_MAX];
  // readlink writes no terminator, so its returned length bounds the view; one byte of the buffer
  // is kept free.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return LongPathForm(std::string_view(buffer, static_cast<std::size_t>(n)));
}
