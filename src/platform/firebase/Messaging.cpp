/*
 * Hands out a locally generated registration token and keeps it in a JSON file with the topic set
 * and the automatic initialisation flag. State is read and changed under mutex_, while delegate
 * calls and completions are queued through dispatch::mainAsync once the lock is released.
 * Operations that report a storage error first undo their change in memory, so that memory and
 * file stay in step. A new token is announced to the delegate by the method that caused it to be
 * made, after that method has unlocked.
 */
#include "platform/firebase/Messaging.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>
#include <filesystem>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

std::shared_ptr<Messaging> Messaging::messaging() {
  std::lock_guard lock(SharedSlot<Messaging>::mutex());
  auto& slot = SharedSlot<Messaging>::instance();
  if (!slot) {
    auto container = AppContainer::current();
    // Without an app container the path is empty, and the client then keeps its state in memory
    // only.
    slot = std::make_shared<LocalMessaging>(container ? LocalMessaging::stateFileIn(container->root()) : std::string());
  }
  return slot;
}

void Messaging::setMessaging(std::shared_ptr<Messaging> messaging) {
  std::lock_guard lock(SharedSlot<Messaging>::mutex());
  // Setting null makes the next messaging() call create the default client again.
  SharedSlot<Messaging>::instance() = std::move(messaging);
}

LocalMessaging::LocalMessaging(std::string stateFile) : stateFile_(std::move(stateFile)) { load(); }

std::string LocalMessaging::stateFileIn(const std::string& containerRoot) {
  return containerRoot + "/Library/Application Support/Firebase/messaging.json";
}

void LocalMessaging::load() {
  if (stateFile_.empty()) return;
  auto text = readFile(stateFile_);
  if (!text) return;
  auto state = parseJson(*text, false);
  // Unreadable state is not fatal: the client starts without a token or topics, and the next save
  // overwrites the file.
  if (!state || !state->is_object()) {
    logf("Firebase messaging: ignoring the unreadable state in {}", stateFile_);
    return;
  }
  // Each member is checked separately, so one of the wrong type keeps its default without losing
  // the others.
  if (auto it = state->find("token"); it != state->end() && it->is_string() && !it->get<std::string>().empty()) {
    token_ = it->get<std::string>();
  }
  if (auto it = state->find("autoInit"); it != state->end() && it->is_boolean()) autoInit_ = it->get<bool>();
  if (auto it = state->find("topics"); it != state->end() && it->is_array()) {
    for (const auto& topic : *it) {
      if (topic.is_string()) topics_.insert(topic.get<std::string>());
    }
  }
}

// The caller holds mutex_. Memory-only mode reports success, because callers take false as the
// signal to undo their change.
bool LocalMessaging::saveLocked() {
  if (stateFile_.empty()) return true;
  Value state = {{"autoInit", autoInit_}, {"topics", Value::array()}};
  // Leaving the member out is how a deletion is stored: load() then finds no token.
  if (token_) state["token"] = *token_;
  for (const auto& topic : topics_) state["topics"].push_back(topic);
  std::error_code ec;
  // An error here is not examined; if the folder is missing, the write below fails and is
  // reported.
  std::filesystem::create_directories(std::filesystem::path(stateFile_).parent_path(), ec);
  // The token identifies this installation to the service: only the user may read it.
  if (!writeFileAtomically(stateFile_, toJson(state).value_or("{}"), 0600)) {
    logf("Firebase messaging: cannot write {}", stateFile_);
    return false;
  }
  return true;
}

std::string LocalMessaging::makeToken() {
  // An installation part, a separator and the token proper, as the service shapes them.
  auto head = randomBytes(16);
  auto tail = randomBytes(100);
  // 16 bytes fit into 22 base64 characters, 132 bits for 128, so the cut loses none of the random
  // bits.
  return base64UrlEncode(head.data(), head.size()).substr(0, 22) + ":APA91b" + base64UrlEncode(tail.data(), tail.size());
}

// The caller holds mutex_ and must pass a valid pointer. made tells it whether to call announce()
// after unlocking; the token comes back as a copy for use outside the lock.
std::string LocalMessaging::ensureTokenLocked(bool* made) {
  *made = false;
  if (!token_) {
    token_ = makeToken();
    *made = true;
    saveLocked();
  }
  return *token_;
}

void LocalMessaging::announce(const std::string& token) {
  // The queued call does not keep the client alive; if the client is gone by then, nothing is
  // delivered. The same happens when no shared_ptr owns the object, since the weak pointer is then
  // empty.
  std::weak_ptr<LocalMessaging> weak = weak_from_this();
  dispatch::mainAsync([weak, token] {
    auto self = weak.lock();
    if (!self) return;
    std::shared_ptr<MessagingDelegate> delegate;
    {
      std::lock_guard lock(self->mutex_);
      // The delegate is looked up at delivery, so one set in the meantime gets the call. The
      // strong reference keeps it alive during the callback, which runs unlocked so that it may
      // call this client again.
      delegate = self->delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(*self, token);
  });
}

void LocalMessaging::setDelegate(std::weak_ptr<MessagingDelegate> delegate) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    bool made = false;
    // made is not consulted afterwards, because an existing token is announced here just like a
    // new one.
    if (autoInit_) token = ensureTokenLocked(&made);
  }
  // With automatic initialisation the delegate hears the token at every start.
  if (token) announce(*token);
}

