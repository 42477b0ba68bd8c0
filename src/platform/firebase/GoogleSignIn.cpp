#include "platform/firebase/GoogleSignIn.h"

#include <mutex>

namespace lumora::firebase {
namespace {
std::mutex& sharedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<GoogleSignIn>& sharedSlot() {
  static std::shared_ptr<GoogleSignIn> client;
  return client;
}
}  // namespace

std::shared_ptr<GoogleSignIn> GoogleSignIn::sharedInstance() {
  std::lock_guard lock(sharedMutex());
  if (!sharedSlot()) sharedSlot() = std::make_shared<GoogleSignIn>();
  return sharedSlot();
}

void GoogleSignIn::setSharedInstance(std::shared_ptr<GoogleSignIn> client) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(client);
}

}  // namespace lumora::firebase
