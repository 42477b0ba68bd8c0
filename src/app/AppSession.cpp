/*
 * Swaps the process-wide bundle, user defaults and data container for those of one app, and puts
 * the recorded ones back at the end. The constructor takes shared pointers to the old objects,
 * which keeps them alive while others are installed. The fresh methods act at once and also set a
 * flag, from which end() knows what to reset again.
 */
#include "app/AppSession.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"

namespace lumora {

namespace {

void resetDeviceAndScreen() {
  Device::current().reset();
  // Both the list's first entry and its lookup are used unchecked, so the profile list must not be
  // empty and its first name must resolve.
  ui::Screen::mainScreen().setProfile(*ui::Screen::profileNamed(ui::Screen::profileNames().front()));
}

}  // namespace

AppSession::AppSession()
    : bundle_(Bundle::mainBundle()), defaults_(UserDefaults::standard()), container_(AppContainer::current()) {}

std::optional<std::string> AppSession::installBundle(const std::string& bundlePath,
                                                     const std::optional<std::string>& dataDirectory) {
  auto bundle = std::make_shared<Bundle>(bundlePath);
  const std::string identifier = bundle->bundleIdentifier();
  auto container = std::make_shared<AppContainer>(AppContainer::forBundle(identifier, dataDirectory));
  // This return comes before the three setters, so a failure leaves the process-wide objects as
  // they were.
  if (!container->createDirectories()) return "cannot make the app's data folder '" + container->root() + "'";
  Bundle::setMainBundle(std::move(bundle));
  AppContainer::setCurrent(container);
  UserDefaults::setStandard(std::make_shared<UserDefaults>(container->preferences() + "/" + identifier + ".plist"));
  return std::nullopt;
}

ui::Application& AppSession::freshApplication() {
  resetApplication_ = true;
  auto& app = ui::Application::sharedApplication();
  app.reset();
  return app;
}

void AppSession::freshDevice() {
  resetDevice_ = true;
  resetDeviceAndScreen();
}

bool AppSession::freshDevice(std::string_view profile) {
  // The name is looked up before anything is reset, so an unknown one changes nothing.
  auto screenProfile = ui::Screen::profileNamed(profile);
  if (!screenProfile) return false;
  freshDevice();
  // This has to follow freshDevice(), which would otherwise put the first profile back over the
  // chosen one.
  ui::Screen::mainScreen().setProfile(*screenProfile);
  Device::current().setScreenProfile(profile);
  return true;
}

void AppSession::end() {
  // Without this guard, the destructor after an explicit end() would restore the old objects a
  // second time, over anything installed in between.
  if (ended_) return;
  ended_ = true;
  if (resetApplication_) ui::Application::sharedApplication().reset();
  if (resetDevice_) resetDeviceAndScreen();
  Bundle::setMainBundle(bundle_);
  UserDefaults::setStandard(defaults_);
  AppContainer::setCurrent(container_);
}

}  // namespace lumora
