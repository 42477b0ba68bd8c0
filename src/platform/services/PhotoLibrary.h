// The simulated device's photo library: a folder of real image and video files. Every
// regular file directly in the folder is one asset; files whose names begin with "."
// are not.
//
// Asset URLs have the form "assets-library://asset/asset.<EXT>?id=<ID>&ext=<EXT>":
// EXT is the file's extension in capitals, ID is made from the file's name (the first
// 128 bits of its SHA-256, written as an upper-case UUID), so an asset keeps its URL
// across runs for as long as its file keeps its name.
//
// An asset's type identifier is its MIME type from the desktop's content-type
// registry (shared-mime-info), empty when unknown; its date is the photo's EXIF
// "DateTimeOriginal" (read with libexif, taken as UTC) when the file carries one,
// else the file's modification time.
//
// Access is allowed or denied as a whole (allowed by default). While it is denied,
// look-ups fail with kPhotoAccessDeniedText.
//
// The library is process-wide (PhotoLibrary::current()) and safe from any thread.
// Look-ups answer later, on a worker thread, as the platform's library does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

inline constexpr const char* kPhotoAccessDeniedText = "Access to the photo library is not allowed";

// One file of the library, opened for reading when it was looked up.
class PhotoAsset {
 public:
  ~PhotoAsset();
  PhotoAsset(const PhotoAsset&) = delete;
  PhotoAsset& operator=(const PhotoAsset&) = delete;

  const std::string& url() const { return url_; }
  const std::string& identifier() const { return identifier_; }
  const std::string& path() const { return path_; }
  const std::string& fileName() const { return fileName_; }
  const std::string& typeIdentifier() const { return typeIdentifier_; }
  std::uint64_t size() const { return size_; }
  // Seconds since 1970-01-01 00:00 UTC.
  double date() const { return date_; }

  // Copies up to `length` bytes from `offset` into `buffer`; the number copied (0 at
  // or past the end). On a read error, nothing and `error` says why.
  std::optional<std::size_t> getBytes(std::uint8_t* buffer, std::uint64_t offset, std::size_t length,
                                      std::string* error = nullptr) const;

  // The MIME type of a type identifier (the identifiers are MIME types here).
  static std::string preferredMIMEType(const std::string& typeIdentifier) { return typeIdentifier; }

 private:
  friend class PhotoLibrary;
  PhotoAsset() = default;
  int fd_ = -1;
  std::string url_, identifier_, path_, fileName_, typeIdentifier_;
  std::uint64_t size_ = 0;
  double date_ = 0;
};

// What `list()` tells about an asset.
struct PhotoAssetInfo {
  std::string url;
  std::string fileName;
  std::string typeIdentifier;
  std::uint64_t size = 0;
  double date = 0;
};

class PhotoLibrary {
 public:
  static PhotoLibrary& current();

  // The folder; an unset folder is "PhotoLibrary" in the current app container (made
  // when the first asset is added), or nothing without a container.
  std::string folder() const;
  void setFolder(std::string folder);

  bool accessAllowed() const;
  void setAccessAllowed(bool allowed);

  // Back to an unset folder and allowed access.
  void reset();

  // Looks the asset of `url` up and answers later on a worker thread: `found` with
  // the asset or with nothing when the library has none at that URL; `failed` with
  // a description when the library cannot be read (access denied).
  void assetForURL(const std::string& url, std::function<void(std::shared_ptr<PhotoAsset>)> found,
                   std::function<void(std::string error)> failed) const;
  // The same, answered on the calling thread.
  std::shared_ptr<PhotoAsset> assetForURLNow(const std::string& url, std::string* error) const;

  // Every asset, by file name.
  std::vector<PhotoAssetInfo> list() const;

  // Copies `file` into the folder (a free name is chosen when its name is taken);
  // its asset URL, or nothing with `error` set.
  std::optional<std::string> add(const std::string& file, std::string* error) const;

  // The asset URL of a file name, or nothing for a name that cannot be an asset.
  static std::optional<std::string> urlForFileName(const std::string& fileName);

 private:
  std::shared_ptr<PhotoAsset> open(const std::string& folder, const std::string& fileName) const;

  mutable std::mutex mutex_;
  std::string folder_;
  bool allowed_ = true;
};

}  // namespace lumora
