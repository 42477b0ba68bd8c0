#include "localserver/TRVAssetHandler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/services/MimeTypes.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr std::string_view kAppFilePrefix = "/_app_file_";

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// True when `file` (already made of base + path) stays inside `base` once "." and
// ".." are resolved.
bool staysInside(const std::string& base, const std::string& file) {
  std::filesystem::path root = std::filesystem::path(base.empty() ? "/" : base).lexically_normal();
  std::filesystem::path target = std::filesystem::path(file).lexically_normal();
  std::filesystem::path inside = target.lexically_relative(root);
  return !inside.empty() && *inside.begin() != "..";
}

}  // namespace

// ---- TRVAssetData ----

TRVAssetData::~TRVAssetData() { clear(); }

void TRVAssetData::clear() {
  if (mapped_) g_mapped_file_unref(static_cast<GMappedFile*>(mapped_));
  mapped_ = nullptr;
  plain_.reset();
  plainSize_ = 0;
}

bool TRVAssetData::readPlain(const std::string& path) {
  clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  // Read straight into a buffer of the file's size (no zero-filling first); a
  // file that grows meanwhile is read to its end.
  std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      auto bigger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(bigger.get(), buffer.get(), size);
      buffer = std::move(bigger);
      capacity *= 2;
    }
    ssize_t n = ::read(fd, buffer.get() + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  plain_ = std::move(buffer);
  plainSize_ = size;
  return true;
}

bool TRVAssetData::readMapped(const std::string& path) {
  clear();
  if (!isRegularFile(path)) return false;
  GMappedFile* file = g_mapped_file_new(path.c_str(), FALSE, nullptr);
  // An empty file maps to no data; the caller then reads it plainly.
  if (!file) return false;
  if (g_mapped_file_get_length(file) == 0) {
    g_mapped_file_unref(file);
    return false;
  }
  mapped_ = file;
  return true;
}

std::string_view TRVAssetData::bytes() const {
  if (mapped_) {
    auto* file = static_cast<GMappedFile*>(mapped_);
    return {g_mapped_file_get_contents(file), g_mapped_file_get_length(file)};
  }
  return {plain_.get(), plainSize_};
}

// ---- TRVAssetHandler ----

TRVAssetHandler::TRVAssetHandler(std::optional<std::string> basePath, std::string scheme)
    : basePath_(std::move(basePath)), scheme_(std::move(scheme)) {}

void TRVAssetHandler::setAssetPath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  basePath_ = std::move(path);
}

std::optional<std::string> TRVAssetHandler::basePath() const {
  std::lock_guard lock(mutex_);
  return basePath_;
}

std::string TRVAssetHandler::getMimeType(const std::string& extension) {
  if (extension.empty()) return "text/html";
  std::string type = lumora::mimeTypeForExtension(extension);
  return type.empty() ? std::string("application/octet-stream") : type;
}

bool TRVAssetHandler::isMediaExtension(const std::string& extension) {
  static constexpr std::array<std::string_view, 11> kMedia = {"m4v", "mov", "mp4", "aac", "ac3", "aiff",
                                                              "au",  "flac", "m4a", "mp3", "wav"};
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kMedia.begin(), kMedia.end(), lower) != kMedia.end();
}

std::optional<std::string> TRVAssetHandler::filePathForURL(const lumora::URL& url) const {
  if (url.scheme() != scheme_) return std::nullopt;
  std::string path = url.path();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.rfind(kAppFilePrefix, 0) == 0) {
    // Any absolute file of the device: what "/_app_file_" paths are for.
    for (auto at = path.find(kAppFilePrefix); at != std::string::npos; at = path.find(kAppFilePrefix, at)) {
      path.erase(at, kAppFilePrefix.size());
    }
    return path;
  }
  if (path.empty() || url.pathExtension().empty()) path = "/index.html";
  std::string base = basePath().value_or("");
  std::string file = base + path;
  // The served folder's files only: no way out through "..".
  if (!staysInside(base, file)) return std::nullopt;
  return file;
}

TRVAssetAnswer TRVAssetHandler::answerForURL(const lumora::URL& url) const {
  TRVAssetAnswer answer;
  std::string extension = url.pathExtension();
  bool media = isMediaExtension(extension);
  if (auto file = filePathForURL(url)) {
    answer.filePath = *file;
    auto data = std::make_unique<TRVAssetData>();
    bool read = media ? (data->readMapped(*file) || data->readPlain(*file)) : data->readPlain(*file);
    if (read) answer.data = std::move(data);
  }
  std::string mimeType = getMimeType(extension);
  lumora::URL responseURL = lumora::URL::parse(url.absoluteString()).value_or(url);
  if (answer.data && media) {
    answer.response = URLResponse::plain(std::move(responseURL), mimeType,
                                         static_cast<std::int64_t>(answer.data->bytes().size()));
  } else {
    answer.response = URLResponse::http(std::move(responseURL), answer.data ? 200 : 404,
                                        {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}});
  }
  return answer;
}

void TRVAssetHandler::startURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  TRVAssetAnswer answer = answerForURL(task->request().url);
  task->didReceiveResponse(answer.response);
  if (answer.data) {
    // The task keeps the bytes (read or mapped) until WebKit has read them.
    std::shared_ptr<const TRVAssetData> data = std::move(answer.data);
    task->didReceiveData(data->bytes(), data);
  }
  task->didFinish();
}

void TRVAssetHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>&) {
  lumora::logLine("stop");
}
