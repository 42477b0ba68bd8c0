/*
 * Maps the full paths seen by script onto a root folder and does lookup, creation, removal,
 * listing, reading and metadata there. An operation hands its path to reach, which picks the
 * innermost area and opens the item or its folder as a descriptor; the disk calls then go through
 * that Place, which has to stay alive until they are done. Native path strings serve to choose the
 * area and to build names, types, URLs and log lines. A read pushes begin, append and finish into
 * a sink, and the whole-file read is the same path with a gathering sink. The methods share the
 * root and the area list, which the constructor brings into the form that reach relies on.
 */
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
#include "plugins/file/LMRLocalFilesystemSupport.h"
#include "platform/foundation/FilePaths.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MimeTypes.h"

namespace fs = std::filesystem;
using lumora::Value;

namespace lmr_local_fs {

// The number travels as the message of an IOError status, so `code` has to be one of the
// LMRFileError values, not an errno; callers translate first.
LMRPluginResult::Ptr ioError(int code) {
  return LMRPluginResult::messageAsInt(LMRCommandStatusIOError, code);
}

// Uses stat, so a link is judged by its target and a dangling link counts as absent. A failure of
// any kind, not just a missing item, gives {false, false}.
DiskItem look(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

// Stops at the first entry other than "." and "..", so a large folder costs no more than a small
// one. A folder that cannot be opened gives false, the same answer as an empty one.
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

// Joins first and cleans up after, so neither side has to care about its separators: "/a/" and
// "/b/" become "/a///b/", then "/a/b". An empty base adds no leading "/", and a result of
// separators only stays "/". "." and ".." pass through untouched.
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

}  // namespace lmr_local_fs

using namespace lmr_local_fs;

namespace {

// The last path component: trailing separators ignored, "/" for a path of
// separators only, empty for an empty path.
std::string lastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// True when the full path, with "." and ".." applied, names the root itself.
bool denotesRoot(const std::string& fullPath) {
  // Counts how deep the path ends: "/a/.." goes 1, 0 and names the root, "/a/b/.." ends at 1 and
  // does not. Depth is held at 0 because ".." at the root stays at the root; paths that climb out
  // are turned away by the callers before they ask.
  int depth = 0;
  for (const auto& c : LMRPathComponents(LMRLocalFilesystem::stripQueryParametersFromPath(fullPath))) {
    if (c == ".") continue;
    depth += c == ".." ? -1 : 1;
    if (depth < 0) depth = 0;
  }
  return depth == 0;
}

std::string describe(int error) { return std::strerror(error); }

}  // namespace

// Leaves fsRoot_ without a trailing separator, which the path mapping below depends on, and areas_
// with distinct folders that are non-empty and normalized, which reach needs to compare them with
// normalized paths.
LMRLocalFilesystem::LMRLocalFilesystem(std::string name, std::string root, std::vector<Area> areas)
    : LMRFileSystem(std::move(name)), fsRoot_(std::move(root)), areas_(std::move(areas)) {
  while (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
  // Has to follow the trimming above, since the default area takes over the root's final spelling.
  if (areas_.empty()) areas_.push_back({fsRoot_, true});
  // Each area under its own spelling and, when links lead to it, under its real path too
  // (native paths made from "file://" URLs have their links resolved).
  std::vector<Area> spelled;
  for (const auto& area : areas_) {
    std::error_code ec;
    // lexically_normal keeps a trailing "/" ("/r/a/" stays as it is), hence the trimming inside
    // the loop. weakly_canonical reports failure through `ec` and then gives an empty path, which
    // is skipped, so an area whose real path cannot be found keeps its own spelling.
    for (std::string folder :
         {fs::path(area.folder).lexically_normal().string(), fs::weakly_canonical(area.folder, ec).string()}) {
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      if (folder.empty()) continue;
      // When two areas end up with the same folder, the first one listed decides whether it is
      // writable.
      bool known = std::any_of(spelled.begin(), spelled.end(), [&](const Area& a) { return a.folder == folder; });
      if (!known) spelled.push_back({folder, area.writable});
    }
  }
  areas_ = std::move(spelled);
}

// ---- reaching the disk ---------------------------------------------------------------

namespace {

lumora::Failure unreachable(int code) { return lumora::Failure{code, "file error " + std::to_string(code)}; }

// The file error code of a failure to reach something beneath an area.
int unreachableCode(int error) {
  // Errors not named here, such as ENOENT or ENOTDIR, mean that the path leads to nothing and
  // become NotFound. Callers treat that code specially: for getFileForURL it means the item may be
  // created.
  switch (error) {
    case EXDEV:  // a link or ".." that leads out
    case ELOOP:  // a link to a process's own descriptors, or a loop
    case EACCES:
    case EPERM: return LMRFileErrorSecurity;
    default: return LMRFileErrorNotFound;
  }
}

}  // namespace

// Works in two stages: the path is matched to an area as text, then opened relative to that area's
// folder, so links are judged by the real open and not by the text. With Reach::Name only the
// containing folder is opened, so success says nothing about whether the item exists; the caller
// has to find out.
lumora::Expected<LMRLocalFilesystem::Place> LMRLocalFilesystem::reach(const std::string& fullPath, Reach how,
                                                                      Access access) const {
  auto native = filesystemPathForFullPath(fullPath);
  if (!native) return unreachable(LMRFileErrorNotFound);
  // ".." is applied before the areas are compared, so "/r/a/../b" is judged as "/r/b" and not as
  // something inside an area "/r/a".
  std::string normal = fs::path(*native).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  // The innermost area that holds the path.
  const Area* area = nullptr;
  std::string relative;
  for (const auto& candidate : areas_) {
    // An empty `relative` stands for the area's own folder, and no value for a path outside this
    // candidate.
    std::optional<std::string> inside = normal == candidate.folder ? std::optional<std::string>(std::string())
                                                                   : lumora::pathInsideFolder(candidate.folder, normal);
    // The longest folder wins whatever the order of the list. With "/r" writable and "/r/fixed"
    // read-only, "/r/fixed/x" falls to the second with relative path "x", so a write there is
    // refused.
    if (inside && (!area || candidate.folder.size() > area->folder.size())) {
      area = &candidate;
      relative = *inside;
    }
  }
  if (!area) return unreachable(LMRFileErrorSecurity);
  if (access == Access::Write && !area->writable) return unreachable(LMRFileErrorNoModificationAllowed);
  // The area's folder has no parent beneath the area, so it cannot be given as folder plus name. A
  // read gets the folder itself instead, with an empty `name`.
  if (relative.empty() && how == Reach::Name) {
    // The area's folder itself: it stays as it is.
    if (access == Access::Write) return unreachable(LMRFileErrorNoModificationAllowed);
    how = Reach::Item;
  }
  auto anchor = lumora::openFolder(area->folder);
  if (!anchor) return unreachable(unreachableCode(anchor.error().code));
  Place place;
  place.relative = relative;
  std::string opened = relative;
  // O_PATH only locates the item: it needs no read permission on it and does not block on a pipe.
  // Such a descriptor cannot be read from, which is why readers open the item again through
  // path().
  int flags = O_PATH;
  // "sub/a.txt" splits into the folder "sub" and the name "a.txt"; "a.txt" alone leaves an empty
  // folder path, meaning the area itself. O_DIRECTORY makes a regular file in the folder's
  // position fail here instead of at some later call.
  if (how == Reach::Name) {
    auto slash = relative.rfind('/');
    place.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    opened = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    flags |= O_DIRECTORY;
  }
  auto fd = lumora::openBeneath(anchor->get(), opened, flags);
  if (!fd) return unreachable(unreachableCode(fd.error().code));
  place.fd = std::move(*fd);
  // Moved only after openBeneath has used it. The Place keeps the area open so that
  // reachForReplacing can start from the same folder again.
  place.area = std::move(*anchor);
  return place;
}

// A write that replaces a file works on a name in a folder, and replacing the name of a link would
// destroy the link. So an existing item is traced to its real location: if "a.txt" links to
// "data/b.txt", the result is the folder "data" with the name "b.txt".
lumora::Expected<LMRLocalFilesystem::Place> LMRLocalFilesystem::reachForReplacing(const std::string& fullPath) const {
  auto item = reach(fullPath, Reach::Item, Access::Write);
  if (!item) {
    // Nothing there yet is fine for a write, so the plain name is used and the caller can create
    // it. Other errors, such as a link that leads out, are passed on and must not turn into a
    // creation.
    if (item.error().code != LMRFileErrorNotFound) return item.error();
    return reach(fullPath, Reach::Name, Access::Write);
  }
  // The file the path names once its links are followed, by its own name in its folder.
  char buffer[4096], areaBuffer[4096];
  // Both descriptors are read back as real paths because the area's folder may itself have been
  // reached through links; comparing one real path with one unresolved path would miss. readlink
  // adds no terminating NUL, so the lengths `n` and `a` mark the ends.
  ssize_t n = ::readlink(lumora::descriptorPath(item->fd.get()).c_str(), buffer, sizeof buffer - 1);
  ssize_t a = ::readlink(lumora::descriptorPath(item->area.get()).c_str(), areaBuffer, sizeof areaBuffer - 1);
  if (n <= 0 || a <= 0) return unreachable(LMRFileErrorNotFound);
  auto inside = lumora::pathInsideFolder(std::string(areaBuffer, static_cast<std::size_t>(a)),
                                         std::string(buffer, static_cast<std::size_t>(n)));
  // The item was opened beneath the area, but its real path is read afterwards and is therefore
  // checked against the area once more.
  if (!inside) return unreachable(LMRFileErrorSecurity);
  Place place;
  place.relative = *inside;
  auto slash = inside->rfind('/');
  place.name = slash == std::string::npos ? *inside : inside->substr(slash + 1);
  // Opened from the area descriptor already held, not from the path text, so it starts at the
  // folder the item was found under. The descriptor is moved into the result only after this.
  auto folder = lumora::openBeneath(
      item->area.get(), slash == std::string::npos ? std::string() : inside->substr(0, slash), O_PATH | O_DIRECTORY);
  if (!folder) return unreachable(unreachableCode(folder.error().code));
  place.fd = std::move(*folder);
  place.area = std::move(item->area);
  return place;
}

// ---- paths -------------------------------------------------------------------------

std::string LMRLocalFilesystem::stripQueryParametersFromPath(const std::string& path) {
  auto q = path.find('?');
  return q == std::string::npos ? path : path.substr(0, q);
}

// Fails at the first moment the depth drops below zero, even if later components come back down:
// "a/../../b" goes 1, 0, -1 and climbs out, while "a/../b" goes 1, 0, 1 and does not.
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

// A leading "/" is remembered apart from the components, so "/.." becomes "/" and ".." becomes the
// empty string. Trailing separators disappear along with the empty components.
std::string LMRLocalFilesystem::normalizePath(const std::string& path) {
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string> parts;
  std::size_t start = absolute ? 1 : 0;
  // Path components, empty ones dropped.
  for (const auto& c : LMRPathComponents(path.substr(start))) parts.push_back(c);
  // Erasing a pair moves the rest down by two, so stepping back by one lands on the component that
  // followed the "..". For "a", "b", "..", "c" the index goes 0, 1, 2, then erases "b" and ".."
  // and continues at 1, which is now "c".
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

// Only joins text: ".", inner ".." and links stay in the result, and nothing is looked up on the
// disk. Use reach to get at the item.
std::optional<std::string> LMRLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  std::string path = stripQueryParametersFromPath(fullPath);
  if (climbsOutOfRoot(path)) return std::nullopt;
  std::string out = fsRoot_;
  if (!path.empty()) {
    // The root ends in "/" only when it is "/" itself. Then "/" and "/var" must give "/var", so
    // the path is appended from its second character; "/r" and "a" need a separator put between
    // them.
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
  // Handled apart because the general test below expects a "/" right after the root, and for the
  // root "/" that separator is already part of it.
  if (fsRoot_ == "/") {
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path.substr(1);
  }
  // The root itself, or something below it: "/r/Documents2" is not inside "/r/Documents".
  if (path == fsRoot_) return std::string();
  // The length is compared first, which keeps the index fsRoot_.size() within the path. The
  // separator stays in the result: with the root "/r", "/r/a.txt" gives "/a.txt".
  if (path.size() > fsRoot_.size() && path.compare(0, fsRoot_.size(), fsRoot_) == 0 && path[fsRoot_.size()] == '/')
    return path.substr(fsRoot_.size());
  return std::nullopt;
}

std::optional<LMRFilesystemURL> LMRLocalFilesystem::URLforFullPath(const std::string& fullPath) const {
  // The root maps to an empty full path, so asking URLforFilesystemPath for the root folder gives
  // nothing as well.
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
  // The query is cut for the name only; "fullPath" in the entry keeps it. For a directory the path
  // gets a closing "/", which also turns the empty path of the root into "/".
  std::string name = lastPathComponent(stripQueryParametersFromPath(fullPath));
  std::string entryPath = fullPath;
  if (isDirectory && (entryPath.empty() || entryPath.back() != '/')) entryPath += "/";

  // Stays empty when the path has no native counterpart, or when the transformer returns no URL;
  // the entry is still produced.
  std::string nativeURL;
  if (auto native = filesystemPathForFullPath(fullPath)) {
    // Costs an open and a stat, so callers that already know the kind pass it in, above all the
    // listing, which builds an entry for each child.
    if (!nativeIsDirectory) {
      auto place = reach(fullPath, Reach::Item, Access::Read);
      nativeIsDirectory = place && look(place->path()).isDirectory;
    }
    if (auto url = lumora::URL::fileURL(*native)) {
      std::string text = url->absoluteString();
      // The closing "/" follows what is on the disk, not the `isDirectory` argument, which may be
      // only what the caller asked for. The URL is parsed again from the changed text and may come
      // back empty, hence the check before the transformer runs.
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
  auto place = reach(url.fullPath(), Reach::Item, Access::Read);
  if (!place) return std::nullopt;
  DiskItem item = look(place->path());
  if (!item.exists) return std::nullopt;
  return makeEntry(url.fullPath(), item.isDirectory, item.isDirectory);
}

LMRFileSystem::Result LMRLocalFilesystem::entryForLocalURI(const LMRFilesystemURL& url) {
  // makeEntryForLocalURL answers only with an entry or nothing, so the place is reached here first
  // to report the exact code, for example Security for a link that leads out.
  auto place = reach(url.fullPath(), Reach::Item, Access::Read);
  if (!place) return ioError(place.error().code);
  auto entry = makeEntryForLocalURL(url);
  if (!entry) return ioError(LMRFileErrorNotFound);
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(*entry));
}

// ---- lookup and creation -----------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::getFileForURL(const LMRFilesystemURL& baseURL,
                                                        const std::string& requestedPath,
                                                        const Value& options) {
  // A missing key, null, a string or options that are no object count as false; a number counts as
  // true unless it is zero.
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

  // Refused before the disk is touched, so a request such as "a:b" gives Encoding whether or not
  // such an item exists.
  if (requestedPath.find(':') != std::string::npos) return ioError(LMRFileErrorEncoding);

  // In one spelling: "." and "//" dropped before ".." is applied, so "a/./.." is "".
  std::string target = normalizePath(LMRLexicalPath(appendPathComponent(baseURL.fullPath(), requestedPath)));
  // The target goes through a URL so that the path used from here on is the one a URL for this
  // entry would yield. An empty target has no URL and ends as NotFound.
  auto targetURL = URLforFullPath(target);
  auto native = targetURL ? filesystemPathForURL(*targetURL) : std::nullopt;
  if (!targetURL || !native) return ioError(LMRFileErrorNotFound);

  DiskItem item;
  // NotFound is the one failure that may go on, since the item might be created below; other codes
  // end the call even with `create` set.
  auto found = reach(targetURL->fullPath(), Reach::Item, Access::Read);
  if (found) item = look(found->path());
  else if (found.error().code != LMRFileErrorNotFound) return ioError(found.error().code);
  if (item.exists && !create && item.isDirectory != getDir) return ioError(LMRFileErrorTypeMismatch);
  if (!item.exists && !create) return ioError(LMRFileErrorNotFound);
  if (item.exists && create && exclusive) return ioError(LMRFileErrorPathExists);
  if (!item.exists) {
    auto place = reach(targetURL->fullPath(), Reach::Name, Access::Write);
    // The item itself is known to be missing here, so NotFound now means its parent folder is.
    // That is answered as Abort, to keep it apart from a lookup of a missing item; parents are not
    // created on the way.
    if (!place) return ioError(place.error().code == LMRFileErrorNotFound ? LMRFileErrorAbort : place.error().code);
    if (getDir) {
      // Works on the folder descriptor, so the new item lands in the folder that reach opened even
      // if the path has changed since. The mode is reduced by the process's umask.
      if (::mkdirat(place->fd.get(), place->name.c_str(), 0777) != 0) {
        lumora::logf("error creating directory: {}", describe(errno));
        return ioError(LMRFileErrorAbort);
      }
    } else {
      // O_EXCL makes the call fail if something has taken the name since the lookup, including a
      // dangling link, so an existing file is not opened by mistake. The descriptor closes at the
      // end of this block and leaves an empty file.
      auto created = lumora::openBeneath(place->fd.get(), place->name, O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (!created) return ioError(LMRFileErrorAbort);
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
    // "/a/b/" is trimmed to "/a/b" and gives "/a"; both "/a" and "a" give the empty path, which is
    // the root. The root is therefore its own parent.
    parentPath = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  auto place = reach(parentPath, Reach::Item, Access::Read);
  if (!place) return ioError(place.error().code);
  DiskItem item = look(place->path());
  if (!item.exists) return ioError(LMRFileErrorNotFound);
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK,
                                              makeEntry(parentPath, item.isDirectory, item.isDirectory));
}

// Reads one key and ignores the others. A path that climbs out answers NotFound and an unwritable
// area its own code, but a missing item gives a plain error status without a code.
LMRFileSystem::Result LMRLocalFilesystem::setMetadataForURL(const LMRFilesystemURL& url, const Value& metadata) {
  auto failed = [] { return LMRPluginResult::resultWithStatus(LMRCommandStatusError); };
  if (!metadata.is_object()) return failed();
  auto it = metadata.find("com.apple.MobileBackup");
  if (it == metadata.end() || !(it->is_number() || it->is_boolean())) return failed();
  bool excluded = it->is_boolean() ? it->get<bool>() : it->get<double>() != 0;
  if (!filesystemPathForURL(url)) return ioError(LMRFileErrorNotFound);
  auto place = reach(url.fullPath(), Reach::Item, Access::Write);
  if (!place && place.error().code != LMRFileErrorNotFound) return ioError(place.error().code);
  if (!place || !lmr_setExcludedFromBackup(place->path(), excluded)) return failed();
  return LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
}

// ---- removal -----------------------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::doRemove(const std::string& path) { return doRemove(path, path); }

// `path` is what gets removed and may run through a descriptor, which means nothing in a log;
// `shownPath` is the readable form used for the message only.
LMRFileSystem::Result LMRLocalFilesystem::doRemove(const std::string& path, const std::string& shownPath) {
  std::error_code ec;
  struct stat st {};
  // remove_all treats a missing path as success, so lstat is needed to report ENOENT. It does not
  // follow links, so a dangling link still counts as present and the link is removed, not its
  // target.
  if (::lstat(path.c_str(), &st) != 0) ec = std::error_code(errno, std::generic_category());
  else fs::remove_all(path, ec);
  if (!ec) return LMRPluginResult::resultWithStatus(LMRCommandStatusOK);
  lumora::logf("error removing filesystem entry at {}: {}", shownPath, ec.message());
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
  // Reach::Name addresses the item itself: removing a link takes away the link and leaves its
  // target alone.
  auto place = reach(url.fullPath(), Reach::Name, Access::Write);
  if (!place) return ioError(place.error().code);
  struct stat st {};
  if (::lstat(place->path().c_str(), &st) != 0) return ioError(LMRFileErrorNotFound);
  // doRemove would delete a folder with its contents, so this check is what separates this method
  // from recursiveRemoveFileAtURL.
  if (S_ISDIR(st.st_mode) && directoryHasContent(place->path())) return ioError(LMRFileErrorInvalidModification);
  return doRemove(place->path(), *native);
}

LMRFileSystem::Result LMRLocalFilesystem::recursiveRemoveFileAtURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  if (denotesRoot(url.fullPath())) return ioError(LMRFileErrorNoModificationAllowed);
  auto place = reach(url.fullPath(), Reach::Name, Access::Write);
  if (!place) return ioError(place.error().code);
  return doRemove(place->path(), *native);
}

// ---- listing -----------------------------------------------------------------------

LMRFileSystem::Result LMRLocalFilesystem::readEntriesAtURL(const LMRFilesystemURL& url) {
  auto native = filesystemPathForURL(url);
  if (!native) return ioError(LMRFileErrorNotFound);
  auto place = reach(url.fullPath(), Reach::Item, Access::Read);
  if (!place) return ioError(place.error().code);
  // Opened through the Place, so the folder listed is the one reach resolved. `d_name` holds bare
  // names, so full paths are rebuilt from the native path, with no double separator when that is
  // "/".
  DIR* dir = ::opendir(place->path().c_str());
  if (!dir) return ioError(LMRFileErrorNotFound);
  std::string prefix = *native == "/" ? std::string("/") : *native + "/";
  Value entries = Value::array();
  while (dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    std::string child = prefix + d->d_name;
    bool isDirectory;
    if (d->d_type == DT_DIR) isDirectory = true;
    else if (d->d_type == DT_REG) isDirectory = false;
    else {  // links (followed only inside the folder) and file systems that give no type
      // A child that cannot be opened beneath the folder, such as a dangling link or one leading
      // out, is still listed, as a file.
      auto target = lumora::openBeneath(::dirfd(dir), d->d_name, O_PATH);
      struct stat st {};
      isDirectory = target && ::fstat(target->get(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    auto full = fullPathForFileSystemPath(child);
    if (!full) continue;
    // Passing the kind twice tells makeEntry that the disk side is known and saves another lookup
    // per child.
    entries.push_back(makeEntry(*full, isDirectory, isDirectory));
  }
  ::closedir(dir);
  return LMRPluginResult::messageAsArray(LMRCommandStatusOK, std::move(entries));
}

// ---- reading -----------------------------------------------------------------------

namespace {

// Gathers the pieces of a read into one buffer, for readFileAtURL.
class GatheringSink : public LMRFileReadSink {
 public:
  explicit GatheringSink(LMRFileSystem::ReadCallback callback) : callback_(std::move(callback)) {}
  // Has to run before finish, which hands on the type stored here even when the read failed. The
  // size is only a hint for reserving: a file that grows meanwhile appends more than `byteCount`.
  void begin(const std::string& mimeType, std::uint64_t byteCount) override {
    mimeType_ = mimeType;
    bytes_.reserve(static_cast<std::size_t>(byteCount));
  }
  void append(const std::uint8_t* data, std::size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
  }
  void finish(int errorCode) override {
    // On failure the pieces gathered so far are dropped, so the callback gets either the complete
    // data or none.
    if (errorCode != LMRFileErrorNoError) return callback_(std::nullopt, mimeType_, errorCode);
    callback_(std::move(bytes_), mimeType_, LMRFileErrorNoError);
  }

 private:
  LMRFileSystem::ReadCallback callback_;
  std::string mimeType_;
  lumora::Bytes bytes_;
};

}  // namespace

void LMRLocalFilesystem::readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       ReadCallback callback) {
  // The read is synchronous, so the callback has already run when this returns.
  readFileInPiecesAtURL(url, start, end, std::make_shared<GatheringSink>(std::move(callback)));
}

void LMRLocalFilesystem::readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                               std::shared_ptr<LMRFileReadSink> sink) {
  auto native = filesystemPathForURL(url);
  // Depends on the name alone and is worked out before the item is reached, so a failed read still
  // reports a type.
  std::string mimeType = getMimeTypeFromPath(native ? *native : url.fullPath());
  if (mimeType.empty()) mimeType = "*/*";
  auto place = reach(url.fullPath(), Reach::Item, Access::Read);
  struct stat st {};
  // Set up front for the cases below that fail without a code of their own, such as a refused
  // open.
  int failure = place ? LMRFileErrorNotFound : place.error().code;
  int fd = -1;
  // The kind is checked on the descriptor and the file is then opened through that same
  // descriptor, so what is read is the item that was checked, not whatever the name leads to by
  // then.
  if (place && ::fstat(place->fd.get(), &st) == 0) {
    // Regular files only: a pipe would block the reader, a device never end.
    if (S_ISREG(st.st_mode)) fd = ::open(place->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    else failure = LMRFileErrorNotReadable;
  }
  if (fd < 0) {
    // A sink gets begin before finish on failure too, with a length of 0.
    sink->begin(mimeType, 0);
    return sink->finish(failure);
  }
  ::fstat(fd, &st);
  std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  // A negative end, or one before the start, reads to the end of the file; otherwise
  // end - start bytes from the start (from the beginning for a negative start, which
  // then asks for more than end bytes).
  std::uint64_t wanted = end < 0 || end < start ? UINT64_MAX : static_cast<std::uint64_t>(end) - start;
  // With start 10, end 30 and a file of 25 bytes, `wanted` is 20, `available` 15 and `measured`
  // 15. A start beyond the end of the file leaves 0 available, which is an empty read and not an
  // error.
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
    // In the example above the first wish is 15 bytes. After that it is bufferSize, cut to the 5
    // still wanted, and the read that returns 0 shows that the file has ended.
    auto wish = static_cast<std::size_t>(std::min<std::uint64_t>(got < measured ? measured - got : bufferSize, left));
    std::span<std::uint8_t> target = sink->room(wish);
    if (target.size() > wish) target = target.first(wish);
    // Reached when the sink's own room took the whole measured range. The `got > 0` condition
    // keeps files that report no size out of here: they may hold plenty of data and need the full
    // buffer.
    if (target.empty() && !buffer && got > 0 && got >= measured) {
      target = {probe, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof probe, left))};
    } else if (target.empty()) {
      if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize);
      // Used again for each piece, so the sink must be done with the bytes by the time append
      // returns.
      target = {buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, left))};
    }
    // pread takes its position from `got`, so a short read or a retry after EINTR simply continues
    // at the right byte.
    ssize_t n = ::pread(fd, target.data(), target.size(), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    sink->append(target.data(), static_cast<std::size_t>(n));
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // Pieces already appended are not taken back when a later read fails; only the code given to
  // finish tells the sink that they are incomplete.
  sink->finish(failed ? LMRFileErrorNotFound : LMRFileErrorNoError);
}

void LMRLocalFilesystem::getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) {
  auto native = filesystemPathForURL(url);
  // Reach::Name with lstat describes a link itself and not its target, unlike the entry lookups
  // above, which follow it.
  auto place = reach(url.fullPath(), Reach::Name, Access::Read);
  struct stat st {};
  if (!native || !place || ::lstat(place->path().c_str(), &st) != 0) {
    // errno is copied before the logging call can overwrite it. It means something only when lstat
    // was the step that failed; a failed reach brings its own code, set below.
    int error = native && place ? errno : ENOENT;
    lumora::logf("error getting metadata: {}", describe(error));
    int code = error == ENOENT || error == ENOTDIR ? LMRFileErrorNotFound : LMRFileErrorAbort;
    if (native && !place) code = place.error().code;
    // Sent with the general error status and not through ioError, so receivers see a different
    // status here than from the other operations.
    return callback(LMRPluginResult::messageAsInt(LMRCommandStatusError, code));
  }
  std::string type = lumora::mimeTypeForPath(*native);
  Value metadata{{"fullPath", url.fullPath()},
                 {"type", type.empty() ? std::string("application/octet-stream") : type},
                 {"name", lastPathComponent(*native)},
                 {"size", S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0u}};
  // Milliseconds with a fraction: 2 s and 500000000 ns give 2500.0.
  double ms = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
  metadata["lastModifiedDate"] = ms;
  callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(metadata)));
}

// ---- MIME types --------------------------------------------------------------------

std::string LMRLocalFilesystem::getMimeTypeFromPath(const std::string& path) {
  if (path.empty()) return {};
  // The platform's table is asked first; the fallbacks below apply only to extensions it does not
  // know.
  std::string type = lumora::mimeTypeForPath(stripQueryParametersFromPath(path));
  if (!type.empty()) return type;
  std::string last = lastPathComponent(stripQueryParametersFromPath(path));
  auto dot = last.rfind('.');
  if (dot == std::string::npos) return {};
  std::string extension = last.substr(dot + 1);
  // Lower-cased so that "SONG.M4A" matches. "m4a" has to match exactly, while "wav" and "css" may
  // appear anywhere in the extension.
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "m4a") return "audio/mp4";
  if (extension.find("wav") != std::string::npos) return "audio/wav";
  if (extension.find("css") != std::string::npos) return "text/css";
  return {};
}

std::string LMRLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
  // Separates nothing there (empty) from there but of unknown type. A folder counts as existing
  // too, and a query is not cut off, so `path` has to be a plain native path.
  if (!look(path).exists) return {};
  std::string type = lumora::mimeTypeForPath(path);
  return type.empty() ? "application/octet-stream" : type;
}
