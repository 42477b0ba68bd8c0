/*
 * Serves the files of one folder as photo assets. No table maps URLs to files: a look-up reads the
 * directory again and hashes file names until one fits the URL's id. Look-ups and listing both end
 * in open(), which builds a PhotoAsset around an open descriptor, while add() copies a file in and
 * returns the URL that a later look-up resolves. The mutex guards the folder and access settings
 * alone and is released before any directory or file is read.
 */
#include "platform/services/PhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <libexif/exif-data.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/foundation/Sha256.h"

namespace fs = std::filesystem;

namespace lumora {
namespace {

std::string extensionOf(const std::string& fileName) {
  auto dot = fileName.rfind('.');
  // The dot needs text on both sides: ".jpg" and "photo." have no extension, while "a.tar.gz" has
  // "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == fileName.size()) return {};
  return fileName.substr(dot + 1);
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The first 128 bits of the name's SHA-256 as an upper-case UUID.
std::string identifierForFileName(const std::string& fileName) {
  // 32 of the 64 hex digits are used, cut 8-4-4-4-12. The upper case matters, because
  // assetForURLNow compares ids as exact text.
  std::string hex = upper(toHex(sha256(fileName)));
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20, 12));
}

// A query parameter of an asset URL, as written.
std::optional<std::string> queryValue(const std::string& query, const std::string& key) {
  std::size_t start = 0;
  // The bound includes the end of the text because a trailing "&" puts `start` exactly there,
  // where substr still gives an empty pair. For "id=A&ext=JPG" and key "ext", the pair "id=A"
  // fails, `start` becomes 5 and the pair "ext=JPG" yields "JPG".
  while (start <= query.size()) {
    std::size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // Comparing the "=" too keeps key "id" from matching "idx=1". The first of several equal keys
    // wins.
    if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return std::nullopt;
}

// "YYYY:MM:DD HH:MM:SS" as seconds since 1970 (UTC); nothing for other text.
std::optional<double> parseExifDate(const char* text) {
  std::tm tm{};
  int year, month, day, hour, minute, second;
  if (std::sscanf(text, "%4d:%2d:%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
    return std::nullopt;
  // A blank date such as "0000:00:00 00:00:00" does read as six numbers, so it is turned away here
  // and the caller falls back to the file's time.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // std::tm counts years from 1900 and months from 0: "2024:03:05" becomes 124, 2 and 5.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC; mktime would shift the result by the machine's time zone.
  return static_cast<double>(::timegm(&tm));
}

// The photo's "DateTimeOriginal", for the image types that carry EXIF data.
std::optional<double> exifDate(const std::string& path, const std::string& type) {
  if (type != "image/jpeg" && type != "image/tiff") return std::nullopt;
  ExifData* data = exif_data_new_from_file(path.c_str());
  if (!data) return std::nullopt;
  std::optional<double> date;
  // The entry belongs to `data`, so its text is copied out and parsed before the unref below frees
  // both.
  if (ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], EXIF_TAG_DATE_TIME_ORIGINAL)) {
    char value[64] = {};
    exif_entry_get_value(entry, value, sizeof value);
    date = parseExifDate(value);
  }
  exif_data_unref(data);
  return date;
}

// This also drops the "." and ".." entries that readdir returns.
bool isAssetName(const std::string& name) { return !name.empty() && name.front() != '.'; }

}  // namespace

// ---- assets ------------------------------------------------------------------------

PhotoAsset::~PhotoAsset() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the descriptor's position alone, so reads of one asset do
// not disturb each other. The loop is needed because one call may return fewer bytes than asked
// for.
std::optional<std::size_t> PhotoAsset::getBytes(std::uint8_t* buffer, std::uint64_t offset, std::size_t length,
                                                std::string* error) const {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd_, buffer + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = std::strerror(errno);
      return std::nullopt;
    }
    // Zero means end of file. With 10 bytes in the file, offset 8 and length 5, the first pass
    // gets 2 bytes, the second gets 0, and the result is 2.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// ---- the library -------------------------------------------------------------------

PhotoLibrary& PhotoLibrary::current() {
  static PhotoLibrary library;
  return library;
}

std::string PhotoLibrary::folder() const {
  {
    std::lock_guard lock(mutex_);
    if (!folder_.empty()) return folder_;
  }
  // Worked out on each call and not stored in folder_, so an unset folder follows whichever
  // container is current.
  auto container = AppContainer::current();
  return container ? container->root() + "/PhotoLibrary" : std::string();
}

void PhotoLibrary::setFolder(std::string folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

bool PhotoLibrary::accessAllowed() const {
  std::lock_guard lock(mutex_);
  return allowed_;
}

void PhotoLibrary::setAccessAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  allowed_ = allowed;
}

void PhotoLibrary::reset() {
  std::lock_guard lock(mutex_);
  folder_.clear();
  allowed_ = true;
}

std::optional<std::string> PhotoLibrary::urlForFileName(const std::string& fileName) {
  // Names with a slash are refused because an asset lies directly in the folder. Whether the file
  // exists is not checked.
  if (!isAssetName(fileName) || fileName.find('/') != std::string::npos) return std::nullopt;
  std::string ext = upper(extensionOf(fileName));
  // The id hashes the name in its own case, while the extension is capitalised: "a.jpg" and
  // "a.JPG" share "ext=JPG" but differ in id. Without an extension the URL ends in "&ext=", which
  // queryValue reads back as empty text, so it still resolves.
  return fmt::format("assets-library://asset/asset.{}?id={}&ext={}", ext, identifierForFileName(fileName), ext);
}

std::shared_ptr<PhotoAsset> PhotoLibrary::open(const std::string& folder, const std::string& fileName) const {
  std::string path = folder + "/" + fileName;
  auto opened = openRegularFile(path);
  if (!opened) return nullptr;
  int fd = *opened;
  struct stat st {};
  // No asset owns the descriptor yet, so this path must close it itself; once fd_ is set, the
  // destructor does.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private and open to this class as a friend, which std::make_shared is not.
  std::shared_ptr<PhotoAsset> asset(new PhotoAsset());
  asset->fd_ = fd;
  // The dereference relies on callers passing directory entries that passed isAssetName: those
  // hold no slash, so a URL always comes back.
  asset->url_ = *urlForFileName(fileName);
  asset->identifier_ = identifierForFileName(fileName);
  asset->path_ = path;
  asset->fileName_ = fileName;
  asset->typeIdentifier_ = mimeTypeForPath(fileName);
  asset->size_ = static_cast<std::uint64_t>(st.st_size);
  asset->date_ = exifDate(path, asset->typeIdentifier_)
                     .value_or(static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9);
  return asset;
}

// Only denied access sets `error`. A malformed URL, a missing folder or an unknown id returns null
// and leaves it untouched, which is how assetForURL tells "failed" from "none found".
std::shared_ptr<PhotoAsset> PhotoLibrary::assetForURLNow(const std::string& text, std::string* error) const {
  if (!accessAllowed()) {
    if (error) *error = kPhotoAccessDeniedText;
    return nullptr;
  }
  auto url = URL::parse(text);
  if (!url || url->scheme() != "assets-library" || !url->query()) return nullptr;
  auto id = queryValue(*url->query(), "id");
  auto ext = queryValue(*url->query(), "ext");
  if (!id || !ext) return nullptr;
  std::string dir = folder();
  if (dir.empty()) return nullptr;
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return nullptr;
  std::optional<std::string> match;
  while (dirent* entry = ::readdir(listing)) {
    std::string name = entry->d_name;
    // The extension is compared first because it is cheap: only names that share it are hashed.
    if (!isAssetName(name) || upper(extensionOf(name)) != *ext) continue;
    if (identifierForFileName(name) == *id) {
      match = name;
      break;
    }
  }
  ::closedir(listing);
  return match ? open(dir, *match) : nullptr;
}

void PhotoLibrary::assetForURL(const std::string& url, std::function<void(std::shared_ptr<PhotoAsset>)> found,
                               std::function<void(std::string error)> failed) const {
  // The queued block holds a plain `this`, so the library must outlive it. Exactly one of the two
  // callbacks runs.
  dispatch::globalAsync([this, url, found = std::move(found), failed = std::move(failed)] {
    std::string error;
    auto asset = assetForURLNow(url, &error);
    if (!error.empty()) return failed(error);
    found(std::move(asset));
  });
}

std::vector<PhotoAssetInfo> PhotoLibrary::list() const {
  std::vector<PhotoAssetInfo> out;
  std::string dir = folder();
  std::vector<std::string> names;
  if (DIR* listing = dir.empty() ? nullptr : ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(listing)) {
      if (isAssetName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
  }
  // readdir gives no set order; sorting by bytes makes the list repeatable, with "B" before "a".
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // Entries that open() cannot open are left out. Each asset lives for one pass only, so its
    // descriptor is closed before the next file is opened.
    if (auto asset = open(dir, name))
      out.push_back({asset->url(), asset->fileName(), asset->typeIdentifier(), asset->size(), asset->date()});
  }
  return out;
}

std::optional<std::string> PhotoLibrary::add(const std::string& file, std::string* error) const {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail(fmt::format("'{}' is not a file", file));
  std::string dir = folder();
  if (dir.empty()) return fail("the photo library has no folder");
  // The result is not looked at here: if the folder could not be made, the copy below fails and
  // reports it.
  fs::create_directories(dir, ec);
  std::string name = fs::path(file).filename().string();
  // A hidden file would not count as an asset, so ".cat.jpg" is stored as "photo.cat.jpg".
  if (!isAssetName(name)) name = "photo" + name;
  // A free name: "IMG.JPG", then "IMG-2.JPG", "IMG-3.JPG"...
  std::string stem = fs::path(name).stem().string(), extension = fs::path(name).extension().string();
  // Each try starts from the original stem, so numbers do not pile up as "IMG-2-3.JPG".
  for (int n = 2; fs::exists(dir + "/" + name, ec); ++n) name = fmt::format("{}-{}{}", stem, n, extension);
  // With `none`, an existing target is an error, so a file that took the name since the check is
  // not overwritten.
  fs::copy_file(file, dir + "/" + name, fs::copy_options::none, ec);
  if (ec) return fail(fmt::format("cannot copy '{}' into the photo library: {}", file, ec.message()));
  return urlForFileName(name);
}

}  // namespace lumora
