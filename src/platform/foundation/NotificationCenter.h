// Named notifications carrying an object and user information. Delivery is
// synchronous, on the posting thread. Observers may filter on the sender.
#pragma once

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace lumora {

struct Notification {
  std::string name;
  std::any object;               // what the poster attaches: a URL, a web view, a size...
  const void* sender = nullptr;  // the identity observers filter on
  Value userInfo;                // null when there is none

  // The object as T, or nullptr when it holds something else.
  template <typename T>
  const T* objectAs() const {
    return std::any_cast<T>(&object);
  }
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter {
 public:
  // The process-wide default centre.
  static NotificationCenter& defaultCenter();

  // Registers `handler` for notifications named `name` (every name when empty),
  // and only from `sender` when it is not null. `owner` groups observations so
  // that removeObserver(owner) ends them all. Returns a token for removal.
  std::uint64_t addObserver(const void* owner, std::string name, const void* sender,
                            NotificationHandler handler);

  // Both are safe from any thread and during a delivery: a removed observer is
  // not called again, also by a delivery already under way.
  void removeObserver(std::uint64_t token);
  void removeObserver(const void* owner);
  void removeObserver(const void* owner, const std::string& name);

  void post(const Notification& notification);
  void post(std::string name, std::any object = {}, const void* sender = nullptr,
            Value userInfo = nullptr);

 private:
  struct Observer {
    std::uint64_t token;
    const void* owner;
    std::string name;
    const void* sender;
    NotificationHandler handler;
    std::atomic<bool> alive{true};
  };
  std::mutex mutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
  std::uint64_t nextToken_ = 1;
};

// The platform's application notifications.
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";

}  // namespace lumora
