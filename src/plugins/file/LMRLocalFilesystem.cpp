#include "plugins/file/LMRLocalFilesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "plugins/file/LMRBackupExclusion.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/MimeTypes.h"

namespace fs = std::filesystem;
using lumora::Value;

namespace {

LMRPluginResult::Ptr ioError(int code) {
  return LMRPluginResult::messageAsInt(LMRCommandStatusIOError, code);
}

// What a path shows on the disk, following symbolic links.
struct DiskItem {
  bool exists = false;
  bool isDirectory = false;
};

DiskItem look(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

bool directoryHasContent(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool content = false;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      content = true;
      break;
    }
  }
  ::closedir(dir);
  return content;
}

// The last path component: trailing separators ignored, "/" for a path of
// separators only, empty for an empty path.
std::string lastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// `base` joined with `component`, repeated separators collapsed and no trailing one.
std::string appendPathComponent(const std::string& base, const std::string& component) {
  std::string joined = base.empty() ? component : base + "/" + component;
  std::string out;
  out.reserve(joined.size());
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}


// True when the full path, with "." and ".." applied, names the root itself.
bool denotesRoot(const std::string& fullPath) {
  int depth = 0;
  for (const auto& c : LMRPathComponents(LMRLocalFilesystem::stripQueryParametersFromPath(fullPath))) {
    if (c == ".") continue;
    depth += c == ".." ? -1 : 1;
    if (depth < 0) depth = 0;
  }
  return depth == 0;
}

// The code a failed copy or move answers for the platform error `error`, or
// `fallback` when the error is of another kind.
int copyErrorCode(int error, int fallback) {
  switch (error) {
    case EIO:
    case EFBIG:
      return LMRFileErrorNotReadable;
    case ENOSPC:
    case EDQUOT:
      return LMRFileErrorQuotaExceeded;
    case EACCES:
    case EPERM:
    case EROFS:
      return LMRFileErrorNoModificationAllowed;
    default:
      return fallback;
  }
}

std::string describe(int error) { return std::strerror(error); }

}  // namespace

