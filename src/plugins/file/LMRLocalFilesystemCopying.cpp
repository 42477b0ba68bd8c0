// LMRLocalFilesystem: copying and moving items.
#include "plugins/file/LMRLocalFilesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "plugins/file/LMRLocalFilesystemSupport.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;
using namespace lmr_local_fs;
using lumora::descriptorPath;

// ---- copy and move -----------------------------------------------------------------

namespace {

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
    case EXDEV:  // a link in what was copied leads out of its area
    case ELOOP: return LMRFileErrorSecurity;
    default:
      return fallback;
  }
}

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

// Copies the file open at `from` to the new file `to`.
std::error_code copyContent(int from, const std::string& to, mode_t mode) {
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (out < 0) return lastError();
  std::error_code ec;
  for (;;) {
    ssize_t n = ::copy_file_range(from, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    if (n > 0) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      ec = lastError();
      break;
    }
    // The file system cannot copy in the kernel: through a buffer, from where it stopped.
    std::vector<char> buffer(1 << 16);
    for (;;) {
      ssize_t r = ::read(from, buffer.data(), buffer.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ec = lastError();
      if (r <= 0) break;
      for (ssize_t done = 0; !ec && done < r;) {
        ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(r - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ec = w < 0 ? lastError() : std::make_error_code(std::errc::no_space_on_device);
        else done += w;
      }
      if (ec) break;
    }
    break;
  }
  if (::close(out) != 0 && !ec) ec = lastError();
  return ec;
}

// Copies the item at `relative` beneath the area open at `area` to the new path `to`.
// Symbolic links are followed, beneath the area only: the copy holds what they name,
// never a link, and one that leads out fails the copy (EXDEV). Only folders and
// regular files are copied; anything else fails it (ENODEV).
std::error_code copyBeneath(int area, const std::string& relative, const std::string& to, int depth = 0) {
  if (depth > 64) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  auto opened = lumora::openBeneath(area, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return {opened.error().code, std::generic_category()};
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) return lastError();
  if (S_ISREG(st.st_mode)) {
    ::fcntl(opened->get(), F_SETFL, ::fcntl(opened->get(), F_GETFL) & ~O_NONBLOCK);
    return copyContent(opened->get(), to, st.st_mode);
  }
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::no_such_device);
  if (::mkdir(to.c_str(), 0700) != 0) return lastError();
  DIR* dir = ::fdopendir(opened->release());
  if (!dir) return lastError();
  std::error_code ec;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::string child = relative.empty() || relative == "." ? entry->d_name : relative + "/" + entry->d_name;
    if ((ec = copyBeneath(area, child, to + "/" + entry->d_name, depth + 1))) break;
  }
  ::closedir(dir);
  if (!ec && ::chmod(to.c_str(), st.st_mode & 07777) != 0) ec = lastError();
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
std::error_code copyIntoPlace(const LMRLocalFilesystem::Place& from, const std::string& to,
                              const std::string& directory) {
  Staging staging(directory);
  if (auto ec = staging.error()) return ec;
  if (auto ec = copyBeneath(from.area.get(), from.relative, staging.item())) return ec;
  return staging.placeAt(to, false, false);
}

// Moves `from` to `to`. `to` may exist as an item of the same kind (replaced), or as
// an empty directory when `from` is a file (`fileOverEmptyDirectory`). On failure
// both stay as they were; only when the source cannot be removed after a move to
// another disk is the item in both places.
std::error_code moveIntoPlace(const LMRLocalFilesystem::Place& source, const std::string& to,
                              const std::string& directory, bool fileOverEmptyDirectory) {
  const std::string from = source.path();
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
    if (auto ec = copyBeneath(source.area.get(), source.relative, staging.item())) return ec;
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
  std::string N = appendPathComponent(*destDir, newName);
  std::string F = fullPathForFileSystemPath(lexical(N)).value_or(std::string());

  // Both reached on the disk beneath their areas, and only where this file system may write.
  auto destination = reach(destURL.fullPath(), Reach::Item, Access::Write);
  if (!destination) return callback(ioError(destination.error().code));
  if (!look(destination->path()).exists) return callback(ioError(LMRFileErrorNotFound));
  // A plain name (a query and all) goes in the destination folder itself.
  bool plainName = !newName.empty() && newName != "." && newName != ".." && newName.find('/') == std::string::npos;
  auto newPlace = plainName ? reach(destURL.fullPath(), Reach::Item, Access::Write)
                            : reach(newFullPath, Reach::Name, Access::Write);
  if (!newPlace) return callback(ioError(newPlace.error().code));
  if (plainName) newPlace->name = newName;
  const std::string D = destination->path();
  const std::string Np = newPlace->path();
  const std::string Dn = *destDir;

  auto* localSource = dynamic_cast<LMRLocalFilesystem*>(srcFs.get());
  if (!localSource) {
    // Another kind of file system: read the item through it and write the bytes here.
    if (!srcFs) return callback(ioError(LMRFileErrorNotFound));
    // The source may answer later, from another thread: keep this file system alive.
    auto keep = weak_from_this().lock();
    LMRLocalFilesystem* self = this;
    // The destination folder stays open (and its path valid) until then.
    auto folder = std::make_shared<Place>(std::move(*newPlace));
    srcFs->readFileAtURL(
        srcURL, 0, -1,
        [keep, self, folder, Np, F, callback](std::optional<lumora::Bytes> bytes, std::string, int code) {
          if (!bytes) return callback(ioError(code ? code : LMRFileErrorNotFound));
          std::string_view contents(reinterpret_cast<const char*>(bytes->data()), bytes->size());
          if (!lumora::writeFileAtomically(Np, contents)) return callback(ioError(LMRFileErrorAbort));
          callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, self->makeEntryForPath(F, false)));
        });
    return;
  }

  auto sourcePath = localSource->filesystemPathForURL(srcURL);
  if (!sourcePath) return callback(ioError(LMRFileErrorNotFound));
  // A copy reads what the source names (a link followed inside its area); a move takes
  // the item itself away, so its file system must allow the change.
  auto sourcePlace = copy ? localSource->reach(srcURL.fullPath(), Reach::Item, Access::Read)
                          : localSource->reach(srcURL.fullPath(), Reach::Name, Access::Write);
  if (!sourcePlace) return callback(ioError(sourcePlace.error().code));
  const std::string S = sourcePlace->path();
  DiskItem source = look(S);
  auto sourceIdentity = identityOf(S);
  if (!source.exists || !sourceIdentity) return callback(ioError(LMRFileErrorNotFound));
  if (!copy) {
    // A file system's root stays where it is, as it does for removal; and a new name
    // that names the destination folder itself ("", ".") or one above it would put
    // the item in that folder's place.
    std::string folder = lexical(Dn);
    std::string target = lexical(N);
    bool below = folder == "/" ? target.size() > 1 : target.starts_with(folder + "/");
    if (identityOf(localSource->fsRoot()) == sourceIdentity || !below)
      return callback(ioError(LMRFileErrorNoModificationAllowed));
  }
  DiskItem target = look(Np);
  // The same item under another spelling (or a hard link of it) is the same item.
  if (target.exists && identityOf(Np) == sourceIdentity) return callback(ioError(LMRFileErrorInvalidModification));
  if (source.isDirectory && target.exists && !target.isDirectory)
    return callback(ioError(LMRFileErrorInvalidModification));
  // A directory never goes into itself or anywhere below itself.
  if (source.isDirectory && isAtOrBelow(D, *sourceIdentity)) return callback(ioError(LMRFileErrorInvalidModification));

  std::error_code ec;
  int fallback = 0;
  if (copy) {
    if (target.exists) return callback(ioError(LMRFileErrorPathExists));
    ec = copyIntoPlace(*sourcePlace, Np, descriptorPath(newPlace->fd.get()));
  } else {
    if (!source.isDirectory && target.exists && target.isDirectory) fallback = LMRFileErrorInvalidModification;
    if (target.exists && target.isDirectory && directoryHasContent(Np))
      return callback(ioError(LMRFileErrorInvalidModification));
    ec = moveIntoPlace(*sourcePlace, Np, descriptorPath(newPlace->fd.get()),
                       !source.isDirectory && target.exists && target.isDirectory);
  }
  if (ec) return callback(ioError(copyErrorCode(ec.value(), fallback ? fallback : LMRFileErrorInvalidModification)));
  callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, makeEntry(F, source.isDirectory, std::nullopt)));
}
