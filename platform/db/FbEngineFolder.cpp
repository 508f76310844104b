/*
 * Keeps a copy of the engine's character-set module in a root folder, touching the disk only when
 * the bytes there differ from the installed module. Both files are read whole, with a size cap and
 * without following links. The copy is written to a unique temporary file beside the target,
 * synced, and renamed over it. Fd closes its descriptor on every early return unless Release hands
 * it over. Failures come back as text built from the step, the path and errno, never as
 * exceptions.
 */
#include "platform/db/FbEngineFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace fb_engine_folder {
namespace {

// Far above the module's size (about 1 MiB); a file beyond it is not the
// module and is not read whole.
constexpr off_t kMaxModuleBytes = 64 << 20;

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Owns a descriptor and closes it on scope exit. Release hands it over so the caller can close it
// and see close's own error.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The whole content of the regular file `path` (a link is not followed).
// False with errno set when it cannot be read.
bool ReadFile(const std::string& path, std::string& content) {
  // O_NOFOLLOW makes a link at the path fail to open. A target that is a link therefore never
  // compares equal and gets replaced.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxModuleBytes) {
    errno = EINVAL;
    return false;
  }
  content.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::read(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A file that shrank after fstat ends the loop early, and the resize below keeps only the
    // bytes actually read.
    if (n == 0) break;  // shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  content.resize(done);
  return true;
}

bool WriteAll(int fd, const std::string& content) {
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 counts as failure, so a write that makes no progress cannot loop
    // forever.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string CopyIntlModule(const std::string& root, const std::string& installedModule) {
  std::string module;
  if (!ReadFile(installedModule, module)) return Reason("Cannot read", installedModule, errno);

  const std::string folder = root + "/intl";
  const std::string target = root + "/" + kIntlModule;
  std::string present;
  // Any failure to read the target (missing, a link, not a regular file) falls through to
  // rewriting it.
  if (ReadFile(target, present) && present == module) return {};

  // The chmod runs only when this call made the folder, because the umask may have removed bits
  // from 0755.
  if (::mkdir(folder.c_str(), 0755) == 0) {
    if (::chmod(folder.c_str(), 0755) != 0) return Reason("Cannot set the mode of", folder, errno);
  } else if (errno != EEXIST) {
    return Reason("Cannot make", folder, errno);
  }
  struct stat st {};
  // lstat rather than stat: an intl that is a link, even one to a folder, is not S_ISDIR and is
  // refused with ENOTDIR.
  if (::lstat(folder.c_str(), &st) != 0) return Reason("Cannot make", folder, errno);
  if (!S_ISDIR(st.st_mode)) return Reason("Cannot make", folder, ENOTDIR);

  std::string temporary = target + ".XXXXXX";
  // mkostemp replaces the XXXXXX with a unique suffix and creates the file 0600, which is why
  // fchmod follows.
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return Reason("Cannot write in", folder, errno);
  bool ok = ::fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), module) && ::fsync(fd.get()) == 0;
  // errno is saved right away, so the close below cannot overwrite the error of the step that
  // failed.
  int error = errno;
  // A close error is reported only when every earlier step succeeded, so the first failure is the
  // one named.
  if (::close(fd.Release()) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return Reason("Cannot write", target, error);
  }
  return {};
}

}  // namespace fb_engine_folder
