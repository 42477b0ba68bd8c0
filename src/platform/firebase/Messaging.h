// The push-messaging client: the registration token of this installation, the
// APNs token handed over from the device, topic subscriptions, automatic
// initialisation and the hook that hears every received message.
//
// Messaging::messaging() is the shared client; the default is LocalMessaging,
// which works offline and keeps its state in the app container. Completions run
// on the main thread at a later turn.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora::firebase {

class Messaging;

class MessagingDelegate {
 public:
  virtual ~MessagingDelegate() = default;
  // A registration token became known (at start-up with automatic initialisation,
  // after a deletion, or when the service rotated it).
  virtual void didReceiveRegistrationToken(Messaging& messaging, const std::string& token) = 0;
};

class Messaging {
 public:
  using TokenCompletion = std::function<void(std::optional<std::string> token, std::optional<std::string> error)>;
  using ErrorCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~Messaging() = default;

  // The shared client (a LocalMessaging over the current app container unless one
  // was set).
  static std::shared_ptr<Messaging> messaging();
  static void setMessaging(std::shared_ptr<Messaging> messaging);

  virtual void setDelegate(std::weak_ptr<MessagingDelegate> delegate) = 0;
  virtual void token(TokenCompletion completion) = 0;
  // Fails, keeping the token, when the deletion cannot be made to last.
  virtual void deleteToken(ErrorCompletion completion) = 0;
  // The device token, empty when none was handed over.
  virtual std::vector<std::uint8_t> apnsToken() const = 0;
  virtual void setAPNSToken(std::vector<std::uint8_t> token) = 0;
  virtual void subscribeToTopic(const std::string& topic, ErrorCompletion completion) = 0;
  virtual void unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) = 0;
  virtual bool isAutoInitEnabled() const = 0;
  // Fails, changing nothing, when the choice cannot be made to last.
  virtual Expected<void> setAutoInitEnabled(bool enabled) = 0;
  // Every received message passes through here (for the service's delivery statistics).
  virtual void appDidReceiveMessage(const Value& message) = 0;
};

// The offline client. Its state sits in one JSON file (mode 0600):
//   {"token": T, "autoInit": B, "topics": [...]}
class LocalMessaging : public Messaging, public std::enable_shared_from_this<LocalMessaging> {
 public:
  // `stateFile`: where the state is kept; empty keeps it in memory only.
  explicit LocalMessaging(std::string stateFile);

  // The state file in `containerRoot` ("<root>/Library/Application Support/Firebase/messaging.json").
  static std::string stateFileIn(const std::string& containerRoot);

  void setDelegate(std::weak_ptr<MessagingDelegate> delegate) override;
  void token(TokenCompletion completion) override;
  void deleteToken(ErrorCompletion completion) override;
  std::vector<std::uint8_t> apnsToken() const override;
  void setAPNSToken(std::vector<std::uint8_t> token) override;
  void subscribeToTopic(const std::string& topic, ErrorCompletion completion) override;
  void unsubscribeFromTopic(const std::string& topic, ErrorCompletion completion) override;
  bool isAutoInitEnabled() const override;
  Expected<void> setAutoInitEnabled(bool enabled) override;
  void appDidReceiveMessage(const Value& message) override;

  // The service gives this installation a new token; the delegate hears it.
  std::string rotateToken();
  // The topics subscribed to, and the number of messages the hook has seen.
  std::set<std::string> topics() const;
  std::size_t receivedMessageCount() const;
  // The token now, without making one.
  std::optional<std::string> currentToken() const;

  // Topic names: letters, digits and "-_.~%", 1 to 900 of them, optionally
  // after "/topics/".
  static bool isValidTopic(const std::string& topic, std::string* name = nullptr);
  // A new random registration token.
  static std::string makeToken();

 private:
  void load();
  bool saveLocked();
  void announce(const std::string& token);
  std::string ensureTokenLocked(bool* made);

  std::string stateFile_;
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  bool autoInit_ = true;
  std::set<std::string> topics_;
  std::vector<std::uint8_t> apnsToken_;
  std::size_t received_ = 0;
  std::weak_ptr<MessagingDelegate> delegate_;
};

}  // namespace lumora::firebase
