// A file system backed by one directory of the device (its root): "temporary",
// "persistent", "documents", "cache", "root" and the others the file plugin registers.
//
// Full paths are what script sees ("/dir/a.txt"); native paths are paths on the
// device. A full path may carry a query ("?..."), which is dropped before mapping.
// A full path whose ".." components would climb above the root has no native path:
// every operation then answers LMRFileErrorNotFound, so nothing outside the root is
// created, read, changed or removed through a full path.
#pragma once

#include <optional>
#include <string>

#include "plugins/file/LMRFileSystem.h"

class LMRLocalFilesystem : public LMRFileSystem,
                           public LMRFilesystemPathForURL,
                           public LMRURLForFilesystemPath {
 public:
  // `root` is stored without a trailing separator ("/" stays "/").
  LMRLocalFilesystem(std::string name, std::string root);

  const std::string& fsRoot() const { return fsRoot_; }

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
  std::string fsRoot_;
};
