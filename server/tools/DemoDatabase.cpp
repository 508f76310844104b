// pellsrv-demo-db FOLDER: makes FOLDER/DB/DB.FDB with the system's tables
// and the demo users (docs/server.md), and FOLDER/DB/firebird.conf beside it,
// so that a Pellsrv.so put into FOLDER serves it at once.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/Exception.h"
#include "platform/db/FbAttachment.h"
#include "platform/db/FbClient.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SqlScript.h"
#include "server/tools/DemoScripts.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw Exception("Cannot write " + path.string());
}

void RunScript(TSQLConnection& connection, const char* script) {
  for (const std::string& statement : SplitSqlScript(script)) connection.Execute(statement, nullptr);
}

int MakeDemoDatabase(const fs::path& folder) {
  const fs::path dbFolder = folder / "DB";
  const fs::path file = dbFolder / "DB.FDB";
  std::error_code ec;
  if (fs::exists(file, ec)) {
    std::fprintf(stderr, "pellsrv-demo-db: %s exists already; nothing was changed\n", file.c_str());
    return 1;
  }
  fs::create_directories(dbFolder, ec);
  if (ec) throw Exception("Cannot make " + dbFolder.string() + ": " + ec.message());
  // Before the engine first loads: it reads its settings from this folder.
  WriteFile(dbFolder / "firebird.conf", kEngineConfig);

  const char* password = std::getenv("PELLSRV_DB_PASSWORD");
  FbAttachParams params{file.string(), "SYSDBA", password ? password : "", 3};
  Firebird::IMaster* master = FbClient::Master("libfbclient.so.2", dbFolder.string());
  FbOpenDatabase(master, params, FbOpenMode::Create).Reset();
  try {
    TSQLConnection connection;
    connection.SetConnectionName("IBConnection");
    connection.SetDriverName("Interbase");
    connection.SetVendorLib("gds32.dll");
    connection.Params().Add("User_Name=sysdba");
    connection.Params().Add(std::string("Password=") + params.password);
    connection.Params().Add("SQLDialect=3");
    connection.Params().Add("DataBase=" + params.database);
    RunScript(connection, kSchemaScript);
    RunScript(connection, kDemoScript);
  } catch (...) {
    // A half-made database would be taken for a good one next time.
    fs::remove(file, ec);
    throw;
  }
  std::printf("%s\n", file.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: pellsrv-demo-db FOLDER   (makes FOLDER/DB/DB.FDB)\n");
    return 2;
  }
  try {
    return MakeDemoDatabase(fs::absolute(argv[1]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellsrv-demo-db: %s\n", e.what());
    return 1;
  }
}