void LocalMessaging::token(TokenCompletion completion) {
  bool made = false;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    token = ensureTokenLocked(&made);
  }
  // An existing token goes to the completion alone; the delegate hears only of a token made by
  // this call.
  if (made) announce(token);
  dispatch::mainAsync([completion = std::move(completion), token] {
    if (completion) completion(token, std::nullopt);
  });
}

// No replacement is made and the delegate is not told. The next call that needs a token, such as
// token() or subscribeToTopic(), creates one.
void LocalMessaging::deleteToken(ErrorCompletion completion) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    // A deletion only in memory would bring the old token back at the next start.
    auto previous = std::exchange(token_, std::nullopt);
    if (!saveLocked()) {
      token_ = std::move(previous);
      error = "The token deletion could not be stored";
    }
  }
  dispatch::mainAsync([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

std::vector<std::uint8_t> LocalMessaging::apnsToken() const {
  std::lock_guard lock(mutex_);
  return apnsToken_;
}

void LocalMessaging::setAPNSToken(std::vector<std::uint8_t> token) {
  std::lock_guard lock(mutex_);
  // Held in memory only: saveLocked() does not write it, so it has to be set again after each
  // start.
  apnsToken_ = std::move(token);
}

bool LocalMessaging::isValidTopic(const std::string& topic, std::string* name) {
  std::string_view rest = topic;
  // "/topics/news" and "news" both give the name "news", so they count as one subscription. The
  // 900-character limit applies after the prefix is removed.
  if (rest.starts_with("/topics/")) rest.remove_prefix(8);
  if (rest.empty() || rest.size() > 900) return false;
  bool ok = std::all_of(rest.begin(), rest.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
  });
  // name is written only for a valid topic and may be null when just the check is wanted.
  if (ok && name) *name = std::string(rest);
  return ok;
}

void LocalMessaging::subscribeToTopic(const std::string& topic, ErrorCompletion completion) {
  std::optional<std::string> error;
  std::string name;
  if (!isValidTopic(topic, &name)) {
    error = "Invalid topic name: " + topic;
  } else {
    bool made = false;
    std::string token;
    {
      std::lock_guard lock(mutex_);
      token = ensureTokenLocked(&made);
      // Remembers whether this call added the topic. If a repeated subscription cannot be saved,
      // the undo must not remove the one that was there before.
      const bool added = topics_.insert(name).second;
      if (!saveLocked()) {
        if (added) topics_.erase(name);
        error = "The subscription could not be stored";
      }
    }
    // A token made above stays in use even when storing the topic failed, so it is announced in
    // either case.
    if (made) announce(token);
  }
  dispatch::mainAsync([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

void LocalMessaging::unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) {
  std::optional<std::string> error;
  std::string name;
  if (!isValidTopic(topic, &name)) {
    error = "Invalid topic name: " + topic;
  } else {
    std::lock_guard lock(mutex_);
    // Leaving a topic that was not subscribed is no error, and the undo below restores only what
    // this call removed.
    const bool removed = topics_.erase(name) != 0;
    if (!saveLocked()) {
      if (removed) topics_.insert(name);
      error = "The subscription could not be stored";
    }
  }
  dispatch::mainAsync([completion = std::move(completion), error] {
    if (completion) completion(error);
  });
}

bool LocalMessaging::isAutoInitEnabled() const {
  std::lock_guard lock(mutex_);
  return autoInit_;
}

Expected<void> LocalMessaging::setAutoInitEnabled(bool enabled) {
  bool made = false;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    const bool previous = std::exchange(autoInit_, enabled);
    // The flag is saved before a token is made, so a failed save returns with the old setting and
    // no new token.
    if (!saveLocked()) {
      autoInit_ = previous;
      return Failure{EIO, "The automatic initialisation setting could not be stored"};
    }
    // A token is made now only if a delegate is there to hear it; otherwise setDelegate() makes it
    // later, since the flag is on.
    if (enabled && !delegate_.expired()) token = ensureTokenLocked(&made);
  }
  if (made) announce(token);
  return {};
}

// The message content is ignored. The count is not part of the saved state.
void LocalMessaging::appDidReceiveMessage(const Value&) {
  std::lock_guard lock(mutex_);
  ++received_;
}

std::string LocalMessaging::rotateToken() {
  // Generated before locking, since it touches no shared state. Topics are kept, and the new token
  // replaces the old one whether or not there was one.
  std::string token = makeToken();
  {
    std::lock_guard lock(mutex_);
    token_ = token;
    saveLocked();
  }
  announce(token);
  return token;
}

std::set<std::string> LocalMessaging::topics() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller can iterate over it while other threads subscribe.
  return topics_;
}

std::size_t LocalMessaging::receivedMessageCount() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Unlike token(), this does not create a token; the result is empty until one exists.
std::optional<std::string> LocalMessaging::currentToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

}  // namespace lumora::firebase
