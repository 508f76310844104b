// pellsrv-demo-db FOLDER: makes FOLDER/DB/DB.FDB with the system's tables
// and the demo users (docs/server.md), and FOLDER/DB/firebird.conf beside it,
// so that a Pellsrv.so put into FOLDER serves it at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/com/Exception.h"
#include "platform/db/FbAttachment.h"
#include "platform/db/FbClient.h"
#include "platform/db/SQLConnection.h"
#include "platform/db/SqlScript.h"
#include "server/tools/DemoScripts.h"

namespace {

namespace fs = std::filesystem;

// The engine takes its settings from the database's folder, so neither the
// folder nor the files in it may be writable by others, whatever the umask:
// folders are made 0755 at most, files get 0644.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

void MakeFolders(const fs::path& folder) {
  fs::path made;
  for (const fs::path& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), kFolderMode) != 0 && errno != EEXIST)
      throw Exception("Cannot make " + made.string() + ": " + std::strerror(errno));
  }
  if (!fs::is_directory(folder)) throw Exception("Cannot make " + folder.string() + ": it is not a folder");
}

void WriteFile(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
  if (fd < 0) throw Exception("Cannot write " + path.string() + ": " + std::strerror(errno));
  bool ok = ::fchmod(fd, kFileMode) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) throw Exception("Cannot write " + path.string() + ": " + std::strerror(error));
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
  MakeFolders(dbFolder);
  // Before the engine first loads: it reads its settings from this folder.
  WriteFile(dbFolder / "firebird.conf", kEngineConfig);

  const char* password = std::getenv("PELLSRV_DB_PASSWORD");
  FbAttachParams params{file.string(), "SYSDBA", password ? password : "", 3};
  Firebird::IMaster* master = FbClient::Master("libfbclient.so.2", dbFolder.string());
  FbOpenDatabase(master, params, FbOpenMode::Create).Reset();
  // The engine makes the database file as the umask allows; others keep
  // what they may read, but never write.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || ::chmod(file.c_str(), st.st_mode & 07755) != 0)
    throw Exception("Cannot set the mode of " + file.string() + ": " + std::strerror(errno));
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
