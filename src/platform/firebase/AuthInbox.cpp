/*
 * Keeps simulated messages in one process-wide list in arrival order; each method locks mutex_,
 * and both readers return copies, so callers can iterate while deliver adds more.
 */
#include "platform/firebase/AuthInbox.h"

namespace lumora::firebase {

AuthInbox& AuthInbox::shared() {
  static AuthInbox inbox;
  return inbox;
}

void AuthInbox::deliver(AuthMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::vector<AuthMessage> AuthInbox::sms() const {
  std::lock_guard lock(mutex_);
  std::vector<AuthMessage> list;
  for (const auto& m : messages_) {
    if (m.kind == "sms") list.push_back(m);
  }
  return list;
}

std::vector<AuthMessage> AuthInbox::mail() const {
  std::lock_guard lock(mutex_);
  std::vector<AuthMessage> list;
  for (const auto& m : messages_) {
    // Every kind other than "sms" counts as mail, so a new request type needs no change here.
    if (m.kind != "sms") list.push_back(m);
  }
  return list;
}

void AuthInbox::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace lumora::firebase
