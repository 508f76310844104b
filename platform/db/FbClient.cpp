#include "platform/db/FbClient.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/db/DatabaseError.h"
#include "platform/db/DbMessages.h"
#include "platform/db/FbEngineFolder.h"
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

// Guarded by gClientsLock.
std::string gEngineNote;

// The real path of `path`, or `path` itself when it has none.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// After the first load, before any attachment: the engine loads its
// character-set modules when it first attaches. `pointedRoot` is the folder
// FIREBIRD was set to here, empty when the process brought its own.
std::string CheckIntlModule(Firebird::IMaster* master, const std::string& pointedRoot) {
  Firebird::IConfigManager* config = master->getConfigManager();
  const char* installedFolder = config ? config->getDirectory(Firebird::IConfigManager::DIR_INTL) : nullptr;
  const char* engineRoot = config ? config->getRootDirectory() : nullptr;
  if (!installedFolder || !engineRoot) return {};
  const std::string root = pointedRoot.empty() ? RealPath(engineRoot) : pointedRoot;
  // An engine whose modules live in its root finds them wherever it is.
  if (RealPath(installedFolder) == RealPath(root + "/intl")) return {};
  const std::string installed = std::string(installedFolder) + "/libfbintl.so";
  std::string reason;
  if (!pointedRoot.empty()) {
    reason = fb_engine_folder::CopyIntlModule(root, installed);
  } else if (access((root + "/" + fb_engine_folder::kIntlModule).c_str(), R_OK) != 0) {
    reason = "FIREBIRD names it and it has no " + std::string(fb_engine_folder::kIntlModule);
  }
  if (reason.empty()) return {};
  return FormatMessage(db_messages::kIntlModuleMissing, root.c_str(), reason.c_str(), installed.c_str(),
                       root.c_str());
}

}  // namespace

std::string FbClient::EngineNote() {
  std::lock_guard<std::mutex> hold(gClientsLock);
  return gEngineNote;
}

Firebird::IMaster* FbClient::Master(const std::string& libraryPath,
                                    const std::string& engineConfigFolder) {
  std::lock_guard<std::mutex> hold(gClientsLock);
  auto& clients = Clients();
  if (auto it = clients.find(libraryPath); it != clients.end()) return it->second.master;

  const bool first = clients.empty();
  std::string pointedRoot;
  if (first && !engineConfigFolder.empty() && !getenv("FIREBIRD") &&
      access((engineConfigFolder + "/firebird.conf").c_str(), R_OK) == 0) {
    // Before any Firebird code runs in the process, so no thread of its
    // own reads the environment meanwhile. By its real path: the engine
    // matches its modules by theirs.
    pointedRoot = RealPath(engineConfigFolder);
    setenv("FIREBIRD", pointedRoot.c_str(), 0);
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
  if (first) gEngineNote = CheckIntlModule(master, pointedRoot);
  auto [it, inserted] = clients.try_emplace(libraryPath, LoadedClient{std::move(library), master});
  (void)inserted;
  return it->second.master;
}
