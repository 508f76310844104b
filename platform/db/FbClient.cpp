#include "platform/db/FbClient.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/MessageFormat.h"

namespace {

// A dlopen handle. RTLD_NODELETE keeps the code mapped after dlclose, so
// Firebird's own threads and exit handlers never run on unmapped code.
class SharedLibrary {
 public:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary() {
    if (handle_) dlclose(handle_);
  }
  void* Symbol(const char* name) const { return dlsym(handle_, name); }

 private:
  void* handle_;
};

struct LoadedClient {
  SharedLibrary library;
  Firebird::IMaster* master;
};

std::mutex gClientsLock;
// Guarded by gClientsLock. Entries are never removed.
std::map<std::string, LoadedClient>& Clients() {
  static std::map<std::string, LoadedClient> clients;
  return clients;
}

}  // namespace

Firebird::IMaster* FbClient::Master(const std::string& libraryPath,
                                    const std::string& engineConfigFolder) {
  std::lock_guard<std::mutex> hold(gClientsLock);
  auto& clients = Clients();
  if (auto it = clients.find(libraryPath); it != clients.end()) return it->second.master;

  if (clients.empty() && !engineConfigFolder.empty() && !getenv("FIREBIRD") &&
      access((engineConfigFolder + "/firebird.conf").c_str(), R_OK) == 0) {
    // Before any Firebird code runs in the process, so no thread of its
    // own reads the environment meanwhile.
    setenv("FIREBIRD", engineConfigFolder.c_str(), 0);
  }

  void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* reason = dlerror();
    throw EDatabaseError(FormatMessage(db_messages::kClientLibraryMissing, libraryPath.c_str(),
                                       reason ? reason : "unknown reason"));
  }
  SharedLibrary library(handle);
  using GetMaster = Firebird::IMaster* (*)();
  auto getMaster = reinterpret_cast<GetMaster>(library.Symbol("fb_get_master_interface"));
  Firebird::IMaster* master = getMaster ? getMaster() : nullptr;
  if (!master) throw EDatabaseError(FormatMessage(db_messages::kClientLibraryBad, libraryPath.c_str()));
  auto [it, inserted] = clients.try_emplace(libraryPath, LoadedClient{std::move(library), master});
  (void)inserted;
  return it->second.master;
}
