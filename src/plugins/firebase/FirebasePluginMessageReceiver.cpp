/*
 * Keeps one process-wide, mutex-guarded list of native receivers and offers incoming messages to
 * them. Registration, sending and the test reset share that list, which is created on first use.
 */
#include "plugins/firebase/FirebasePluginMessageReceiver.h"

namespace {

struct Receivers {
  std::mutex mutex;
  std::vector<std::shared_ptr<FirebasePluginMessageReceiver>> list;
};

Receivers& receivers() {
  static Receivers r;
  return r;
}

}  // namespace

void FirebasePluginMessageReceiverManager::registerReceiver(std::shared_ptr<FirebasePluginMessageReceiver> receiver) {
  if (!receiver) return;
  std::lock_guard lock(receivers().mutex);
  receivers().list.push_back(std::move(receiver));
}

bool FirebasePluginMessageReceiverManager::sendNotification(const lumora::Value& message) {
  std::vector<std::shared_ptr<FirebasePluginMessageReceiver>> list;
  {
    // The list is copied under the lock and walked without it, so a receiver may register another
    // one without deadlock; the newcomer gets the next message.
    std::lock_guard lock(receivers().mutex);
    list = receivers().list;
  }
  bool handled = false;
  for (const auto& receiver : list) {
    if (receiver->sendNotification(message)) handled = true;
  }
  return handled;
}

void FirebasePluginMessageReceiverManager::removeAllForTesting() {
  std::lock_guard lock(receivers().mutex);
  receivers().list.clear();
}
