#include "platform/foundation/MimeTypes.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <gio/gio.h>

namespace lumora {
namespace {

// Web types fixed here so that pages are served the same way whatever version of
// shared-mime-info is installed; the registry lacks some (wasm, map, webmanifest)
// and mistakes others (otf is taken for an OpenDocument template).
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kWebTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"otf", "font/otf"},
    {"webmanifest", "application/manifest+json"},
}};

// Beyond this many distinct extensions the cache stops growing (answers are still
// given, just not kept), so odd input cannot make it grow without bound.
constexpr std::size_t kMaxCached = 4096;
constexpr std::size_t kMaxExtensionLength = 64;

std::mutex cacheMutex;
std::unordered_map<std::string, std::string>& cache() {
  static auto* map = new std::unordered_map<std::string, std::string>();
  return *map;
}

std::string fromRegistry(const std::string& extension) {
  const std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  gchar* contentType = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (contentType == nullptr) return {};
  std::string result;
  // The registry answers the generic byte-stream type when it knows nothing better.
  if (!g_content_type_is_unknown(contentType)) {
    if (gchar* mime = g_content_type_get_mime_type(contentType)) {
      result = mime;
      g_free(mime);
    }
  }
  g_free(contentType);
  if (result == "application/octet-stream") result.clear();
  return result;
}

}  // namespace

std::string mimeTypeForExtension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty() || extension.size() > kMaxExtensionLength) return {};
  std::string key(extension);
  for (char& c : key) {
    // A separator or a control character is never part of an extension.
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return {};
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [ext, type] : kWebTypes) {
    if (ext == key) return std::string(type);
  }
  {
    std::lock_guard lock(cacheMutex);
    auto it = cache().find(key);
    if (it != cache().end()) return it->second;
  }
  std::string type = fromRegistry(key);
  std::lock_guard lock(cacheMutex);
  if (cache().size() < kMaxCached) cache().emplace(key, type);
  return type;
}

std::string mimeTypeForPath(std::string_view path) {
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
  return mimeTypeForExtension(name.substr(dot + 1));
}

std::string mimeTypeForServedExtension(std::string_view extension) {
  if (extension.empty()) return "text/html";
  std::string type = mimeTypeForExtension(extension);
  return type.empty() ? std::string("application/octet-stream") : type;
}

bool isMediaExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 11> kMedia = {"m4v", "mov", "mp4", "aac", "ac3", "aiff",
                                                              "au",  "flac", "m4a", "mp3", "wav"};
  if (extension.size() > 4) return false;
  std::string lower(extension);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kMedia.begin(), kMedia.end(), lower) != kMedia.end();
}

}  // namespace lumora
