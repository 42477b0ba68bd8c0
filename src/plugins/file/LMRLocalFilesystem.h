// A file system backed by one directory of the device (its root): "temporary",
// "persistent", "documents", "cache", "root" and the others the file plugin registers.
//
// Full paths are what script sees ("/dir/a.txt"); native paths are paths on the
// device. A full path may carry a query ("?..."), which is dropped before mapping.
// A full path whose ".." components would climb above the root has no native path:
// every operation then answers LMRFileErrorNotFound, so nothing outside the root is
// created, read, changed or removed through a full path.
//
// What the file system may reach on the disk is a list of areas: folders, each
// writable or read-only; by default its root, writable. Every item is reached beneath
// the area its native path lies in (see lumora::openBeneath): ".." and symbolic links
// never lead out of it. A path in no area answers LMRFileErrorSecurity, as does a link
// that leads out; a change inside a read-only area LMRFileErrorNoModificationAllowed.
// Only regular files are read or written: folders, pipes, devices and sockets are
// refused before anything is read or written, so nothing blocks or reads endlessly.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/file/LMRFileSystem.h"
#include "platform/foundation/Expected.h"
#include "platform/foundation/FileBeneath.h"

class LMRLocalFilesystem : public LMRFileSystem,
                           public LMRFilesystemPathForURL,
                           public LMRURLForFilesystemPath {
 public:
  // A folder the file system may reach, and whether it may change anything there.
  struct Area {
    std::string folder;
    bool writable = true;
  };

  // `root` is stored without a trailing separator ("/" stays "/"). No `areas`: the
  // root alone, writable.
  LMRLocalFilesystem(std::string name, std::string root, std::vector<Area> areas = {});

  const std::string& fsRoot() const { return fsRoot_; }
  const std::vector<Area>& areas() const { return areas_; }

  // An item reached on the disk beneath its area. `fd` has the item itself open (a
  // path descriptor; a last symbolic link followed beneath the area) when `name` is
  // empty, else the folder that holds the item called `name` (the item itself, link
  // or not). `path()` names it for calls that take a path.
  struct Place {
    lumora::UniqueFd fd;
    std::string name;
    lumora::UniqueFd area;  // the area's folder
    std::string relative;   // the item's path inside the area, as given
    std::string path() const { return lumora::descriptorPath(fd.get()) + (name.empty() ? "" : "/" + name); }
  };
  enum class Reach { Item, Name };
  enum class Access { Read, Write };
  // The place of `fullPath`; failures carry an LMRFileError code: NotFound (also for a
  // path that climbs out of the root), Security (in no area, or through a link that
  // leaves it), NoModificationAllowed (Write in a read-only area).
  lumora::Expected<Place> reach(const std::string& fullPath, Reach how, Access access) const;

  Result entryForLocalURI(const LMRFilesystemURL& url) override;
  Result getFileForURL(const LMRFilesystemURL& baseURL, const std::string& requestedPath,
                       const lumora::Value& options) override;
  Result getParentForURL(const LMRFilesystemURL& url) override;
  Result setMetadataForURL(const LMRFilesystemURL& url, const lumora::Value& metadata) override;
  Result removeFileAtURL(const LMRFilesystemURL& url) override;
  Result recursiveRemoveFileAtURL(const LMRFilesystemURL& url) override;
  Result readEntriesAtURL(const LMRFilesystemURL& url) override;
  Result truncateFileAtURL(const LMRFilesystemURL& url, std::uint64_t position) override;
  Result writeToFileAtURL(const LMRFilesystemURL& url, const lumora::Bytes& data, bool append) override;
  Result writeToFileAtURLFromPosition(const LMRFilesystemURL& url, const lumora::Bytes& data,
                                      std::uint64_t position) override;
  void copyFileToURL(const LMRFilesystemURL& destURL, const std::string& newName,
                     const std::shared_ptr<LMRFileSystem>& srcFs, const LMRFilesystemURL& srcURL, bool copy,
                     ResultCallback callback) override;
  void readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                     ReadCallback callback) override;
  // Reads with one buffer of under a megabyte, whatever the size of the range.
  void readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                             std::shared_ptr<LMRFileReadSink> sink) override;
  void getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) override;
  std::optional<lumora::Value> makeEntryForLocalURL(const LMRFilesystemURL& url) override;
  lumora::Value makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  std::optional<std::string> filesystemPathForURL(const LMRFilesystemURL& url) const override;
  std::optional<LMRFilesystemURL> URLforFilesystemPath(const std::string& path) const override;

  // The root followed by the full path (query dropped, no trailing "/"); nothing when
  // the full path climbs out of the root.
  std::optional<std::string> filesystemPathForFullPath(const std::string& fullPath) const;
  // The native path with the root cut off the front; nothing when it lies outside.
  // For the root "/", the result has no leading "/" ("/var/x" gives "var/x").
  std::optional<std::string> fullPathForFileSystemPath(const std::string& path) const;
  // "lmrfile://localhost/<name>/<escaped full path>" parsed; nothing for an empty path.
  std::optional<LMRFilesystemURL> URLforFullPath(const std::string& fullPath) const;

  // Resolves ".." components: each removes itself and the nearest component before
  // it; one with nothing before it is dropped. "." stays.
  static std::string normalizePath(const std::string& path);
  // Cuts at the first "?".
  static std::string stripQueryParametersFromPath(const std::string& path);
  // True when the ".." components of `fullPath` (query dropped) would climb above its
  // first component.
  static bool climbsOutOfRoot(const std::string& fullPath);
  // MIME type by file name extension, with fallbacks for a few audio and style
  // types; empty when unknown.
  static std::string getMimeTypeFromPath(const std::string& path);
  // MIME type of an existing file: empty when nothing is there, else by extension
  // or "application/octet-stream".
  static std::string mimeTypeForFileAtPath(const std::string& path);

  // Cuts or extends (with zero bytes) the file to `position`; the resulting length,
  // 0 when the file cannot be opened.
  static std::uint64_t truncateFile(const std::string& path, std::uint64_t position);
  // Removes the item at `path` with everything in it.
  Result doRemove(const std::string& path);

 private:
  lumora::Value makeEntry(const std::string& fullPath, bool isDirectory, std::optional<bool> nativeIsDirectory);
  // Where a write of `fullPath` goes: the file a link names (beneath the area), else the name.
  lumora::Expected<Place> reachForReplacing(const std::string& fullPath) const;
  Result doRemove(const std::string& path, const std::string& shownPath);
  static Result appendInPlace(const std::string& path, std::uint64_t size, const lumora::Bytes& data,
                              std::uint64_t position);
  std::string fsRoot_;
  std::vector<Area> areas_;
};
