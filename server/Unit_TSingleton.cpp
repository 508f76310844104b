/*
 * Keeps the one database connection the library's objects share, the online-user list and the
 * counted TConnect singleton, all under LibraryLock. TConnect::Create counts a construction and
 * builds the instance on the first. When InstanceCount() is 1, it either takes a hold on the live
 * connection or makes a new one. Destroy releases that hold, then deletes the instance once the
 * count returns to 0. A SharedConnection lives while TConnectionHold objects point at it, and the
 * last Release frees it and clears LiveConnection. Objects reach the connection only by presenting
 * its random identifier to FindConnection.
 */
#include "server/Unit_TSingleton.h"

#include <cstdlib>
#include <random>

#include "platform/com/Exception.h"
#include "platform/db/SQLConnection.h"
#include "platform/text/CodePage.h"
#include "server/Messages.h"
#include "server/OperatorLog.h"
#include "server/PellsrvConf.h"
#include "server/Unit_TServer.h"

// Recursive because locked code calls other locked code: Create holds it while AdjustCount and
// CreateConnection take it again.
std::recursive_mutex LibraryLock;
// Made by Unit_TSingleton_Initialization and deleted by Finalization; the online-user methods use
// it without a null check, so they belong between the two.
TStringList* OnlineUsers = nullptr;
std::int32_t OnlineCount = 0;

struct SharedConnection {
  TSQLConnection connection;
  // Never 0: NewConnectionId skips it, and FindConnection treats 0 as no connection.
  std::int32_t id = 0;
  int holders = 0;
};

namespace {

constexpr const char* kPasswordKey = "Password";

// All GUARDED_BY(LibraryLock).
std::int32_t SingletonCount = 0;
TConnect* SingletonInstance = nullptr;
SharedConnection* LiveConnection = nullptr;

// Identifiers are drawn at random so that no client can guess the live one
// from an earlier one; SetDBConnection refuses every other value anyway.
std::int32_t NewConnectionId() {
  static std::mt19937 rng{std::random_device{}()};
  std::int32_t id;
  do {
    id = static_cast<std::int32_t>(rng());
  } while (id == 0 || (LiveConnection && LiveConnection->id == id));
  return id;
}

// Called after a holder count drops. A connection still held is kept, and the freed one stops
// being live, so FindConnection can no longer hand it out.
void FreeIfUnheld(SharedConnection* shared) {
  if (shared->holders > 0) return;
  if (LiveConnection == shared) LiveConnection = nullptr;
  delete shared;  // closes the connection when it is open
}

}  // namespace

TConnectionHold::TConnectionHold(SharedConnection* shared) : shared_(shared) {
  if (shared_) ++shared_->holders;
}

// Ownership moves without touching holders: this hold gives back its own count first, the other's
// count becomes this one's, and a move onto itself changes nothing.
TConnectionHold& TConnectionHold::operator=(TConnectionHold&& other) noexcept {
  if (this != &other) {
    Release();
    shared_ = other.shared_;
    other.shared_ = nullptr;
  }
  return *this;
}

std::int32_t TConnectionHold::Id() const { return shared_ ? shared_->id : 0; }

TSQLConnection& TConnectionHold::Connection() const { return shared_->connection; }

void TConnectionHold::Release() {
  if (!shared_) return;
  LibraryGuard guard(LibraryLock);
  SharedConnection* shared = shared_;
  shared_ = nullptr;
  --shared->holders;
  FreeIfUnheld(shared);
}

int SharedConnectionHolders() {
  LibraryGuard guard(LibraryLock);
  return LiveConnection ? LiveConnection->holders : 0;
}

std::int32_t TSingleton::AdjustCount(std::int32_t delta) {
  LibraryGuard guard(LibraryLock);
  SingletonCount += delta;
  if (SingletonCount < 0) SingletonCount = 0;
  return SingletonCount;
}

TConnect* TConnect::Create() {
  LibraryGuard guard(LibraryLock);
  // The allocation step: every construction yields the one instance.
  if (AdjustCount(+1) == 1) {
    try {
      SingletonInstance = new TConnect;
    } catch (...) {
      AdjustCount(-1);
      throw;
    }
  }
  TConnect* self = SingletonInstance;
  try {
    // A connection is obtained only at InstanceCount() 1. The live one gains a holder when it
    // exists, so its identifier stays valid; otherwise a new one with a new identifier is made.
    if (self->InstanceCount() == 1) {
      if (LiveConnection)
        self->FConnection = TConnectionHold(LiveConnection);
      else
        self->CreateConnection();
    }
  } catch (...) {
    // A failed connection undoes the count taken above, and deletes the instance if this was its
    // only construction.
    if (AdjustCount(-1) == 0) {
      delete SingletonInstance;
      SingletonInstance = nullptr;
    }
    throw;
  }
  return self;
}

