// Test helpers: a temporary folder removed at the end of the test, a small builder
// for app bundles on disk, and a guard for the process-wide app objects a test swaps
// (the app session `lumora run` uses).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/AppSession.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace lumora::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view relative) const { return path_ + "/" + std::string(relative); }
  // Writes `contents` to `relative`, making the folders on the way.
  std::string write(std::string_view relative, std::string_view contents) const;
  std::string read(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes an app bundle: Info.plist from `info` (CFBundleIdentifier defaults to
// "org.lumora.test"), config.xml and files of www/.
class AppBundleBuilder {
 public:
  explicit AppBundleBuilder(const TempDir& dir, std::string name = "App.bundle");
  AppBundleBuilder& info(const std::string& key, Value value);
  AppBundleBuilder& config(std::string xml);
  AppBundleBuilder& file(const std::string& relative, std::string contents);
  // Writes everything and returns the bundle's path.
  std::string build();

 private:
  const TempDir& dir_;
  std::string name_;
  Value info_ = Value::object();
  std::string config_;
  std::vector<std::pair<std::string, std::string>> files_;
};

// Keeps the main bundle, the standard user defaults and the current app container as
// they are at construction, and puts them back at destruction, whatever the test set
// (and, when asked to start them fresh, the application, the device and the screen).
using ScopedAppGlobals = AppSession;

}  // namespace lumora::test
