// A fresh Firebird database for one test: a new folder under the temporary
// directory holding DB.FDB (made through Firebird's API, with the system's
// schema unless told otherwise), removed with everything in it when the
// object goes.
//
//   TestDatabase db;
//   TSQLConnection c;
//   db.Configure(c);                    // the shared connection's settings
//   db.ExecScript("insert into bgrou (gid) values (1)");
//   auto rows = db.Query("select count(*) from bgrou");   // its own attachment
//   EXPECT_EQ(rows->Fields(0).AsInteger(), 1);
//
// The engine runs in this process with the settings of
// server/schema/firebird.conf (SuperClassic), so a second attachment, or
// another process, may open the file while a test holds it open.
#pragma once

#include <memory>
#include <string>

class TDataSet;
class TSQLConnection;

class TestDatabase {
 public:
  enum class Schema { System, None };

  // Raises EDatabaseError (or Exception) when the database cannot be made.
  explicit TestDatabase(Schema schema = Schema::System);
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  ~TestDatabase();

  // The folder, without a trailing slash, and the database file in it.
  const std::string& Folder() const { return folder_; }
  const std::string& Path() const { return path_; }

  // Gives `connection` the settings the system's shared connection has:
  // connection name, driver, "gds32.dll", and User_Name, Password,
  // SQLDialect, DataBase (this file).
  void Configure(TSQLConnection& connection) const;

  // Runs each ";"-separated statement in a transaction of its own.
  void ExecScript(const std::string& sql);
  // Runs `sql` (no rows returned) and gives the rows affected.
  int Exec(const std::string& sql);
  // Runs a select on an attachment of its own and gives the open result.
  std::unique_ptr<TDataSet> Query(const std::string& sql);

  // The system's schema file.
  static std::string SchemaScript();
  // The folder of the engine settings the tests run with (FIREBIRD).
  static std::string EngineFolder();

 private:
  std::string folder_;
  std::string path_;
};
