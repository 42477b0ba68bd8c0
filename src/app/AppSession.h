// The app-wide objects one app runs with, installed for the length of a scope.
//
// An app reaches its main bundle, its standard user defaults and its data
// container through process-wide objects, and shares the application object, the
// simulated device and the screen with everything else in the process. A session
// records the first three when it begins and puts them back when it ends, so that
// `lumora run` and the tests can run an app and leave nothing of it behind. The
// application, the device and the screen are put back in their fresh state at the
// end only when the session was asked to start them fresh.
//
// Sessions nest like scopes; they belong to the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {

class AppContainer;
class Bundle;
class UserDefaults;

namespace ui {
class Application;
}

class AppSession {
 public:
  // Records the main bundle, the standard user defaults and the current container.
  AppSession();
  ~AppSession() { end(); }
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // Installs the app bundle in `bundlePath` as the main bundle, with its data
  // container (under `dataDirectory`, or the default place for its identifier)
  // made on disk, and the user defaults kept in that container. Answers the reason
  // when the container cannot be made; nothing is installed then.
  std::optional<std::string> installBundle(const std::string& bundlePath,
                                           const std::optional<std::string>& dataDirectory = std::nullopt);

  // Resets the application object now and again when the session ends.
  ui::Application& freshApplication();

  // Gives the simulated device and the screen their first state now and again when
  // the session ends.
  void freshDevice();
  // Like freshDevice(), then chooses the device profile `name` (the screen's size
  // and the device's model). False, with nothing changed, for an unknown name.
  bool freshDevice(std::string_view profile);

  // Puts everything back; the destructor does it when it was not done before. A
  // fixture calls it in its tear-down when what follows must see the old objects.
  void end();

 private:
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<AppContainer> container_;
  bool resetApplication_ = false;
  bool resetDevice_ = false;
  bool ended_ = false;
};

}  // namespace lumora
