/*
 * Keeps one record per registered name and finds records by name or C++ type, under a mutex that
 * readers share. Replaced and removed records move to retired_ instead of being destroyed, because
 * plugins cache the raw pointers handed out here and use them without the lock.
 */
#include "bridge/LMRPluginRegistry.h"

#include <mutex>

#include "bridge/LMRPlugin.h"

LMRPluginRegistry& LMRPluginRegistry::shared() {
  static LMRPluginRegistry registry;
  return registry;
}

void LMRPluginRegistry::add(std::unique_ptr<LMRPluginClass> cls) {
  std::unique_lock lock(mutex_);
  LMRPluginClass* raw = cls.get();
  auto it = byName_.find(cls->name);
  if (it != byName_.end()) {
    // The emplace below never overwrites, so the old type entry must go first, or a class
    // registered again under its name would still lead to the retired record.
    byType_.erase(it->second->type);
    retired_.push_back(std::move(it->second));
    it->second = std::move(cls);
  } else {
    byName_.emplace(raw->name, std::move(cls));
  }
  // One C++ class may be registered under several names (a plain and a
  // module-qualified one); its instances report the first.
  byType_.emplace(raw->type, raw);
}

void LMRPluginRegistry::remove(const std::string& name) {
  std::unique_lock lock(mutex_);
  auto it = byName_.find(name);
  if (it == byName_.end()) return;
  auto type = byType_.find(it->second->type);
  // The type entry may belong to another name of the same class; it goes only when it points to
  // the record being removed.
  if (type != byType_.end() && type->second == it->second.get()) byType_.erase(type);
  retired_.push_back(std::move(it->second));
  byName_.erase(it);
}

std::shared_ptr<LMRPlugin> LMRPluginRegistry::create(const std::string& name) const {
  LMRPluginFactory factory;
  {
    std::shared_lock lock(mutex_);
    auto it = byName_.find(name);
    if (it == byName_.end() || !it->second->factory) return nullptr;
    factory = it->second->factory;
  }
  // Called on a copy after the lock is released, so a plugin's constructor may itself use the
  // registry.
  return factory();
}

const LMRPluginClass* LMRPluginRegistry::classNamed(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second.get();
}

const LMRPluginClass* LMRPluginRegistry::classForType(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = byType_.find(type);
  return it == byType_.end() ? nullptr : it->second;
}

const LMRAction* LMRPluginRegistry::action(const LMRPluginClass& cls, std::string_view name) const {
  auto it = cls.actions.find(name);
  if (it != cls.actions.end()) return &it->second;
  // The class's own action wins, then the first parent that has one, searched through its own
  // parents too. No lock is held here because classForType takes it for each lookup.
  for (const auto& parentType : cls.inherits) {
    const LMRPluginClass* parent = classForType(parentType);
    if (parent && parent != &cls) {
      if (const LMRAction* found = action(*parent, name)) return found;
    }
  }
  return nullptr;
}
