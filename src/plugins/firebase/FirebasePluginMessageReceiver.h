// Custom native receivers: native code that wants to take push messages before
// script sees them subclasses FirebasePluginMessageReceiver and makes its receiver
// with make(), which registers it with the manager for the life of the process.
//
//   class MyReceiver : public FirebasePluginMessageReceiver {
//     bool sendNotification(const lumora::Value& message) override { ...; return handled; }
//   };
//   FirebasePluginMessageReceiver::make<MyReceiver>();
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Value.h"

class FirebasePluginMessageReceiver {
 public:
  virtual ~FirebasePluginMessageReceiver() = default;

  // True when the receiver has handled the message (script then does not see it).
  // Every receiver must answer this itself.
  virtual bool sendNotification(const lumora::Value& message) = 0;

  // Makes a receiver and registers it.
  template <typename Receiver, typename... Args>
  static std::shared_ptr<Receiver> make(Args&&... args);
};

class FirebasePluginMessageReceiverManager {
 public:
  // Receivers are held strongly, in registration order, and never removed.
  static void registerReceiver(std::shared_ptr<FirebasePluginMessageReceiver> receiver);
  // Offers the message to every receiver in order (all of them, even after one
  // has handled it); true when any did.
  static bool sendNotification(const lumora::Value& message);
  static void removeAllForTesting();
};

template <typename Receiver, typename... Args>
std::shared_ptr<Receiver> FirebasePluginMessageReceiver::make(Args&&... args) {
  auto receiver = std::make_shared<Receiver>(std::forward<Args>(args)...);
  FirebasePluginMessageReceiverManager::registerReceiver(receiver);
  return receiver;
}
