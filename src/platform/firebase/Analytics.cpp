/*
 * Checks analytics events against naming and size limits and records the accepted ones as lines of
 * JSON in a local file. One shared reporter is built on first use, unless another was put in its
 * place. An event passes the rules first, then the collection switch and the storage consent, then
 * gets its session and sequence number, and ends both in the file and in a short in-memory list
 * that eventsAfter reads. The switch and the consent are written to a state file at each change
 * and read back by the constructor; user id, user properties and session live in memory only. One
 * mutex guards this state, and methods ending in Locked expect the caller to hold it.
 */
#include "platform/firebase/Analytics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <string_view>

#include <fmt/format.h>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

// Matched with the underscore and in this exact case: "ga_total" is refused, "game_start" passes.
constexpr std::array<std::string_view, 3> kReservedPrefixes = {"firebase_", "google_", "ga_"};

constexpr std::array<std::string_view, 31> kReservedEventNames = {
    "ad_activeview",
    "ad_click",
    "ad_exposure",
    "ad_query",
    "ad_reward",
    "adunit_exposure",
    "app_background",
    "app_clear_data",
    "app_exception",
    "app_remove",
    "app_store_refund",
    "app_store_subscription_cancel",
    "app_store_subscription_convert",
    "app_store_subscription_renew",
    "app_update",
    "app_upgrade",
    "dynamic_link_app_open",
    "dynamic_link_app_update",
    "dynamic_link_first_open",
    "error",
    "first_open",
    "first_visit",
    "in_app_purchase",
    "notification_dismiss",
    "notification_foreground",
    "notification_open",
    "notification_receive",
    "os_update",
    "session_start",
    "session_start_with_rollout",
    "user_engagement",
};

constexpr std::array<std::string_view, 5> kReservedUserPropertyNames = {
    "first_open_after_install", "first_open_time", "first_visit_time", "last_deep_link_referrer", "user_id"};

// Characters, not bytes: the limits count what a person reads.
std::size_t characterCount(std::string_view text) {
  // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so those are skipped:
  // "é" is the bytes C3 A9 and counts as 1. The cast keeps the mask independent of whether char is
  // signed.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Letters, digits and underscores, starting with a letter, at most `limit` long;
// no reserved prefix.
std::optional<std::string> checkName(const std::string& name, std::size_t limit, const char* what) {
  if (name.empty()) return fmt::format("{} is empty", what);
  // This counts bytes, which equals characters for every name that passes, since the loop below
  // refuses non-ASCII bytes.
  if (name.size() > limit) return fmt::format("{} is longer than {} characters", what, limit);
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return fmt::format("{} must start with a letter", what);
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // The range test comes first so that the answer for bytes from 0x80 up does not depend on the
    // C locale.
    if (u >= 0x80 || !(std::isalnum(u) || c == '_')) {
      return fmt::format("{} may hold only letters, digits and underscores", what);
    }
  }
  for (auto prefix : kReservedPrefixes) {
    if (name.starts_with(prefix)) return fmt::format("{} uses the reserved prefix \"{}\"", what, prefix);
  }
  return std::nullopt;
}

