/*
 * Keeps a process-wide, mutex-guarded list of named extension factories and forwards application
 * events to the objects they make. Constructing a delegate runs the factories registered at that
 * moment, so later registry changes don't affect an existing delegate. Launch passes through the
 * extensions as nested calls, while the other events visit them in a loop, in registration order.
 */
#include "app/AppDelegate.h"

#include <mutex>
#include <utility>

#include "app/MainViewController.h"

namespace {

struct ExtensionRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, AppDelegate::ExtensionFactory>> factories;  // registration order
};

// The function-local static is built on first use, so static initialisers in other source files
// can register whatever order they run in.
ExtensionRegistry& extensionRegistry() {
  static ExtensionRegistry registry;
  return registry;
}

}  // namespace

bool AppDelegate::registerExtension(const std::string& name, ExtensionFactory factory) {
  auto& registry = extensionRegistry();
  std::lock_guard lock(registry.mutex);
  for (auto& [existing, f] : registry.factories) {
    if (existing == name) {
      // Replacing in place keeps the original position: after A, B and A again, the order is still
      // A, B, with A outermost at launch.
      f = std::move(factory);
      return true;
    }
  }
  registry.factories.emplace_back(name, std::move(factory));
  return true;
}

void AppDelegate::unregisterExtension(const std::string& name) {
  auto& registry = extensionRegistry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.factories, [&](const auto& entry) { return entry.first == name; });
}

AppDelegate::RegisteredExtensions AppDelegate::registeredExtensions() {
  auto& registry = extensionRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.factories;
}

void AppDelegate::setRegisteredExtensions(RegisteredExtensions extensions) {
  auto& registry = extensionRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories = std::move(extensions);
}

AppDelegate::AppDelegate() {
  // Factories are copied under the lock and run after it is released. The mutex is not recursive,
  // so a factory that used the registry while it was held would deadlock.
  std::vector<ExtensionFactory> factories;
  {
    auto& registry = extensionRegistry();
    std::lock_guard lock(registry.mutex);
    for (const auto& [name, factory] : registry.factories) factories.push_back(factory);
  }
  for (const auto& factory : factories) {
    // An empty factory or a null result is skipped, so the event loops can dereference each entry
    // unchecked.
    if (auto extension = factory ? factory() : nullptr) extensions_.push_back(std::move(extension));
  }
}

bool AppDelegate::launchApplication(lumora::ui::Application& app, const lumora::Value& options) {
  viewController_ = MainViewController::create<MainViewController>();
  return LMRAppDelegate::didFinishLaunchingWithOptions(app, options);
}

bool AppDelegate::didFinishLaunchingWithOptions(lumora::ui::Application& app, const lumora::Value& options) {
  // Extension i wraps extensions i+1... and, innermost, the application's own launch.
  std::function<bool(std::size_t)> step = [&](std::size_t index) -> bool {
    if (index == extensions_.size()) return launchApplication(app, options);
    // With two extensions, step(0) calls the first, its launch runs step(1), and the second's
    // launch runs step(2), the application's own. An extension that doesn't call launch skips
    // everything further in. The callback refers to locals of this function, so it must not be
    // kept after the launch returns.
    return extensions_[index]->didFinishLaunchingWithOptions(*this, app, options, [&, index] { return step(index + 1); });
  };
  return step(0);
}

void AppDelegate::applicationDidBecomeActive(lumora::ui::Application& app) {
  LMRAppDelegate::applicationDidBecomeActive(app);
  for (const auto& e : extensions_) e->applicationDidBecomeActive(*this, app);
}

void AppDelegate::applicationDidEnterBackground(lumora::ui::Application& app) {
  LMRAppDelegate::applicationDidEnterBackground(app);
  for (const auto& e : extensions_) e->applicationDidEnterBackground(*this, app);
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(lumora::ui::Application& app,
                                                                   const std::vector<std::uint8_t>& token) {
  LMRAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(app, token);
  for (const auto& e : extensions_) e->didRegisterForRemoteNotificationsWithDeviceToken(*this, app, token);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(lumora::ui::Application& app,
                                                                   const std::string& error) {
  LMRAppDelegate::didFailToRegisterForRemoteNotificationsWithError(app, error);
  for (const auto& e : extensions_) e->didFailToRegisterForRemoteNotificationsWithError(*this, app, error);
}

void AppDelegate::didReceiveRemoteNotification(lumora::ui::Application& app, const lumora::Value& userInfo,
                                               std::function<void(lumora::ui::BackgroundFetchResult)> completion) {
  // Here extensions come before the base class, and the first to return true ends the handling.
  // The completion is moved only after the loop, so each extension asked still sees it intact.
  for (const auto& e : extensions_) {
    if (e->didReceiveRemoteNotification(*this, app, userInfo, completion)) return;
  }
  LMRAppDelegate::didReceiveRemoteNotification(app, userInfo, std::move(completion));
}
