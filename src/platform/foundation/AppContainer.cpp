/*
 * Works out the folder of an app's data from an explicit directory or the environment, creates its
 * subfolders, and holds one process-wide container behind a mutex. Until `setCurrent` has run,
 * `current` returns null.
 */
#include "platform/foundation/AppContainer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Log.h"

namespace lumora {

namespace {
std::mutex gCurrentMutex;
std::shared_ptr<AppContainer> gCurrent;

// An identifier becomes a single path component: "../x" turns into "_._x", and an empty one into
// "_".
std::string safeFolderName(const std::string& id) {
  std::string out;
  for (char c : id) out.push_back(c == '/' || c == '\\' || c == '\0' ? '_' : c);
  while (!out.empty() && out.front() == '.') out.front() = '_';
  return out.empty() ? "_" : out;
}
}  // namespace

AppContainer::AppContainer(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

AppContainer AppContainer::forBundle(const std::string& bundleIdentifier,
                                     const std::optional<std::string>& dataDirectory) {
  if (dataDirectory) return AppContainer(*dataDirectory);
  std::string base;
  // A relative or empty XDG_DATA_HOME is passed over in favour of HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return AppContainer(base + "/lumora/" + safeFolderName(bundleIdentifier));
}

std::shared_ptr<AppContainer> AppContainer::current() {
  std::lock_guard lock(gCurrentMutex);
  // The copy shares ownership, so a caller's container survives a later `setCurrent`.
  return gCurrent;
}

void AppContainer::setCurrent(std::shared_ptr<AppContainer> container) {
  std::lock_guard lock(gCurrentMutex);
  gCurrent = std::move(container);
}

bool AppContainer::createDirectories() const {
  std::error_code ec;
  // Parents are created too, so Library comes into being with Library/Caches.
  for (const auto& dir : {documents(), caches(), preferences(), tmp()}) {
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      logf("Could not create the app container folder {}: {}", dir, ec.message());
      return false;
    }
  }
  ::chmod(root_.c_str(), 0700);
  return true;
}

}  // namespace lumora