LMRLocalFilesystem::LMRLocalFilesystem(std::string name, std::string root)
    : LMRFileSystem(std::move(name)), fsRoot_(std::move(root)) {
  while (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
}

// ---- paths -------------------------------------------------------------------------

std::string LMRLocalFilesystem::stripQueryParametersFromPath(const std::string& path) {
  auto q = path.find('?');
  return q == std::string::npos ? path : path.substr(0, q);
}

bool LMRLocalFilesystem::climbsOutOfRoot(const std::string& fullPath) {
  // The system reads a path only up to a NUL byte: "..\0x" would be "..".
  if (fullPath.find('\0') != std::string::npos) return true;
  int depth = 0;
  for (const auto& c : LMRPathComponents(stripQueryParametersFromPath(fullPath))) {
    if (c == ".") continue;
    depth += c == ".." ? -1 : 1;
    if (depth < 0) return true;
  }
  return false;
}

std::string LMRLocalFilesystem::normalizePath(const std::string& path) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = absolute ? 1 : 0;
  // Path components, empty ones dropped.
  for (const auto& c : LMRPathComponents(path.substr(start))) parts.push_back(c);
  for (std::size_t i = 0; i < parts.size();) {
    if (parts[i] != "..") {
      ++i;
    } else if (i > 0) {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i - 1), parts.begin() + static_cast<std::ptrdiff_t>(i + 1));
      --i;
    } else {
      parts.erase(parts.begin());
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> LMRLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  std::string path = stripQueryParametersFromPath(fullPath);
  if (climbsOutOfRoot(path)) return std::nullopt;
  std::string out = fsRoot_;
  if (!path.empty()) {
    bool rootEnds = !out.empty() && out.back() == '/';
    bool pathBegins = path.front() == '/';
    if (rootEnds && pathBegins) out.append(path, 1);
    else if (!rootEnds && !pathBegins) out += "/" + path;
    else out += path;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::optional<std::string> LMRLocalFilesystem::filesystemPathForURL(const LMRFilesystemURL& url) const {
  return filesystemPathForFullPath(url.fullPath());
}

std::optional<std::string> LMRLocalFilesystem::fullPathForFileSystemPath(const std::string& path) const {
  if (fsRoot_ == "/") {
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path.substr(1);
  }
  // The root itself, or something below it: "/r/Documents2" is not inside "/r/Documents".
  if (path == fsRoot_) return std::string();
  if (path.size() > fsRoot_.size() && path.compare(0, fsRoot_.size(), fsRoot_) == 0 && path[fsRoot_.size()] == '/')
    return path.substr(fsRoot_.size());
  return std::nullopt;
}

std::optional<LMRFilesystemURL> LMRLocalFilesystem::URLforFullPath(const std::string& fullPath) const {
  if (fullPath.empty()) return std::nullopt;
  std::string text = std::string(kLMRFilesystemURLPrefix) + "://localhost/" + name();
  if (fullPath.front() != '/') text += "/";
  text += lumora::percentEncode(fullPath, lumora::URLCharacterSet::Query);
  return LMRFilesystemURL(text);
}

std::optional<LMRFilesystemURL> LMRLocalFilesystem::URLforFilesystemPath(const std::string& path) const {
  auto full = fullPathForFileSystemPath(path);
  if (!full) return std::nullopt;
  return URLforFullPath(*full);
}

// ---- entries -----------------------------------------------------------------------

Value LMRLocalFilesystem::makeEntry(const std::string& fullPath, bool isDirectory,
                                    std::optional<bool> nativeIsDirectory) {
  std::string name = lastPathComponent(stripQueryParametersFromPath(fullPath));
  std::string entryPath = fullPath;
  if (isDirectory && (entryPath.empty() || entryPath.back() != '/')) entryPath += "/";

  std::string nativeURL;
  if (auto native = filesystemPathForFullPath(fullPath)) {
    if (!nativeIsDirectory) nativeIsDirectory = look(*native).isDirectory;
    if (auto url = lumora::URL::fileURL(*native)) {
      std::string text = url->absoluteString();
      if (*nativeIsDirectory && text.back() != '/') {
        text += "/";
        url = lumora::URL::parse(text);
      }
      if (auto transform = urlTransformer(); transform && url) url = transform(*url);
      if (url) nativeURL = url->absoluteString();
    }
  }
  return Value{{"isFile", !isDirectory},
               {"isDirectory", isDirectory},
               {"name", std::move(name)},
               {"fullPath", std::move(entryPath)},
               {"filesystemName", this->name()},
               {"nativeURL", std::move(nativeURL)}};
}

Value LMRLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  return makeEntry(fullPath, isDirectory, std::nullopt);
}

std::optional<Value> LMRLocalFilesystem::makeEntryForLocalURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return std::nullopt;
  DiskItem item = look(*native);
  if (!item.exists) return std::nullopt;
  return makeEntry(url.fullPath(), item.isDirectory, item.isDirectory);
}

LMRFileSystem::Result LMRLocalFilesystem::entryForLocalURI(const LMRFilesystemURL& url) {
  auto entry = makeEntryForLocalURL(url);
  if (!entry) return ioError(LMRFileErrorNotFound);
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(*entry));
}

// ---- lookup and creation -----------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::getFileForURL(const LMRFilesystemURL& baseURL,
                                                        const std::string& requestedPath,
                                                        const Value& options) {
  auto flag = [&](const char* key) {
    if (!options.is_object()) return false;
    auto it = options.find(key);
    if (it == options.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
  };
  bool create = flag("create");
  bool exclusive = flag("exclusive");
  bool getDir = flag("getDir");

  if (requestedPath.find(':') != std::string::npos) return ioError(LMRFileErrorEncoding);

  // In one spelling: "." and "//" dropped before ".." is applied, so "a/./.." is "".
  std::string target = normalizePath(LMRLexicalPath(appendPathComponent(baseURL.fullPath(), requestedPath)));
  auto targetURL = URLforFullPath(target);
  auto native = targetURL ? filesystemPathForURL(*targetURL) : std::nullopt;
  if (!targetURL || !native) return ioError(LMRFileErrorNotFound);

  DiskItem item = look(*native);
  if (item.exists && !create && item.isDirectory != getDir) return ioError(LMRFileErrorTypeMismatch);
  if (!item.exists && !create) return ioError(LMRFileErrorNotFound);
  if (item.exists && create && exclusive) return ioError(LMRFileErrorPathExists);
  if (!item.exists) {
    if (getDir) {
      if (::mkdir(native->c_str(), 0777) != 0) {
        lumora::logf("error creating directory: {}", describe(errno));
        return ioError(LMRFileErrorAbort);
      }
    } else {
      int fd = ::open(native->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) return ioError(LMRFileErrorAbort);
      ::close(fd);
    }
  }
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, makeEntryForPath(targetURL->fullPath(), getDir));
}

