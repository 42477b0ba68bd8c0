// The analytics reporter: events, user id and user properties, checked by the
// service's rules, recorded while collection is on and analytics storage is not
// denied; consent; the collection switch; on-device conversion measurement.
//
// Analytics::analytics() is the shared reporter; the default is LocalAnalytics,
// which writes accepted events as JSON lines in the app container:
//   {"time": ms, "session": id, "name": "...", "params": {...}[, "userId": "..."][, "userProperties": {...}]}
// A refused event is logged with the reason ("Firebase Analytics: ...") and dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Value.h"

namespace lumora::firebase {

enum class ConsentType { AnalyticsStorage, AdStorage, AdPersonalization, AdUserData };
enum class ConsentStatus { Granted, Denied };

class Analytics {
 public:
  virtual ~Analytics() = default;

  static std::shared_ptr<Analytics> analytics();
  static void setAnalytics(std::shared_ptr<Analytics> analytics);

  virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
  virtual void setConsent(const std::map<ConsentType, ConsentStatus>& consent) = 0;
  // `parameters`: an object, or null for none.
  virtual void logEvent(const std::string& name, const Value& parameters) = 0;
  // Nothing clears the user id.
  virtual void setUserID(const std::optional<std::string>& userId) = 0;
  // Nothing clears the property.
  virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;
  virtual void initiateOnDeviceConversionMeasurementWithEmailAddress(const std::string& emailAddress) = 0;
  virtual void initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::string& phoneNumber) = 0;
};

// The service's rules. Each answers why a name or value is refused, or nothing.
struct AnalyticsRules {
  static constexpr std::size_t kMaxEventNameLength = 40;
  static constexpr std::size_t kMaxParameters = 25;
  static constexpr std::size_t kMaxParameterNameLength = 40;
  static constexpr std::size_t kMaxParameterTextLength = 100;
  static constexpr std::size_t kMaxUserPropertyNameLength = 24;
  static constexpr std::size_t kMaxUserPropertyValueLength = 36;
  static constexpr std::size_t kMaxUserIdLength = 256;

  static std::optional<std::string> checkEventName(const std::string& name);
  static std::optional<std::string> checkParameters(const Value& parameters);
  static std::optional<std::string> checkUserPropertyName(const std::string& name);
  static std::optional<std::string> checkUserPropertyValue(const std::string& value);
};

// One recorded event, as written to the events file.
struct AnalyticsEvent {
  std::uint64_t sequence = 0;  // 1, 2, ... in the order recorded by this process
  Value record;                // the JSON line's object
};

// The offline reporter. `eventsFile` receives the JSON lines (empty: memory only);
// `stateFile` keeps the collection switch and consent (empty: memory only).
class LocalAnalytics : public Analytics {
 public:
  // A session ends after this long without an event.
  static constexpr std::int64_t kSessionTimeoutMillis = 30 * 60 * 1000;
  // How many recorded events are kept in memory for the debug view.
  static constexpr std::size_t kKeptEvents = 1000;

  LocalAnalytics(std::string eventsFile, std::string stateFile, bool collectionEnabledByDefault = true);
  static std::string eventsFileIn(const std::string& containerRoot);
  static std::string stateFileIn(const std::string& containerRoot);

  void setAnalyticsCollectionEnabled(bool enabled) override;
  void setConsent(const std::map<ConsentType, ConsentStatus>& consent) override;
  void logEvent(const std::string& name, const Value& parameters) override;
  void setUserID(const std::optional<std::string>& userId) override;
  void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;
  void initiateOnDeviceConversionMeasurementWithEmailAddress(const std::string& emailAddress) override;
  void initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::string& phoneNumber) override;

  bool isCollectionEnabled() const;
  std::map<ConsentType, ConsentStatus> consent() const;
  // The events recorded by this process after `sequence`, oldest first (at most
  // the last kKeptEvents).
  std::vector<AnalyticsEvent> eventsAfter(std::uint64_t sequence) const;
  std::optional<std::string> userID() const;
  Value userProperties() const;
  // What conversion measurement was started with ("email"/"phone" -> value; the
  // value is kept as its SHA-256, as the service only ever sees it hashed).
  Value conversionMeasurement() const;
  const std::string& eventsFile() const { return eventsFile_; }

 private:
  bool recordingLocked() const;
  void saveLocked();

  std::string eventsFile_;
  std::string stateFile_;
  std::unique_ptr<AppendFile> events_;
  mutable std::mutex mutex_;
  bool collectionEnabled_;
  std::map<ConsentType, ConsentStatus> consent_;
  std::optional<std::string> userId_;
  Value userProperties_ = Value::object();
  Value conversion_ = Value::object();
  std::int64_t sessionId_ = 0;
  std::int64_t lastEventMillis_ = 0;
  std::uint64_t sequence_ = 0;
  std::deque<AnalyticsEvent> recent_;
};

}  // namespace lumora::firebase
