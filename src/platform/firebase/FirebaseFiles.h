// Small helpers the offline Firebase clients share: where their files live in the
// app container, private JSON state files, base64url and random bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

// "<root>/Library/Application Support/Firebase" of the current app container, or
// empty when no container is set (the clients then keep their state in memory).
std::string firebaseFolder();
std::string firebaseFolderIn(const std::string& containerRoot);

// A JSON object read from `path`; nothing when the file is missing, unreadable or
// not an object (the last two are logged with `what`).
std::optional<Value> readJsonState(const std::string& path, std::string_view what);
// Writes `state` to `path` atomically, readable by the user only (parent folders
// made). False, logged, on failure. An empty path writes nothing and succeeds.
bool writeJsonState(const std::string& path, const Value& state, std::string_view what);

// Appends one line to a file opened for appending (made 0600 when new). False on failure.
bool appendLine(const std::string& path, std::string_view line);

// A file lines are appended to, opened (0600, folders made) at the first line and
// kept open; each line goes out with one write. Not thread-safe: callers lock.
class AppendFile {
 public:
  explicit AppendFile(std::string path) : path_(std::move(path)) {}
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  // False when the line could not be written. An empty path writes nothing.
  bool appendLine(std::string_view line);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string base64UrlEncode(const std::uint8_t* data, std::size_t size, bool pad = false);
inline std::string base64UrlEncode(std::string_view bytes, bool pad = false) {
  return base64UrlEncode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), pad);
}
Bytes randomBytes(std::size_t size);

// Milliseconds since 1970-01-01 UTC.
std::int64_t nowMillis();

}  // namespace lumora::firebase