LMRFileSystem::Result LMRLocalFilesystem::getParentForURL(const LMRFilesystemURL& url) {
  std::string parentPath;
  if (!url.fullPath().empty()) {
    std::string path = stripQueryParametersFromPath(url.fullPath());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    parentPath = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  auto native = filesystemPathForFullPath(parentPath);
  if (!native) return ioError(LMRFileErrorNotFound);
  DiskItem item = look(*native);
  if (!item.exists) return ioError(LMRFileErrorNotFound);
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK,
                                              makeEntry(parentPath, item.isDirectory, item.isDirectory));
}

LMRFileSystem::Result LMRLocalFilesystem::setMetadataForURL(const LMRFilesystemURL& url, const Value& metadata) {
  auto failed = [] { return LMRPluginResult::resultWithStatus(LMRCommandStatusError); };
  if (!metadata.is_object()) return failed();
  auto it = metadata.find("com.apple.MobileBackup");
  if (it == metadata.end() || !(it->is_number() || it->is_boolean())) return failed();
  bool excluded = it->is_boolean() ? it->get<bool>() : it->get<double>() != 0;
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  if (!lmr_setExcludedFromBackup(*native, excluded)) return failed();
  return LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
}

// ---- removal -----------------------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::doRemove(const std::string& path) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ec = std::error_code(errno, std::generic_category());
  else fs::remove_all(path, ec);
  if (!ec) return LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
  lumora::logf("error removing filesystem entry at {}: {}", path, ec.message());
  switch (ec.value()) {
    case ENOENT:
      return ioError(LMRFileErrorNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
      return ioError(LMRFileErrorNoModificationAllowed);
    default:
      return ioError(LMRFileErrorAbort);
  }
}

LMRFileSystem::Result LMRLocalFilesystem::removeFileAtURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  // "/dir/.." and "/." name the root as surely as the empty path does.
  if (denotesRoot(url.fullPath())) return ioError(LMRFileErrorNoModificationAllowed);
  struct stat st {};
  if (::lstat(native->c_str(), &st) != 0) return ioError(LMRFileErrorNotFound);
  if (S_ISDIR(st.st_mode) && directoryHasContent(*native)) return ioError(LMRFileErrorInvalidModification);
  return doRemove(*native);
}

LMRFileSystem::Result LMRLocalFilesystem::recursiveRemoveFileAtURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  if (denotesRoot(url.fullPath())) return ioError(LMRFileErrorNoModificationAllowed);
  return doRemove(*native);
}

// ---- listing -----------------------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::readEntriesAtURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  DIR* dir = ::opendir(native->c_str());
  if (!dir) return ioError(LMRFileErrorNotFound);
  std::string prefix = *native == "/" ? std::string("/") : *native + "/";
  Value entries = Value::array();
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    std::string child = prefix + d->d_name;
    bool isDirectory;
    if (d->d_type == DT_DIR) isDirectory = true;
    else if (d->d_type == DT_REG) isDirectory = false;
    else isDirectory = look(child).isDirectory;  // links and file systems that give no type
    auto full = fullPathForFileSystemPath(child);
    if (!full) continue;
    entries.push_back(makeEntry(*full, isDirectory, isDirectory));
  }
  ::closedir(dir);
  return LMRPluginResult::messageAsArray(LMRCommandStatusOK, std::move(entries));
}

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

// ---- copy and move -----------------------------------------------------------------

namespace {

// Which item a path names on the disk (symbolic links followed): two spellings of
// one item, hard links included, give the same identity.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Whether the directory `directory` is the item `ancestor` or lies anywhere below it,
// judged on the disk: every folder from `directory` up to "/" is compared by identity.
bool isAtOrBelow(const std::string& directory, const Identity& ancestor) {
  char* real = ::realpath(directory.c_str(), nullptr);
  if (!real) return false;
  std::string path = real;
  std::free(real);
  for (;;) {
    if (identityOf(path) == ancestor) return true;
    if (path == "/" || path.empty()) return false;
    auto slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

// The native path in one spelling: "//" and "." dropped, ".." applied.
std::string lexical(const std::string& path) {
  return LMRLocalFilesystem::normalizePath(LMRLexicalPath(path));
}

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code copyItem(const std::string& from, const std::string& to) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(from, ec))) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  } else if (fs::is_symlink(fs::symlink_status(from, ec))) {
    fs::copy_symlink(from, to, ec);
  } else {
    fs::copy_file(from, to, fs::copy_options::none, ec);
  }
  return ec;
}

