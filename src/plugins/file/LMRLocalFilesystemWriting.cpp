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

LMRFileSystem::Result LMRLocalFilesystem::truncateFileAtURL(const LMRFilesystemURL& url, std::uint64_t position) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  return LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, truncateFile(*native, position));
}

LMRFileSystem::Result LMRLocalFilesystem::writeToFileAtURL(const LMRFilesystemURL& url, const lumora::Bytes& data,
                                                           bool append) {
  auto native = filesystemPathForURL(url);
  if (!native) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorNotFound);
  // Nothing to write: a missing file is not created.
  if (data.empty()) return LMRPluginResult::messageAsDouble(LMRCommandStatusOK, 0);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(native->c_str(), flags, 0666);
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

// The new content is made beside the file (what stays of the old one, then the
// data) and renamed over it: the file holds the old content or the new, whatever
// happens to the process meanwhile.
LMRFileSystem::Result LMRLocalFilesystem::writeToFileAtURLFromPosition(const LMRFilesystemURL& url,
                                                                       const lumora::Bytes& data,
                                                                       std::uint64_t position) {
  auto native = filesystemPathForURL(url);
  if (!native) return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorNotFound);
  if (data.empty()) {  // a cut alone is one step already; a missing file is not created
    truncateFile(*native, position);
    return LMRPluginResult::messageAsDouble(LMRCommandStatusOK, 0);
  }
  // Replace the file a symbolic link points at, not the link.
  std::error_code ec;
  std::string target = std::filesystem::canonical(*native, ec).string();  // fails for a missing file
  if (ec) target = *native;
  struct stat old {};
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {  // a device or a pipe cannot be replaced: write to it as it is
    truncateFile(*native, position);
    return writeToFileAtURL(url, data, true);
  }
  auto failed = [] { return LMRPluginResult::messageAsInt(LMRCommandStatusError, LMRFileErrorInvalidModification); };
  // The new content is an unnamed file in the same folder until it is complete, so a
  // killed write leaves nothing behind; where the file system has no unnamed files,
  // a named one.
  std::string folder = std::filesystem::path(target).parent_path().string();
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
    replaced.fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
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
