/*
 * Each TestDatabase makes its own temporary folder with mkdtemp and creates DB.FDB through
 * Firebird's API with the test engine settings. It then runs the system schema unless asked not
 * to, and the destructor removes the folder. ExecScript, Exec and Query each build a new
 * TSQLConnection set up by Configure, so each runs on a connection of its own.
 */
#include "platform/db/testing/TestDatabase.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/data/DataSet.h"
#include "platform/db/DatabaseError.h"
#include "platform/db/FbAttachment.h"
#include "platform/db/FbClient.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SqlScript.h"

namespace {

constexpr const char* kUser = "SYSDBA";
constexpr const char* kPassword = "masterkey";

}  // namespace

// The embedded engine loads ICU for its collations and never frees ICU's
// caches: not a leak of the system's code, so LeakSanitizer leaves it out in
// every program that uses test databases.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libicuuc.so\nleak:libicui18n.so\n"; }

TestDatabase::TestDatabase(Schema schema) {
  const char* tmp = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarv-db-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the folder's real name.
  if (!mkdtemp(pattern.data())) throw Exception("Cannot make a temporary folder " + pattern);
  folder_ = pattern;
  path_ = folder_ + "/DB.FDB";
  try {
    FbAttachParams params{path_, kUser, kPassword, 3};
    // EngineFolder is passed so the engine runs with the tests' settings.
    Firebird::IMaster* master = FbClient::Master("libfbclient.so.2", EngineFolder());
    FbHandle<Firebird::IAttachment> made = FbOpenDatabase(master, params, FbOpenMode::Create);
    // The attachment is used only to create the file; the schema and later work go over
    // connections of their own.
    made.Reset();
    if (schema == Schema::System) ExecScript(SchemaScript());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TestDatabase::~TestDatabase() {
  // Errors are ignored here so the destructor cannot throw.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void TestDatabase::Configure(TSQLConnection& c) const {
  c.SetConnectionName("IBConnection");
  c.SetGetDriverFunc("getSQLDriverINTERBASE");
  c.SetDriverName("Interbase");
  c.SetLibraryName("dbexpint.dll");
  c.SetVendorLib("gds32.dll");
  // Cleared first, so calling Configure again on the same connection does not stack duplicate
  // entries.
  c.Params().Clear();
  c.Params().Add(std::string("User_Name=") + kUser);
  c.Params().Add(std::string("Password=") + kPassword);
  c.Params().Add("SQLDialect=3");
  c.Params().Add("DataBase=" + path_);
}

void TestDatabase::ExecScript(const std::string& sql) {
  TSQLConnection c;
  Configure(c);
  // Each statement runs on its own with no parameters. SplitSqlScript has already dropped empty
  // and comment-only pieces.
  for (const std::string& statement : SplitSqlScript(sql)) c.Execute(statement, nullptr);
}

int TestDatabase::Exec(const std::string& sql) {
  TSQLConnection c;
  Configure(c);
  return c.Execute(sql, nullptr);
}

std::unique_ptr<TDataSet> TestDatabase::Query(const std::string& sql) {
  TSQLConnection c;
  Configure(c);
  std::unique_ptr<TDataSet> rows;
  c.Execute(sql, nullptr, &rows);
  return rows;
}

std::string TestDatabase::SchemaScript() {
  // Read in binary so the script's bytes reach the engine unchanged. QUARV_SCHEMA_FILE is a macro
  // set at build time.
  std::ifstream in(QUARV_SCHEMA_FILE, std::ios::binary);
  if (!in) throw Exception(std::string("Cannot read ") + QUARV_SCHEMA_FILE);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TestDatabase::EngineFolder() {
  // The engine settings folder is the one that holds the file QUARV_ENGINE_CONFIG names.
  return std::filesystem::path(QUARV_ENGINE_CONFIG).parent_path().string();
}