// A hidden folder beside a destination in which an item is built before it is put in
// place with one rename, so that the destination never shows a half-made item. The
// folder goes with the object, with whatever is still in it.
class Staging {
 public:
  explicit Staging(const std::string& directory) {
    std::string pattern = (directory == "/" ? std::string() : directory) + "/.lmr-staging-XXXXXX";
    if (::mkdtemp(pattern.data())) folder_ = std::move(pattern);
    else error_ = lastError();
  }
  ~Staging() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  std::error_code error() const { return error_; }
  std::string item() const { return folder_ + "/item"; }

  // Renames the staged item to `to`. `replace`: an item of the same kind at `to` (a
  // file, or an empty directory) is replaced in the same step; otherwise `to` must
  // not exist. `emptyDirectoryFirst`: `to` is an empty directory that a file takes
  // the place of; it is removed just before, and made again when the rename fails.
  std::error_code placeAt(const std::string& to, bool replace, bool emptyDirectoryFirst) const {
    struct stat st {};
    if (emptyDirectoryFirst) {
      ::stat(to.c_str(), &st);
      if (::rmdir(to.c_str()) != 0) return lastError();
    }
    int rc = ::renameat2(AT_FDCWD, item().c_str(), AT_FDCWD, to.c_str(), replace ? 0 : RENAME_NOREPLACE);
    if (rc != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
      // A disk that cannot refuse to replace: look first.
      struct stat existing {};
      if (::lstat(to.c_str(), &existing) == 0) errno = EEXIST;
      else rc = ::rename(item().c_str(), to.c_str());
    }
    if (rc == 0) return {};
    std::error_code ec = lastError();
    if (emptyDirectoryFirst) ::mkdir(to.c_str(), st.st_mode & 07777);
    return ec;
  }

 private:
  std::string folder_;
  std::error_code error_;
};

// Copies `from` to the new path `to` through a staging folder: on failure nothing
// is left at `to`.
std::error_code copyIntoPlace(const std::string& from, const std::string& to, const std::string& directory) {
  Staging staging(directory);
  if (auto ec = staging.error()) return ec;
  if (auto ec = copyItem(from, staging.item())) return ec;
  return staging.placeAt(to, false, false);
}

// Moves `from` to `to`. `to` may exist as an item of the same kind (replaced), or as
// an empty directory when `from` is a file (`fileOverEmptyDirectory`). On failure
// both stay as they were; only when the source cannot be removed after a move to
// another disk is the item in both places.
std::error_code moveIntoPlace(const std::string& from, const std::string& to, const std::string& directory,
                              bool fileOverEmptyDirectory) {
  if (!fileOverEmptyDirectory) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    if (errno != EXDEV) return lastError();
  }
  Staging staging(directory);
  if (auto ec = staging.error()) return ec;
  bool renamed = ::rename(from.c_str(), staging.item().c_str()) == 0;
  if (!renamed) {
    if (errno != EXDEV) return lastError();
    // Another disk: copy, and remove the original only once the copy is in place.
    if (auto ec = copyItem(from, staging.item())) return ec;
  }
  if (auto ec = staging.placeAt(to, true, fileOverEmptyDirectory)) {
    if (renamed) ::rename(staging.item().c_str(), from.c_str());
    return ec;
  }
  if (renamed) return {};
  std::error_code ec;
  fs::remove_all(from, ec);
  return ec;
}

}  // namespace

