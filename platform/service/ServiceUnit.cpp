#include "platform/service/ServiceUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr char kSystemUnitFolder[] = "/etc/systemd/system";
constexpr char kWantsFolder[] = "multi-user.target.wants";

[[noreturn]] void Fail(const std::string& what, int code) {
  throw std::runtime_error(what + ": " + std::strerror(code));
}

std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

void WriteFileAtomically(const std::string& path, const std::string& text) {
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail(temporary, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      close(fd);
      unlink(temporary.c_str());
      Fail(temporary, code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    Fail(temporary, code);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    unlink(temporary.c_str());
    Fail(path, code);
  }
}

}  // namespace

std::string ServiceUnitFolder() {
  const char* folder = std::getenv("QUARV_UNIT_DIR");
  return folder && *folder ? folder : kSystemUnitFolder;
}

bool IsSystemUnitFolder(const std::string& folder) { return folder == kSystemUnitFolder; }

std::string ServiceUnitName(const TService& service) { return service.Name() + ".service"; }

std::string QuoteUnitWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string ServiceUnitText(const TService& service, const std::string& programPath) {
  std::string folder = FolderOf(programPath);
  std::string text;
  text += "# Written by QuarvService /INSTALL and removed by /UNINSTALL.\n";
  text += "[Unit]\n";
  text += "Description=" + service.DisplayName() + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  // READY after the start handler succeeded, STOPPING and STATUS lines.
  text += "Type=notify\n";
  text += "ExecStart=" + QuoteUnitWord(programPath) + "\n";
  // No User=: the service runs as root. The database password
  // (PELLSRV_DB_PASSWORD=...) comes from this file, which only root may
  // read (mode 0600); an Environment= line would show it to every local
  // user through systemctl show.
  std::string environmentFile;
  for (char c : folder + "/" + service.Name() + ".env") {
    environmentFile += c == '%' ? std::string("%%") : std::string(1, c);
  }
  text += "EnvironmentFile=-" + environmentFile + "\n";
  text += "KillSignal=SIGTERM\n";
  // A stop cancels the engine work of every call in progress and then ends
  // in well under a second; what it still waits for is the engine undoing
  // a cancelled statement's changes and rolling back an open shared
  // transaction, which no cancel shortens. A minute leaves room for that
  // before SIGKILL, which leaves the database sound but its last
  // transaction for the next start to clean up.
  text += "TimeoutStopSec=60s\n";
  text += "Restart=no\n";
  if (service.StartType == stAuto || service.StartType == stBoot ||
      service.StartType == stSystem) {
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
  }
  return text;
}

void InstallServiceUnit(const TService& service, const std::string& programPath,
                        const std::string& folder) {
  std::string unit = folder + "/" + ServiceUnitName(service);
  WriteFileAtomically(unit, ServiceUnitText(service, programPath));
  std::string wants = folder + "/" + kWantsFolder;
  std::string link = wants + "/" + ServiceUnitName(service);
  unlink(link.c_str());
  if (service.StartType == stAuto || service.StartType == stBoot ||
      service.StartType == stSystem) {
    // What "systemctl enable" does: started with the system from now on.
    if (mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) Fail(wants, errno);
    if (symlink(unit.c_str(), link.c_str()) != 0) Fail(link, errno);
  }
}

void UninstallServiceUnit(const TService& service, const std::string& folder) {
  std::string unit = folder + "/" + ServiceUnitName(service);
  std::string link = folder + "/" + kWantsFolder + "/" + ServiceUnitName(service);
  if (unlink(link.c_str()) != 0 && errno != ENOENT) Fail(link, errno);
  if (unlink(unit.c_str()) != 0) Fail(unit, errno);
}
