// The app's writable container: Documents, Library, Library/Caches, tmp and
// Library/Preferences under one root folder per bundle identifier.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumora {

class AppContainer {
 public:
  explicit AppContainer(std::string root);

  // The container of `bundleIdentifier` under `dataDirectory`, or under
  // "$XDG_DATA_HOME/lumora" (default ~/.local/share/lumora) when none is given.
  // Characters that could leave the folder ("/", a leading ".") are replaced.
  static AppContainer forBundle(const std::string& bundleIdentifier,
                                const std::optional<std::string>& dataDirectory = std::nullopt);

  // The container of the running app; set once by the app entry (or a test).
  static std::shared_ptr<AppContainer> current();
  static void setCurrent(std::shared_ptr<AppContainer> container);

  const std::string& root() const { return root_; }
  std::string documents() const { return root_ + "/Documents"; }
  std::string library() const { return root_ + "/Library"; }
  std::string caches() const { return root_ + "/Library/Caches"; }
  std::string preferences() const { return root_ + "/Library/Preferences"; }
  std::string noCloud() const { return root_ + "/Library/NoCloud"; }
  std::string cloud() const { return root_ + "/Library/Cloud"; }
  std::string tmp() const { return root_ + "/tmp"; }

  // Creates the standard folders (only the user may enter the root); false on failure.
  bool createDirectories() const;

 private:
  std::string root_;
};

}  // namespace lumora
