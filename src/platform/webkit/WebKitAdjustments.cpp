/*
 * Holds process-wide hooks around three WebKit steps: element focus, keyboard appearance and the
 * setup of new scroll views. Installers write to one registry under its mutex. The functions that
 * run hooks copy the shared pointers they need under the lock, release it and only then call out,
 * so a hook may itself install or query hooks, and one replaced meanwhile stays alive until its
 * call ends.
 */
#include "platform/webkit/WebKitAdjustments.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumora::webkit {
namespace {

// Focus adjustments and scroll view initializers sit in vectors because their order decides how
// they run; appearance providers are looked up by class, one for each.
struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const WebKitAdjustments::FocusAdjustment>>> focus;
  std::map<KeyboardTraitsClass, std::shared_ptr<const WebKitAdjustments::KeyboardAppearanceProvider>> appearance;
  std::vector<std::pair<std::string, std::shared_ptr<const WebKitAdjustments::ScrollViewInitializer>>> scrollViews;
};

// The registry is never freed, so it can still be used while other static objects are destroyed at
// exit.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

template <typename List, typename Value>
void installNamed(List& list, const std::string& name, Value value) {
  auto entry = std::make_shared<const typename List::value_type::second_type::element_type>(std::move(value));
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.first == name; });
  if (it != list.end()) {
    // A replacement keeps its old place. After installing A, B and then A again the order is still
    // A, B, so for focus B goes on running around A.
    it->second = std::move(entry);
  } else {
    list.emplace_back(name, std::move(entry));
  }
}

template <typename List>
bool hasNamed(const List& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& item) { return item.first == name; });
}

// Runs adjustments [0, count) newest first around WebKit's own step.
bool runFocus(const std::vector<std::shared_ptr<const WebKitAdjustments::FocusAdjustment>>& chain, std::size_t count,
              const ElementFocus& focus) {
  // For a chain of A, B the count starts at 2: B runs first, its `previous` runs A with count 1,
  // and A's `previous` arrives here with count 0.
  if (count == 0) return WebKitAdjustments::defaultElementDidFocus(focus);
  const auto& adjustment = *chain[count - 1];
  // `chain` is captured by reference, so an adjustment may call `previous` only while it is
  // running and must not keep it for later.
  return adjustment(focus, [&chain, count](const ElementFocus& next) { return runFocus(chain, count - 1, next); });
}

}  // namespace

void WebKitAdjustments::installFocusAdjustment(const std::string& name, FocusAdjustment adjustment) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  installNamed(r.focus, name, std::move(adjustment));
}

bool WebKitAdjustments::hasFocusAdjustment(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return hasNamed(r.focus, name);
}

bool WebKitAdjustments::elementDidFocus(const ElementFocus& focus) {
  std::vector<std::shared_ptr<const FocusAdjustment>> chain;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, adjustment] : r.focus) chain.push_back(adjustment);
  }
  return runFocus(chain, chain.size(), focus);
}

void WebKitAdjustments::setKeyboardAppearance(KeyboardTraitsClass traits, KeyboardAppearanceProvider provider) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.appearance[traits] = std::make_shared<const KeyboardAppearanceProvider>(std::move(provider));
}

KeyboardAppearance WebKitAdjustments::keyboardAppearance(KeyboardTraitsClass traits) {
  std::shared_ptr<const KeyboardAppearanceProvider> provider;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.appearance.find(traits);
    if (it != r.appearance.end()) provider = it->second;
  }
  // No provider and an installed but empty function both answer Default.
  return provider && *provider ? (*provider)() : KeyboardAppearance::Default;
}

void WebKitAdjustments::installScrollViewInitializer(const std::string& name, ScrollViewInitializer initializer) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  installNamed(r.scrollViews, name, std::move(initializer));
}

bool WebKitAdjustments::hasScrollViewInitializer(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return hasNamed(r.scrollViews, name);
}

// Initializers share one `behavior`: each sees the value the one before it left, and the last to
// write it wins. Empty functions are skipped.
void WebKitAdjustments::scrollViewDidInit(ScrollViewContentInsetAdjustmentBehavior& behavior, ScrollViewOrigin origin) {
  std::vector<std::shared_ptr<const ScrollViewInitializer>> initializers;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, initializer] : r.scrollViews) initializers.push_back(initializer);
  }
  for (const auto& initializer : initializers) {
    if (*initializer) (*initializer)(behavior, origin);
  }
}

void WebKitAdjustments::scrollViewDidInit(ui::ScrollView& scrollView, ScrollViewOrigin origin) {
  // The window model's scroll views and WebKit's share the same four behaviours.
  auto behavior = static_cast<ScrollViewContentInsetAdjustmentBehavior>(scrollView.contentInsetAdjustmentBehavior());
  scrollViewDidInit(behavior, origin);
  // The casts go by number, so both enums must keep the same order: Never, for example, has to be
  // 2 in each.
  scrollView.setContentInsetAdjustmentBehavior(static_cast<ui::ScrollViewContentInsetAdjustment>(behavior));
}

void WebKitAdjustments::reset() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.focus.clear();
  r.appearance.clear();
  r.scrollViews.clear();
}

}  // namespace lumora::webkit
