#include "platform/com/SharedLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

SharedLibrary::LoadResult SharedLibrary::Load(const std::string& path) {
  LoadResult result;
  // dlopen searches the library path for a bare name; a server is always
  // named by its file, so a file that is not there is reported as such.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    result.failure = LoadFailure::FileMissing;
    result.error = std::strerror(errno);
    return result;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    result.failure = LoadFailure::NotLoadable;
    result.error = text ? text : "unknown loader error";
    return result;
  }
  result.library = SharedLibrary(handle);
  return result;
}

void* SharedLibrary::Symbol(const char* name, std::string* error) const {
  if (!handle_) {
    if (error) *error = "no library loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address && error) {
    const char* text = dlerror();
    *error = text ? text : std::string("undefined symbol: ") + name;
  }
  return address;
}

void SharedLibrary::Close() noexcept {
  if (handle_) dlclose(std::exchange(handle_, nullptr));
}
