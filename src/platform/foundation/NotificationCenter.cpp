/*
 * Keeps a list of observers and calls those whose name and sender filters match a posted
 * notification, in order of registration. Posting copies the matches under the lock and calls them
 * after releasing it, so a handler may itself post, subscribe or unsubscribe. Removal drops the
 * observer from the list and also clears its flag, which reaches copies already taken by a
 * delivery under way.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace lumora {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: objects with static lifetime unsubscribe in their destructors.
  static auto* center = new NotificationCenter;
  return *center;
}

std::uint64_t NotificationCenter::addObserver(const void* owner, std::string name,
                                              const void* sender, NotificationHandler handler) {
  auto observer = std::make_shared<Observer>();
  observer->owner = owner;
  observer->name = std::move(name);
  observer->sender = sender;
  observer->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  observer->token = nextToken_++;
  observers_.push_back(observer);
  return observer->token;
}

void NotificationCenter::removeObserver(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& o) {
    if (o->token != token) return false;
    o->alive = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& o) {
    if (o->owner != owner) return false;
    o->alive = false;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& o) {
    if (o->owner != owner || o->name != name) return false;
    o->alive = false;
    return true;
  });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Observer>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_) {
      if (!o->name.empty() && o->name != notification.name) continue;
      if (o->sender && o->sender != notification.sender) continue;
      // The shared pointer keeps the observer and its handler alive even if it is removed before
      // its turn. An observer added from now on is not in this copy and misses the notification.
      matching.push_back(o);
    }
  }
  for (const auto& o : matching) {
    // Checked just before each call, so an earlier handler can still cancel a later one.
    if (o->alive) o->handler(notification);
  }
}

void NotificationCenter::post(std::string name, std::any object, const void* sender,
                              Value userInfo) {
  post(Notification{std::move(name), std::move(object), sender, std::move(userInfo)});
}

}  // namespace lumora
