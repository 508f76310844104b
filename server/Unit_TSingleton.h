// What all clients of the library share: the one database connection with
// its holds, the online-user list and count, and the library's one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/text/StringList.h"
#include "server/ModulePath.h"

class TSQLConnection;

// The library's one lock, re-entrant because the library's methods call one
// another on the same thread while they hold it. It guards everything below
// and every use of the shared connection and its transaction.
extern std::recursive_mutex LibraryLock;
using LibraryGuard = std::lock_guard<std::recursive_mutex>;

// Names of logged-in users (8-bit, code page 936), in the order they were
// added; equal entries may repeat. Made and freed with the unit: a plain
// pointer, so that no static destructor frees it behind the unit's end step.
extern TStringList* OnlineUsers;
// The number of live remote data modules as last stored.
extern std::int32_t OnlineCount;

// The shared connection: one TSQLConnection, its identifier and its holder
// count; freed with its last hold.
struct SharedConnection;

// A counted reference to the shared connection. Giving it up (destruction
// or Release) takes LibraryLock, and the last one frees the connection.
class TConnectionHold {
 public:
  TConnectionHold() = default;
  TConnectionHold(TConnectionHold&& other) noexcept : shared_(other.shared_) { other.shared_ = nullptr; }
  TConnectionHold& operator=(TConnectionHold&& other) noexcept;
  TConnectionHold(const TConnectionHold&) = delete;
  TConnectionHold& operator=(const TConnectionHold&) = delete;
  ~TConnectionHold() { Release(); }

  explicit operator bool() const { return shared_ != nullptr; }
  // The connection's identifier: a 32-bit signed integer, never 0.
  std::int32_t Id() const;
  TSQLConnection& Connection() const;
  void Release();

 private:
  friend class TConnect;
  explicit TConnectionHold(SharedConnection* shared);
  SharedConnection* shared_ = nullptr;
};

// The number of holds on the live shared connection, 0 when there is none
// (for tests and diagnostics).
int SharedConnectionHolders();

// Constructions all yield one instance and share one count.
class TSingleton {
 public:
  virtual ~TSingleton() = default;
  // Adds Delta to the shared count and returns the new value.
  static std::int32_t AdjustCount(std::int32_t delta);
  std::int32_t InstanceCount() const { return AdjustCount(0); }

 protected:
  TSingleton() = default;
};

// Each remote data module takes one reference through it to the shared
// connection. REQUIRES: LibraryLock is taken inside; callers may hold it.
class TConnect : public TSingleton {
 public:
  // One more reference; the first one takes the live connection or makes a
  // new one. An exception gives the reference back.
  static TConnect* Create();
  // One reference less; the last gives up FConnection's hold and frees the
  // instance.
  void Destroy();
  // A new shared connection in FConnection, configured but not opened.
  void CreateConnection();
  // A new hold on the live shared connection when `id` is its identifier
  // and not 0; an empty hold otherwise.
  static TConnectionHold FindConnection(std::int32_t id);

  // Appends `name`, converted to code page 936.
  void AddOnlineUser(std::u16string_view name);
  // Appends the code page 936 bytes of a name as they are.
  void AddOnlineUser(std::string name);
  // Deletes the first entry equal to `name` with case ignored, if any.
  void RemoveOnlineUser(std::u16string_view name);
  void RemoveOnlineUser(std::string_view name);

  TConnectionHold FConnection;

 private:
  TConnect() = default;
};

class TPellsrvConf;

// The database password setting (docs/server.md): the password, and what
// the operator should hear about it.
struct TPasswordSetting {
  std::string password;
  // Why a password in Pellsrv.conf was not used, naming the file and never
  // the password; empty when there is nothing to say.
  std::string notice;
};
// `environment` ($PELLSRV_DB_PASSWORD) when it is set and not empty; else the
// "Password" line of `conf` when the file is private; else empty.
TPasswordSetting DatabasePasswordFrom(const char* environment, const TPellsrvConf& conf);
// The setting of this process: its environment, then Pellsrv.conf beside
// the library. Read at each new connection; the password is never logged.
TPasswordSetting DatabasePassword();

// Unit start-up and end steps, run by the library's load and unload.
void Unit_TSingleton_Initialization();
void Unit_TSingleton_Finalization();
