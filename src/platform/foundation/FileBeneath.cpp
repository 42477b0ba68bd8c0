#include "platform/foundation/FileBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumora {
namespace {

std::atomic<bool> gNoOpenat2{false};

Failure beneathFailure(int code, const std::string& path) { return Failure{code, path + ": " + std::strerror(code)}; }

std::string beneathRelative(const std::string& path) {
  std::size_t start = path.find_first_not_of('/');
  std::string relative = start == std::string::npos ? std::string() : path.substr(start);
  return relative.empty() ? std::string(".") : relative;
}

// The path the kernel gives for what `fd` has open; empty when it cannot say.
std::string beneathOpenedPath(int fd) {
  char buffer[4096];
  ssize_t n = ::readlink(descriptorPath(fd).c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool beneathInside(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.empty()) return false;
  if (folder == "/") return path.front() == '/';
  return path == folder ||
         (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

int beneathOpenat(int folderFd, const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::openat(folderFd, path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens by path and keeps what was opened only when it lies inside the folder. The
// path is first opened as a mere path descriptor, which has no effect on what it
// names (no device opened, no pipe waited on); only an item inside is then opened.
Expected<UniqueFd> beneathChecked(int folderFd, const std::string& relative, int flags, mode_t mode) {
  if (flags & O_CREAT) {
    // One name in a folder that is inside already, never through a link.
    if (relative.find('/') != std::string::npos || relative == "..") return beneathFailure(EXDEV, relative);
    int fd = beneathOpenat(folderFd, relative.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0) return beneathFailure(errno, relative);
    return UniqueFd(fd);
  }
  int fd = beneathOpenat(folderFd, relative.c_str(), O_PATH | O_CLOEXEC | (flags & (O_DIRECTORY | O_NOFOLLOW)), 0);
  if (fd < 0) return beneathFailure(errno, relative);
  UniqueFd path(fd);
  if (!beneathInside(beneathOpenedPath(folderFd), beneathOpenedPath(fd))) return beneathFailure(EXDEV, relative);
  if (flags & O_PATH) return path;
  // Opened again through the descriptor: the very item that was checked.
  int opened = beneathOpenat(AT_FDCWD, descriptorPath(fd).c_str(), flags & ~O_NOFOLLOW, mode);
  if (opened < 0) return beneathFailure(errno, relative);
  return UniqueFd(opened);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void useOpenBeneathFallbackForTesting(bool fallback) { gNoOpenat2 = fallback; }

Expected<UniqueFd> openFolder(const std::string& folder) {
  int fd = beneathOpenat(AT_FDCWD, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return beneathFailure(errno, folder);
  return UniqueFd(fd);
}

Expected<UniqueFd> openBeneath(int folderFd, const std::string& path, int flags, mode_t mode) {
  std::string relative = beneathRelative(path);
  if (relative.find('\0') != std::string::npos) return beneathFailure(EINVAL, relative);
  flags |= O_CLOEXEC;
  if (!gNoOpenat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    if (flags & O_CREAT) {
      if (relative.find('/') != std::string::npos) return beneathFailure(EXDEV, relative);
      how.flags |= O_NOFOLLOW;
    }
    long fd;
    do fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // EXDEV: the path leaves the folder on the way, or through an absolute link; what
    // it names may still lie inside, which the check below decides.
    if (errno != ENOSYS && errno != EXDEV) return beneathFailure(errno, relative);
    if (errno == ENOSYS) gNoOpenat2 = true;  // an older kernel: check by path from now on
  }
  return beneathChecked(folderFd, relative, flags, mode);
}

}  // namespace lumora
