// The read-only file system "assets-library": photos and videos of the device's photo
// library, named by their asset URLs ("assets-library://asset/asset.JPG?id=...&ext=JPG"
// or "lmrfile://localhost/assets-library/asset/asset.JPG?id=...&ext=JPG"; the full path
// is "/asset/asset.JPG?id=...&ext=JPG", query included).
//
// It answers entries (without looking the asset up), metadata and contents; every
// operation that would change or list something is refused. Reads and metadata ask
// the photo library, which answers later on a worker thread; the completion runs
// there.
#pragma once

#include "plugins/file/LMRFileSystem.h"

class LMRAssetLibraryFilesystem : public LMRFileSystem {
 public:
  explicit LMRAssetLibraryFilesystem(std::string name) : LMRFileSystem(std::move(name)) {}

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
  void copyFileToURL(const LMRFilesystemURL& destURL, const std::string& newName,
                     const std::shared_ptr<LMRFileSystem>& srcFs, const LMRFilesystemURL& srcURL, bool copy,
                     ResultCallback callback) override;
  void readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                     ReadCallback callback) override;
  // Hands the asset's bytes over in pieces of under a megabyte.
  void readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                             std::shared_ptr<LMRFileReadSink> sink) override;
  void getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) override;
  std::optional<lumora::Value> makeEntryForLocalURL(const LMRFilesystemURL& url) override;
  lumora::Value makeEntryForPath(const std::string& fullPath, bool isDirectory) override;

  // The URL's path for an "assets-library" URL, else its full path; one trailing "/"
  // removed. An asset has no native path, so this is not offered to the plugin's
  // native-path look-up (_getLocalFilesystemPath answers that it cannot resolve one).
  std::optional<std::string> filesystemPathForURL(const LMRFilesystemURL& url) const;

  // The platform asset URL text of a file-system URL ("lmrfile://localhost/assets-library/x"
  // gives "assets-library://x"); other URLs as they are.
  static std::string assetLibraryURLForLocalURL(const LMRFilesystemURL& url);
  // MIME type by file name extension, as the local file systems find it.
  static std::string getMimeTypeFromPath(const std::string& path);
};
