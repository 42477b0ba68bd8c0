/*
 * Maps engine names to their factories behind a reader/writer lock, which lookups share while add
 * and remove take it alone. Entries are shared pointers to const, so a caller's copy outlives a
 * replacement or removal.
 */
#include "bridge/LMRWebViewEngineRegistry.h"

#include <mutex>

LMRWebViewEngineRegistry& LMRWebViewEngineRegistry::shared() {
  // Made on first use, so static initialisers in other files can register engines whatever order
  // they run in.
  static LMRWebViewEngineRegistry registry;
  return registry;
}

bool LMRWebViewEngineRegistry::add(std::string name, LMRWebViewEngineClass::FrameFactory initWithFrame,
                                   LMRWebViewEngineClass::ConfigurationFactory initWithFrameConfiguration) {
  // name is copied here, not moved, because it becomes the map key below.
  auto cls = std::make_shared<LMRWebViewEngineClass>(
      LMRWebViewEngineClass{name, std::move(initWithFrame), std::move(initWithFrameConfiguration)});
  std::unique_lock lock(mutex_);
  classes_[std::move(name)] = std::move(cls);
  return true;
}

void LMRWebViewEngineRegistry::remove(std::string_view name) {
  std::unique_lock lock(mutex_);
  if (auto it = classes_.find(name); it != classes_.end()) classes_.erase(it);
}

std::shared_ptr<const LMRWebViewEngineClass> LMRWebViewEngineRegistry::classNamed(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second;
}

std::vector<std::string> LMRWebViewEngineRegistry::names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, cls] : classes_) out.push_back(name);
  return out;
}
