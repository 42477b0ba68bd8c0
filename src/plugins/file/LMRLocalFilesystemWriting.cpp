// LMRLocalFilesystem: cutting and writing files.
#include "plugins/file/LMRLocalFilesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include "plugins/file/LMRBackupExclusion.h"
#include "plugins/file/LMRLocalFilesystemSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"

using namespace lmr_local_fs;

// ---- writing -----------------------------------------------------------------------

std::uint64_t LMRLocalFilesystem::truncateFile(const std::string& path, std::uint64_t position) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  if (position <= static_cast<std::uint64_t>(INT64_MAX)) {
    [[maybe_unused]] int rc = ::ftruncate(fd, static_cast<off_t>(position));
  }
  off_t end = ::lseek(fd, 0, SEEK_END);
  ::fsync(fd);
  ::close(fd);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

namespace {

bool isRegularFd(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

LMRFileSystem::Result LMRLocalFilesystem::truncateFileAtURL(const LMRFilesystemURL& url, std::uint64_t position) {
  if (!filesystemPathForURL(url)) return ioError(LMRFileErrorNotFound);
  auto place = reach(url.fullPath(), Reach::Item, Access::Write);
  if (!place) {
    // Nothing there: nothing cut, as for any file that cannot be opened.
    if (place.error().code == LMRFileErrorNotFound) return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, 0);
    return ioError(place.error().code);
  }
  // Regular files only: opening a pipe for writing would wait for a reader.
  if (!isRegularFd(place->fd.get())) return ioError(LMRFileErrorInvalidModification);
  return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, truncateFile(place->path(), position));
}

LMRFileSystem::Result LMRLocalFilesystem::writeToFileAtURL(const LMRFilesystemURL& url, const lumora::Bytes& data,
                                                           bool append) {
  auto native = filesystemPathForURL(url);
  if (!native) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorNotFound);
  // Nothing to write: a missing file is not created.
  if (data.empty()) return LMRPluginResult::messageAsDouble(LMRCommandStatusOK, 0);
  int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  int fd = -1;
  if (auto item = reach(url.fullPath(), Reach::Item, Access::Write)) {
    if (!isRegularFd(item->fd.get()))
      return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification);
    fd = ::open(item->path().c_str(), flags);
  } else if (item.error().code != LMRFileErrorNotFound) {
    return ioError(item.error().code);
  } else if (auto place = reach(url.fullPath(), Reach::Name, Access::Write)) {
    auto created = lumora::openBeneath(place->fd.get(), place->name, flags | O_CREAT, 0666);
    if (created) fd = created->release();
  }
  if (fd < 0) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification);
  // A short write (a full disk, a signal) continues where it stopped, so the count
  // answered is what the file holds.
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (written < 1) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification);
  return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, written);
}

