/*
 * Chooses and prepares the per-user folder for the sockets and builds each app's socket path from
 * its bundle identifier. Failures come back as an error text or an empty optional, not as
 * exceptions.
 */
#include "platform/sim/SimSocketDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumora {

std::string simSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is ignored, since its meaning would change with the working directory.
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/lumora";
  return fmt::format("/tmp/lumora-{}", getuid());
}

std::optional<std::string> prepareSimSocketDirectory(const std::string& directory, bool create) {
  struct stat st {};
  if (lstat(directory.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return fmt::format("cannot use {}: {}", directory, std::strerror(errno));
    // EEXIST means that someone else made the folder after the first lstat; the second one fetches
    // its details for the checks below.
    if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
      return fmt::format("cannot create {}: {}", directory, std::strerror(errno));
    }
    if (lstat(directory.c_str(), &st) != 0) return fmt::format("cannot use {}: {}", directory, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", directory);
  if (st.st_uid != getuid()) return fmt::format("{} belongs to another user", directory);
  // A folder of mode 0755 leaves 0055 under the mask and is narrowed; 0700 leaves 0 and is not
  // touched.
  if ((st.st_mode & 0077) != 0 && chmod(directory.c_str(), 0700) != 0) {
    return fmt::format("cannot restrict {} to its owner: {}", directory, std::strerror(errno));
  }
  return std::nullopt;
}

bool isValidSimAppName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> simSocketPath(const std::string& directory, std::string_view bundleIdentifier) {
  if (!isValidSimAppName(bundleIdentifier)) return std::nullopt;
  std::string path = directory + "/" + std::string(bundleIdentifier) + kSimSocketSuffix;
  // Equal length is refused too, to leave room for the terminating zero.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return std::nullopt;
  return path;
}

}  // namespace lumora