void LMRLocalFilesystem::copyFileToURL(const LMRFilesystemURL& destURL, const std::string& newName,
                                       const std::shared_ptr<LMRFileSystem>& srcFs, const LMRFilesystemURL& srcURL,
                                       bool copy, ResultCallback callback) {
  auto destDir = filesystemPathForURL(destURL);
  // The new item's full path must stay inside this file system too.
  std::string newFullPath = stripQueryParametersFromPath(destURL.fullPath()) + "/" + newName;
  if (!destDir || climbsOutOfRoot(newFullPath)) return callback(ioError(LMRFileErrorNotFound));
  const std::string& D = *destDir;
  std::string N = appendPathComponent(D, newName);
  std::string F = fullPathForFileSystemPath(lexical(N)).value_or(std::string());

  if (!look(D).exists) return callback(ioError(LMRFileErrorNotFound));

  auto* localSource = dynamic_cast<LMRLocalFilesystem*>(srcFs.get());
  if (!localSource) {
    // Another kind of file system: read the item through it and write the bytes here.
    if (!srcFs) return callback(ioError(LMRFileErrorNotFound));
    // The source may answer later, from another thread: keep this file system alive.
    auto keep = weak_from_this().lock();
    LMRLocalFilesystem* self = this;
    srcFs->readFileAtURL(srcURL, 0, -1,
                         [keep, self, N, F, callback](std::optional<lumora::Bytes> bytes, std::string, int code) {
                           if (!bytes) return callback(ioError(code ? code : LMRFileErrorNotFound));
                           std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
                           if (!lumora::writeFileAtomically(N, contents))
                             return callback(ioError(LMRFileErrorAbort));
                           callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK,
                                                                         self->makeEntryForPath(F, false)));
                         });
    return;
  }

  auto sourcePath = localSource->filesystemPathForURL(srcURL);
  if (!sourcePath) return callback(ioError(LMRFileErrorNotFound));
  const std::string& S = *sourcePath;
  DiskItem source = look(S);
  auto sourceIdentity = identityOf(S);
  if (!source.exists || !sourceIdentity) return callback(ioError(LMRFileErrorNotFound));
  if (!copy) {
    // A file system's root stays where it is, as it does for removal; and a new name
    // that names the destination folder itself ("", ".") or one above it would put
    // the item in that folder's place.
    std::string folder = lexical(D);
    std::string target = lexical(N);
    bool below = folder == "/" ? target.size() > 1 : target.starts_with(folder + "/");
    if (identityOf(localSource->fsRoot()) == sourceIdentity || !below)
      return callback(ioError(LMRFileErrorNoModificationAllowed));
  }
  DiskItem target = look(N);
  // The same item under another spelling (or a hard link of it) is the same item.
  if (target.exists && identityOf(N) == sourceIdentity) return callback(ioError(LMRFileErrorInvalidModification));
  if (source.isDirectory && target.exists && !target.isDirectory)
    return callback(ioError(LMRFileErrorInvalidModification));
  // A directory never goes into itself or anywhere below itself.
  if (source.isDirectory && isAtOrBelow(D, *sourceIdentity)) return callback(ioError(LMRFileErrorInvalidModification));

  std::error_code ec;
  int fallback = 0;
  if (copy) {
    if (target.exists) return callback(ioError(LMRFileErrorPathExists));
    ec = copyIntoPlace(S, N, D);
  } else {
    if (!source.isDirectory && target.exists && target.isDirectory) fallback = LMRFileErrorInvalidModification;
    if (target.exists && target.isDirectory && directoryHasContent(N))
      return callback(ioError(LMRFileErrorInvalidModification));
    ec = moveIntoPlace(S, N, D, !source.isDirectory && target.exists && target.isDirectory);
  }
  if (ec) return callback(ioError(copyErrorCode(ec.value(), fallback ? fallback : LMRFileErrorInvalidModification)));
  callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, makeEntry(F, source.isDirectory, std::nullopt)));
}

// ---- reading -----------------------------------------------------------------------

namespace {

// Gathers the pieces of a read into one buffer, for readFileAtURL.
class GatheringSink : public LMRFileReadSink {
 public:
  explicit GatheringSink(LMRFileSystem::ReadCallback callback) : callback_(std::move(callback)) {}
  void begin(const std::string& mimeType, std::uint64_t byteCount) override {
    mimeType_ = mimeType;
    bytes_.reserve(static_cast<std::size_t>(byteCount));
  }
  void append(const std::uint8_t* data, std::size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void finish(int errorCode) override {
    if (errorCode != LMRFileErrorNoError) return callback_(std::nullopt, mimeType_, errorCode);
    callback_(std::move(bytes_), mimeType_, LMRFileErrorNoError);
  }

 private:
  LMRFileSystem::ReadCallback callback_;
  std::string mimeType_;
  lumora::Bytes bytes_;
};

// The bytes of one piece: whole groups of three (what base64 takes at a time), small
// enough to stay in the processor's cache between the read and its consumer.
constexpr std::size_t kReadPiece = 3u << 18;  // 768 KiB

}  // namespace

void LMRLocalFilesystem::readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       ReadCallback callback) {
  readFileInPiecesAtURL(url, start, end, std::make_shared<GatheringSink>(std::move(callback)));
}

