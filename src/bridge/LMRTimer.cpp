/*
 * Measures named intervals and logs their length, with the static shorthands working on one shared
 * instance. Starting stores an item under the lower-cased name; stopping moves it out of the map
 * and logs it. The mutex guards the map, and add and remove write their log lines after releasing
 * it.
 */
#include "bridge/LMRTimer.h"

#include <optional>

#include "bridge/LMRSettings.h"
#include "platform/foundation/Log.h"

void LMRTimerItem::log() const {
  double ms = std::chrono::duration<double, std::milli>(ended - started).count();
  lumora::logf("[LMRTimer][{}] {:f}ms", name, ms);
}

std::shared_ptr<LMRTimer> LMRTimer::sharedInstance() {
  static const std::shared_ptr<LMRTimer> instance = std::make_shared<LMRTimer>();
  return instance;
}

void LMRTimer::start(const std::string& name) { sharedInstance()->add(name); }
void LMRTimer::stop(const std::string& name) { sharedInstance()->remove(name); }
void LMRTimer::clearAll() { sharedInstance()->removeAll(); }

void LMRTimer::add(const std::string& name) {
  bool exists = false;
  {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched, so its original start time stays.
    exists = !items_.try_emplace(lmr_lowercase(name), name).second;
  }
  if (exists) lumora::logf("Timer called '{}' already exists.", name);
}

void LMRTimer::remove(const std::string& name) {
  std::optional<LMRTimerItem> item;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(lmr_lowercase(name));
    if (it != items_.end()) {
      it->second.ended = LMRTimerItem::Clock::now();
      // Moved out before the erase, so the item can be logged once the lock is gone.
      item = std::move(it->second);
      items_.erase(it);
    }
  }
  if (item) {
    item->log();
  } else {
    lumora::logf("Timer called '{}' does not exist.", name);
  }
}

void LMRTimer::removeAll() {
  std::lock_guard lock(mutex_);
  items_.clear();
}
