/*
 * Gives the Firebase clients their folder, whole-file JSON state, line-by-line appending, and
 * small encoding, random and clock helpers. State files are replaced atomically, while logs grow
 * through openForAppending and writeLine, shared by the one-shot appendLine and the AppendFile
 * that keeps its descriptor. An empty path means memory-only operation: reads find nothing and
 * writes report success.
 */
#include "platform/firebase/FirebaseFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <random>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SecureRandom.h"

namespace lumora::firebase {

std::string firebaseFolderIn(const std::string& containerRoot) {
  return containerRoot + "/Library/Application Support/Firebase";
}

std::string firebaseFolder() {
  auto container = AppContainer::current();
  return container ? firebaseFolderIn(container->root()) : std::string();
}

std::optional<Value> readJsonState(const std::string& path, std::string_view what) {
  if (path.empty()) return std::nullopt;
  auto text = readFile(path);
  // A file that can't be read gives nothing without a log line, as on a first launch, when no
  // state has been saved.
  if (!text) return std::nullopt;
  auto state = parseJson(*text, false);
  if (!state || !state->is_object()) {
    logf("Firebase {}: ignoring the unreadable state in {}", what, path);
    return std::nullopt;
  }
  return state;
}

bool writeJsonState(const std::string& path, const Value& state, std::string_view what) {
  if (path.empty()) return true;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  auto text = toJson(state);
  if (!text || !writeFileAtomically(path, *text, 0600)) {
    logf("Firebase {}: cannot write {}", what, path);
    return false;
  }
  return true;
}

namespace {

int openForAppending(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // Folders are made only after the open fails for want of one, so the usual append costs a single
  // open call.
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  return fd;
}

bool writeLine(int fd, std::string_view line) {
  std::string text;
  // The newline joins the text in one buffer, so that a line normally reaches the file in one
  // write and appends from elsewhere don't land between them.
  text.reserve(line.size() + 1);
  text.append(line);
  text += '\n';
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool appendLine(const std::string& path, std::string_view line) {
  if (path.empty()) return true;
  int fd = openForAppending(path);
  if (fd < 0) return false;
  const bool ok = writeLine(fd, line);
  ::close(fd);
  return ok;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendFile::appendLine(std::string_view line) {
  if (path_.empty()) return true;
  if (fd_ < 0) fd_ = openForAppending(path_);
  if (fd_ < 0) return false;
  if (writeLine(fd_, line)) return true;
  // The file may have gone away underneath: open it again once.
  ::close(fd_);
  // If this fails, fd_ is left negative and the next call tries to open the file afresh.
  fd_ = openForAppending(path_);
  return fd_ >= 0 && writeLine(fd_, line);
}

std::string base64UrlEncode(const std::uint8_t* data, std::size_t size, bool pad) {
  std::string text = base64Encode(data, size);
  // Swaps the two characters that have a meaning in URLs. The bytes FB FF encode as "+/8=", which
  // becomes "-_8=", or "-_8" without padding.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  if (!pad) {
    while (!text.empty() && text.back() == '=') text.pop_back();
  }
  return text;
}

Bytes randomBytes(std::size_t size) {
  if (auto bytes = secureRandomBytes(size)) return *bytes;
  // The generator does not fail on a working system; an id is still needed.
  std::random_device device;
  Bytes fallback(size);
  // Each draw gives an unsigned int, of which the cast keeps the low eight bits.
  for (auto& b : fallback) b = static_cast<std::uint8_t>(device());
  return fallback;
}

std::int64_t nowMillis() {
  // This is wall-clock time, which can jump when the system clock is set, so differences between
  // two calls may be negative.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace lumora::firebase