void LMRLocalFilesystem::readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                               std::shared_ptr<LMRFileReadSink> sink) {
  auto native = filesystemPathForURL(url);
  std::string mimeType = getMimeTypeFromPath(native ? *native : url.fullPath());
  if (mimeType.empty()) mimeType = "*/*";
  int fd = native ? ::open(native->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (fd < 0) {
    sink->begin(mimeType, 0);
    return sink->finish(LMRFileErrorNotFound);
  }

  struct stat st {};
  ::fstat(fd, &st);
  std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  // An end before the start reads to the end of the file, like a negative one.
  std::uint64_t wanted = end < 0 || end < start ? UINT64_MAX : static_cast<std::uint64_t>(end - (start > 0 ? start : 0));
  std::uint64_t available = size > offset ? size - offset : 0;
  std::uint64_t measured = std::min(wanted, available);
  sink->begin(mimeType, measured);

  // One buffer serves every piece that the sink takes no room for; a file that
  // reports no size still gets a useful one.
  auto bufferSize = static_cast<std::size_t>(
      std::min<std::uint64_t>({kReadPiece, std::max<std::uint64_t>(measured, 65536), wanted}));
  std::unique_ptr<std::uint8_t[]> buffer;
  // Enough to find the end of a file that the sink has room for: a fresh buffer of
  // a whole piece costs page faults (a few milliseconds on a virtual machine).
  std::uint8_t probe[16384];
  std::uint64_t got = 0;
  bool failed = false;
  // Up to the end asked for, or the end of the file: a file that grew since it was
  // measured is read on to its new end.
  while (got < wanted) {
    // Straight into the sink's room when it offers some: the rest of the measured
    // range at once, a piece at a time past it.
    std::uint64_t left = wanted - got;
    auto wish = static_cast<std::size_t>(std::min<std::uint64_t>(got < measured ? measured - got : bufferSize, left));
    std::span<std::uint8_t> target = sink->room(wish);
    if (target.size() > wish) target = target.first(wish);
    if (target.empty() && !buffer && got > 0 && got >= measured) {
      target = {probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, left))};
    } else if (target.empty()) {
      if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
      target = {buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, left))};
    }
    ssize_t n = ::pread(fd, target.data(), target.size(), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    sink->append(target.data(), static_cast<std::size_t>(n));
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  sink->finish(failed ? LMRFileErrorNotReadable : LMRFileErrorNoError);
}

void LMRLocalFilesystem::getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) {
  auto native = filesystemPathForURL(url);
  struct stat st {};
  if (!native || ::lstat(native->c_str(), &st) != 0) {
    int error = native ? errno : ENOENT;
    lumora::logf("error getting metadata: {}", describe(error));
    int code = error == ENOENT || error == ENOTDIR ? LMRFileErrorNotFound : LMRFileErrorAbort;
    return callback(LMRPluginResult::messageAsInt(LMRCommandStatusError, code));
  }
  Value metadata{{"fullPath", url.fullPath()},
                 {"type", mimeTypeForFileAtPath(*native)},
                 {"name", lastPathComponent(*native)},
                 {"size", S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0u}};
  double ms = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
  metadata["lastModifiedDate"] = ms;
  callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(metadata)));
}

// ---- MIME types --------------------------------------------------------------------

std::string LMRLocalFilesystem::getMimeTypeFromPath(const std::string& path) {
  if (path.empty()) return {};
  std::string type = lumora::mimeTypeForPath(stripQueryParametersFromPath(path));
  if (!type.empty()) return type;
  std::string last = lastPathComponent(stripQueryParametersFromPath(path));
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = last.substr(dot + 1);
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "m4a") return "audio/mp4";
  if (extension.find("wav") != std::string::npos) return "audio/wav";
  if (extension.find("css") != std::string::npos) return "text/css";
  return {};
}

std::string LMRLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
  if (!look(path).exists) return {};
  std::string type = lumora::mimeTypeForPath(path);
  return type.empty() ? "application/octet-stream" : type;
}