// These names are also the keys of the state file, so changing one would make the constructor miss
// the consent already stored under it.
const char* consentName(ConsentType type) {
  switch (type) {
    case ConsentType::AnalyticsStorage: return "analytics_storage";
    case ConsentType::AdStorage: return "ad_storage";
    case ConsentType::AdPersonalization: return "ad_personalization";
    case ConsentType::AdUserData: return "ad_user_data";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

}  // namespace

// The slot's lock is held through the whole construction, so two threads asking for the first time
// get the same reporter rather than two writing to the same files.
std::shared_ptr<Analytics> Analytics::analytics() {
  std::lock_guard lock(SharedSlot<Analytics>::mutex());
  auto& slot = SharedSlot<Analytics>::instance();
  if (!slot) {
    const std::string folder = firebaseFolder();
    auto defaults = UserDefaults::standard();
    bool enabled = true;
    // An absent setting must leave collection on, so its presence is tested before its boolean is
    // read.
    if (defaults && !defaults->objectForKey("FIREBASE_ANALYTICS_COLLECTION_ENABLED").is_null()) {
      enabled = defaults->boolForKey("FIREBASE_ANALYTICS_COLLECTION_ENABLED");
    }
    // Without a folder both paths stay empty; appending the file names regardless would point them
    // at the root of the file system.
    slot = std::make_shared<LocalAnalytics>(folder.empty() ? std::string() : folder + "/analytics-events.jsonl",
                                            folder.empty() ? std::string() : folder + "/analytics.json",
                                            enabled);
  }
  return slot;
}

// Holders of the earlier reporter keep using it; only later calls of analytics() see the new one.
// Passing null empties the slot, and the next analytics() builds a fresh local reporter.
void Analytics::setAnalytics(std::shared_ptr<Analytics> analytics) {
  std::lock_guard lock(SharedSlot<Analytics>::mutex());
  SharedSlot<Analytics>::instance() = std::move(analytics);
}

// ---- Rules ----

std::optional<std::string> AnalyticsRules::checkEventName(const std::string& name) {
  if (auto reason = checkName(name, kMaxEventNameLength, "the event name")) return reason;
  if (std::find(kReservedEventNames.begin(), kReservedEventNames.end(), name) != kReservedEventNames.end()) {
    return "the event name is reserved";
  }
  return std::nullopt;
}

std::optional<std::string> AnalyticsRules::checkParameters(const Value& parameters) {
  // Null stands for an event without parameters, which is allowed; logEvent records it as an empty
  // object.
  if (parameters.is_null()) return std::nullopt;
  if (!parameters.is_object()) return "the parameters are not a dictionary";
  if (parameters.size() > kMaxParameters) {
    return fmt::format("{} parameters, at most {} are allowed", parameters.size(), kMaxParameters);
  }
  for (const auto& [name, value] : parameters.items()) {
    if (auto reason = checkName(name, kMaxParameterNameLength, "a parameter name")) {
      // The name is added because the reason from checkName speaks only of "a parameter name", and
      // the first bad one ends the check.
      return fmt::format("{} ({})", *reason, name);
    }
    if (value.is_string()) {
      if (characterCount(value.get_ref<const std::string&>()) > kMaxParameterTextLength) {
        return fmt::format("the value of parameter {} is longer than {} characters", name, kMaxParameterTextLength);
      }
    } else if (value.is_array()) {
      // A list is accepted under this one name alone. Nested objects and null values fall through
      // to the last branch and are refused.
      if (name != "items") return fmt::format("parameter {} is a list; only \"items\" may be one", name);
    } else if (!value.is_number() && !value.is_boolean()) {
      return fmt::format("parameter {} is neither text nor a number", name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> AnalyticsRules::checkUserPropertyName(const std::string& name) {
  if (auto reason = checkName(name, kMaxUserPropertyNameLength, "the user property name")) return reason;
  if (std::find(kReservedUserPropertyNames.begin(), kReservedUserPropertyNames.end(), name) !=
      kReservedUserPropertyNames.end()) {
    return "the user property name is reserved";
  }
  return std::nullopt;
}

// An empty value passes; removing a property is done by giving setUserProperty no value at all.
std::optional<std::string> AnalyticsRules::checkUserPropertyValue(const std::string& value) {
  if (characterCount(value) > kMaxUserPropertyValueLength) {
    return fmt::format("the user property value is longer than {} characters", kMaxUserPropertyValueLength);
  }
  return std::nullopt;
}

// ---- The offline reporter ----

LocalAnalytics::LocalAnalytics(std::string eventsFile, std::string stateFile, bool collectionEnabledByDefault)
    : eventsFile_(std::move(eventsFile)),
      stateFile_(std::move(stateFile)),
      events_(std::make_unique<AppendFile>(eventsFile_)),
      collectionEnabled_(collectionEnabledByDefault) {
  // A stored choice overrides the default given by the caller; with no readable state the default
  // stands and no consent is recorded.
  auto state = readJsonState(stateFile_, "analytics");
  if (!state) return;
  if (auto it = state->find("collectionEnabled"); it != state->end() && it->is_boolean()) {
    collectionEnabled_ = it->get<bool>();
  }
  if (auto it = state->find("consent"); it != state->end() && it->is_object()) {
    for (auto type : {ConsentType::AnalyticsStorage, ConsentType::AdStorage, ConsentType::AdPersonalization,
                      ConsentType::AdUserData}) {
      // Any other text leaves the type out of the map, which keeps it undecided rather than
      // denied.
      std::string status = stringOr(*it, consentName(type));
      if (status == "granted") consent_[type] = ConsentStatus::Granted;
      if (status == "denied") consent_[type] = ConsentStatus::Denied;
    }
  }
}

std::string LocalAnalytics::eventsFileIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/analytics-events.jsonl";
}

std::string LocalAnalytics::stateFileIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/analytics.json";
}

// Writes the whole state anew with mutex_ held by the caller. Types that were never decided are
// left out, so they are still undecided after the next start.
void LocalAnalytics::saveLocked() {
  Value consent = Value::object();
  for (const auto& [type, status] : consent_) consent[consentName(type)] = status == ConsentStatus::Granted ? "granted" : "denied";
  writeJsonState(stateFile_, {{"collectionEnabled", collectionEnabled_}, {"consent", consent}}, "analytics");
}

// Undecided storage consent counts as granted: with collection on and an empty map this returns
// true, and only an explicit denial turns it false. The three advertising types have no influence
// here.
bool LocalAnalytics::recordingLocked() const {
  if (!collectionEnabled_) return false;
  auto storage = consent_.find(ConsentType::AnalyticsStorage);
  return storage == consent_.end() || storage->second == ConsentStatus::Granted;
}

void LocalAnalytics::setAnalyticsCollectionEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  collectionEnabled_ = enabled;
  saveLocked();
}

void LocalAnalytics::setConsent(const std::map<ConsentType, ConsentStatus>& consent) {
  std::lock_guard lock(mutex_);
  // Merges into the earlier choices: a type missing from the argument keeps its status.
  for (const auto& [type, status] : consent) consent_[type] = status;
  saveLocked();
}

void LocalAnalytics::logEvent(const std::string& name, const Value& parameters) {
  // The rules look at the arguments alone, so they run before the lock is taken. The parameters
  // are checked only if the name passed, and the log shows the first reason found.
  auto reason = AnalyticsRules::checkEventName(name);
  if (!reason) reason = AnalyticsRules::checkParameters(parameters);
  if (reason) {
    logf("Firebase Analytics: event \"{}\" refused: {}", name, *reason);
    return;
  }
  std::lock_guard lock(mutex_);
  // The event is dropped, not queued, and neither the sequence nor the session moves.
  if (!recordingLocked()) return;
  const std::int64_t now = nowMillis();
  // Zero means no session yet. The pause is measured from the last recorded event, not from the
  // session's start, so steady activity extends a session without limit. The id is the first
  // event's time in whole seconds: at 5000999 ms it is 5000.
  if (sessionId_ == 0 || now - lastEventMillis_ > kSessionTimeoutMillis) sessionId_ = now / 1000;
  lastEventMillis_ = now;
  AnalyticsEvent event;
  // Incremented before use, so the first event has number 1 and eventsAfter(0) returns everything
  // still kept.
  event.sequence = ++sequence_;
  event.record = {{"time", now}, {"session", sessionId_}, {"name", name},
                  {"params", parameters.is_object() ? parameters : Value::object()}};
  if (userId_) event.record["userId"] = *userId_;
  if (!userProperties_.empty()) event.record["userProperties"] = userProperties_;
  auto line = toJson(event.record);
  if (!line || !events_->appendLine(*line)) {
    logf("Firebase Analytics: event \"{}\" could not be written to {}", name, eventsFile_);
  }
  // An event that could not be written is still kept in memory, so eventsAfter reports it.
  recent_.push_back(std::move(event));
  // One event is added per call, so removing one is enough to hold the limit; the oldest goes
  // first.
  if (recent_.size() > kKeptEvents) recent_.pop_front();
}

void LocalAnalytics::setUserID(const std::optional<std::string>& userId) {
  if (userId && characterCount(*userId) > AnalyticsRules::kMaxUserIdLength) {
    logf("Firebase Analytics: user id refused: longer than {} characters", AnalyticsRules::kMaxUserIdLength);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!collectionEnabled_) return;
  // An absent id clears the current one, and later records then carry no "userId".
  userId_ = userId;
}

void LocalAnalytics::setUserProperty(const std::optional<std::string>& value, const std::string& name) {
  auto reason = AnalyticsRules::checkUserPropertyName(name);
  // The value rule is skipped for a removal, but the name must be valid either way.
  if (!reason && value) reason = AnalyticsRules::checkUserPropertyValue(*value);
  if (reason) {
    logf("Firebase Analytics: user property \"{}\" refused: {}", name, *reason);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!recordingLocked()) return;
  if (value) {
    userProperties_[name] = *value;
  } else {
    userProperties_.erase(name);
  }
}

void LocalAnalytics::initiateOnDeviceConversionMeasurementWithEmailAddress(const std::string& emailAddress) {
  std::lock_guard lock(mutex_);
  // Only the hash of the text exactly as given is kept. The assignment replaces the whole object,
  // so a phone hash set earlier is gone.
  conversion_ = {{"email", sha256Hex(emailAddress)}};
}

void LocalAnalytics::initiateOnDeviceConversionMeasurementWithPhoneNumber(const std::string& phoneNumber) {
  std::lock_guard lock(mutex_);
  conversion_ = {{"phone", sha256Hex(phoneNumber)}};
}

bool LocalAnalytics::isCollectionEnabled() const {
  std::lock_guard lock(mutex_);
  return collectionEnabled_;
}

std::map<ConsentType, ConsentStatus> LocalAnalytics::consent() const {
  std::lock_guard lock(mutex_);
  return consent_;
}

// Returns copies, oldest first. A caller can pass the last sequence it saw to get what is new:
// with 4, 5 and 6 kept, eventsAfter(4) gives 5 and 6. Events already pushed out of the list are
// not returned, so a gap in the numbers shows that some were missed.
std::vector<AnalyticsEvent> LocalAnalytics::eventsAfter(std::uint64_t sequence) const {
  std::lock_guard lock(mutex_);
  std::vector<AnalyticsEvent> events;
  for (const auto& event : recent_) {
    if (event.sequence > sequence) events.push_back(event);
  }
  return events;
}

std::optional<std::string> LocalAnalytics::userID() const {
  std::lock_guard lock(mutex_);
  return userId_;
}

Value LocalAnalytics::userProperties() const {
  std::lock_guard lock(mutex_);
  return userProperties_;
}

Value LocalAnalytics::conversionMeasurement() const {
  std::lock_guard lock(mutex_);
  return conversion_;
}

}  // namespace lumora::firebase