void TConnect::Destroy() {
  LibraryGuard guard(LibraryLock);
  if (InstanceCount() == 1) FConnection.Release();
  if (AdjustCount(-1) == 0 && SingletonInstance == this) {
    SingletonInstance = nullptr;
    delete this;
  }
}

void TConnect::CreateConnection() {
  LibraryGuard guard(LibraryLock);
  std::string modulePath = LongModulePath();
  // Everything up to the last slash: for /opt/app/Pellsrv.so the database is /opt/app/DB/DB.FDB. A
  // path with no slash gives an empty folder and the relative DB/DB.FDB.
  std::string folder = modulePath.substr(0, modulePath.rfind('/') + 1);
  std::string database = folder + "DB/DB.FDB";

  auto* shared = new SharedConnection;
  shared->id = NewConnectionId();
  FConnection = TConnectionHold(shared);
  LiveConnection = shared;

  TSQLConnection& c = shared->connection;
  // The name first: setting the driver while no name is set empties the rest.
  c.SetConnectionName("IBConnection");
  c.SetGetDriverFunc("getSQLDriverINTERBASE");
  c.SetDriverName("Interbase");
  c.SetLibraryName("dbexpint.dll");
  c.SetVendorLib("gds32.dll");
  // One reading of Pellsrv.conf serves the connection's password and the
  // library's inflation cap.
  TPellsrvConf conf = TPellsrvConf::Load(TPellsrvConf::BesideLibrary());
  TPasswordSetting password = DatabasePasswordFrom(std::getenv("PELLSRV_DB_PASSWORD"), conf);
  std::string limitNotice;
  // The cap is set each time a connection is made, so a changed MaxInflatedBytes takes effect with
  // the next new connection.
  ClientInflateLimitSetting = InflateLimitFrom(conf, limitNotice);
  if (!limitNotice.empty()) LogToOperator(limitNotice);
  // An unused password is reported to the operator and noted on the connection, which is still set
  // up, with the password left empty.
  if (!password.notice.empty()) {
    LogToOperator(password.notice);
    c.SetOpenErrorNote(msg::kPasswordNotUsed);
  }
  TStringList& params = c.Params();
  params.Add("User_Name=sysdba");
  params.Add("Password=" + password.password);
  params.Add("SQLDialect=3");
  params.Add("DataBase=" + database);
}

TConnectionHold TConnect::FindConnection(std::int32_t id) {
  LibraryGuard guard(LibraryLock);
  // An identifier of 0, a stale identifier or no live connection gives an empty hold, which
  // DoSetDBConnection refuses.
  if (id == 0 || !LiveConnection || LiveConnection->id != id) return {};
  return TConnectionHold(LiveConnection);
}

void TConnect::AddOnlineUser(std::u16string_view name) { AddOnlineUser(WideToAnsi(name)); }

void TConnect::AddOnlineUser(std::string name) {
  LibraryGuard guard(LibraryLock);
  OnlineUsers->Add(std::move(name));
}

void TConnect::RemoveOnlineUser(std::u16string_view name) {
  std::string ansi;
  try {
    ansi = WideToAnsi(name);
  } catch (const Exception&) {
    return;  // no entry can hold a name the code page cannot
  }
  RemoveOnlineUser(std::string_view(ansi));
}

void TConnect::RemoveOnlineUser(std::string_view name) {
  LibraryGuard guard(LibraryLock);
  // One entry goes per call: a name added twice stays listed once after one removal.
  long i = OnlineUsers->IndexOf(name);
  if (i >= 0) OnlineUsers->Delete(static_cast<std::size_t>(i));
}

TPasswordSetting DatabasePasswordFrom(const char* environment, const TPellsrvConf& conf) {
  // An empty variable is one left behind (Environment=PELLSRV_DB_PASSWORD=),
  // not a password: the file then counts.
  if (environment && *environment) return {environment, {}};
  TPasswordSetting setting;
  if (!conf.Problem().empty()) {
    setting.notice = conf.Problem();
    return setting;
  }
  // A password file others can read is no secret: it is not used.
  setting.notice = conf.SecretProblem(kPasswordKey);
  setting.password = conf.Secret(kPasswordKey).value_or(std::string());
  return setting;
}

TPasswordSetting DatabasePassword() {
  const char* environment = std::getenv("PELLSRV_DB_PASSWORD");
  // The variable is checked before anything is loaded, so when it is set, Pellsrv.conf is not read
  // at all.
  if (environment && *environment) return {environment, {}};
  return DatabasePasswordFrom(nullptr, TPellsrvConf::Load(TPellsrvConf::BesideLibrary()));
}

void Unit_TSingleton_Initialization() {
  OnlineUsers = new TStringList;
  OnlineCount = 0;
}

void Unit_TSingleton_Finalization() {
  delete OnlineUsers;
  OnlineUsers = nullptr;
}