namespace {

// The process's file creation mask, read without changing it (umask() would, for
// every thread at once).
mode_t creationMask() {
  if (auto status = lumora::readFile("/proc/self/status")) {
    auto at = status->find("\nUmask:");
    if (at != std::string::npos) return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
  }
  return 022;
}

// Copies the first `count` bytes of `from` to `to` (both at their start).
bool copyPrefix(int from, int to, std::uint64_t count) {
  while (count > 0) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    count -= static_cast<std::uint64_t>(n);
  }
  std::vector<char> buffer(count > 0 ? 1 << 16 : 0);
  while (count > 0) {  // the file system cannot copy in the kernel: copy through a buffer
    ssize_t n = ::read(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// The replaced content of a file that write: swaps for a new one. Its last descriptor
// is the last reference once the new file has its name, so closing it frees the
// content: the page cache and the blocks, which for a large file that is still being
// written back waits for the disk (a 64 MB file costs about twice its writing).
struct ReplacedFile {
  int fd = -1;
  std::uint64_t size = 0;
  ReplacedFile() = default;
  ReplacedFile(ReplacedFile&& other) noexcept : fd(std::exchange(other.fd, -1)), size(other.size) {}
  ReplacedFile& operator=(ReplacedFile&&) = delete;
  ~ReplacedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Frees large replaced content on the global queue, after the caller has its answer:
// nothing can reach the old content any more, so only the time of the answer changes.
constexpr std::uint64_t kReleaseLaterFrom = 1 << 20;

void releaseReplaced(ReplacedFile replaced) {
  if (replaced.fd < 0 || replaced.size < kReleaseLaterFrom) return;
  lumora::dispatch::globalAsync([fd = std::exchange(replaced.fd, -1)] { ::close(fd); });
}

}  // namespace

// Adds `data` at `position` (at or past the end: `size`) of the existing regular file
// `path`, in place: the work is that of the new bytes alone, whatever the file's size.
// A gap past the end is zero bytes. Should the write fail, the file is cut back to its
// old length; a process killed meanwhile leaves the old content and part of the new
// bytes after it, never less than was there.
LMRFileSystem::Result LMRLocalFilesystem::appendInPlace(const std::string& path, std::uint64_t size,
                                                        const lumora::Bytes& data, std::uint64_t position) {
  auto failed = [] { return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification); };
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failed();
  bool ok = isRegularFd(fd);
  std::size_t written = 0;
  while (ok && written < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + written, data.size() - written, static_cast<off_t>(position + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  if (!ok && isRegularFd(fd)) [[maybe_unused]]
    int rc = ::ftruncate(fd, static_cast<off_t>(size));
  ok = ::close(fd) == 0 && ok;
  if (!ok) return failed();
  return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, data.size());
}

// The new content is made beside the file (what stays of the old one, then the
// data) and renamed over it: the file holds the old content or the new, whatever
// happens to the process meanwhile.
LMRFileSystem::Result LMRLocalFilesystem::writeToFileAtURLFromPosition(const LMRFilesystemURL& url,
                                                                       const lumora::Bytes& data,
                                                                       std::uint64_t position) {
  auto native = filesystemPathForURL(url);
  if (!native) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorNotFound);
  if (data.empty()) {  // a cut alone is one step already; a missing file is not created
    auto cut = truncateFileAtURL(url, position);
    if (cut->status() != LMRCommandStatusOK) return cut;
    return LMRPluginResult::messageAsDouble(LMRCommandStatusOK, 0);
  }
  // The file a symbolic link points at (inside the area) is replaced, not the link.
  auto place = reachForReplacing(url.fullPath());
  if (!place) {
    if (place.error().code == LMRFileErrorNotFound)  // no folder to hold it
      return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification);
    return ioError(place.error().code);
  }
  std::string target = place->path();
  struct stat old {};
  bool exists = ::fstatat(place->fd.get(), place->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  // A link that leads nowhere is replaced by the file itself.
  if (exists && S_ISLNK(old.st_mode)) exists = false;
  // Regular files only: a pipe or a device is never opened for writing.
  if (exists && !S_ISREG(old.st_mode))
    return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification);
  if (exists && position >= static_cast<std::uint64_t>(old.st_size) &&
      position <= static_cast<std::uint64_t>(INT64_MAX)) {
    return appendInPlace(target, static_cast<std::uint64_t>(old.st_size), data, position);
  }
  auto failed = [] { return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification); };
  // The new content is an unnamed file in the same folder until it is complete, so a
  // killed write leaves nothing behind; where the file system has no unnamed files,
  // a named one.
  std::string folder = lumora::descriptorPath(place->fd.get());
  std::string temporary = target + ".lmrwrite-XXXXXX";
  bool unnamed = true;
  int out = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out < 0) {
    unnamed = false;
    out = ::mkostemp(temporary.data(), O_CLOEXEC);
  }
  if (out < 0) return failed();
  bool ok = ::fchmod(out, exists ? (old.st_mode & 07777) : (0666 & ~creationMask())) == 0;
  // The old content stays open until the new one has taken its name (see releaseReplaced).
  ReplacedFile replaced;
  if (ok && exists) {
    replaced.fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    replaced.size = static_cast<std::uint64_t>(old.st_size);
    auto kept = std::min<std::uint64_t>(position, static_cast<std::uint64_t>(old.st_size));
    ok = replaced.fd >= 0 && copyPrefix(replaced.fd, out, kept);
  }
  // A position past the end leaves a gap of zero bytes, as cutting the file there would.
  if (ok && position <= static_cast<std::uint64_t>(INT64_MAX) &&
      (!exists || position > static_cast<std::uint64_t>(old.st_size))) {
    ok = ::ftruncate(out, static_cast<off_t>(exists ? position : 0)) == 0 && ::lseek(out, 0, SEEK_END) >= 0;
  }
  for (std::size_t written = 0; ok && written < data.size();) {
    ssize_t n = ::write(out, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  if (ok && unnamed) {  // name it (a name of its own first: linking cannot replace) and close
    std::string self = "/proc/self/fd/" + std::to_string(out);
    ok = false;
    for (int attempt = 0; !ok && attempt < 8; ++attempt) {
      temporary = target + ".lmrwrite-" + std::to_string(::getpid()) + "-" + std::to_string(::random());
      ok = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
      if (!ok && errno != EEXIST) break;
    }
    if (!ok) {
      ::close(out);
      return failed();
    }
  }
  ok = ::close(out) == 0 && ok;
  // The file keeps its mark of being left out of backups.
  if (ok && exists && lmr_isExcludedFromBackup(target)) lmr_setExcludedFromBackup(temporary, true);
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return failed();
  }
  releaseReplaced(std::move(replaced));
  return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, data.size());
}
