/*
 * Serves configuration texts by key and refreshes them from a backend in two steps. A fetch stores
 * the backend's answer as pending values, and activate then moves these into the active set, which
 * lookups consult before the defaults. The client's mutex guards the settings, all three value
 * sets and the fetch record, and changes to anything but the defaults are saved to a JSON state
 * file that the constructor reads back. The backend here parses a template into a flat map of its
 * own under a separate mutex.
 */
#include "platform/firebase/RemoteConfig.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

// A default's text. Booleans are "1" and "0", the text the platform's number values
// give them, so that a value's number and boolean readings agree with what was set
// (the number reading of "true" would be 0).
std::string textOf(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // Numbers, lists and the like become their JSON text; a value that cannot be written as JSON
  // becomes an empty text.
  return toJson(value).value_or("");
}

Value mapToJson(const std::map<std::string, std::string>& map) {
  Value object = Value::object();
  for (const auto& [key, value] : map) object[key] = value;
  return object;
}

// Anything but an object gives an empty map, and entries that are not texts are skipped, so one
// bad entry in a state file does not cost the others.
std::map<std::string, std::string> mapFromJson(const Value& object) {
  std::map<std::string, std::string> map;
  if (!object.is_object()) return map;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) map[key] = value.get<std::string>();
  }
  return map;
}

// Skips white space, then a sign and leading zeros (the platform's text rule).
std::string_view afterSignAndZeros(std::string_view text) {
  // For "  +007" this steps over two spaces, the plus and two zeros and returns "7"; "0" and "-"
  // leave an empty view.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return text.substr(i);
}

}  // namespace

// ---- Values ----

double RemoteConfigValue::numberValue() const {
  const char* start = stringValue.c_str();
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // strtod leaves end at start when it converts nothing. Text after the number is ignored, so
  // "12abc" gives 12 and "abc" gives 0.
  return end == start ? 0 : value;
}

bool RemoteConfigValue::boolValue() const {
  std::string_view rest = afterSignAndZeros(stringValue);
  // An empty rest means the text was empty or held only white space, a sign and zeros, and front()
  // must not be called on it. "-05" leaves "5" and is true, "true" is true, and "on" is false.
  if (rest.empty()) return false;
  const char c = rest.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// ---- The service's end ----

std::shared_ptr<RemoteConfigBackend> RemoteConfigBackend::shared() {
  std::lock_guard lock(SharedSlot<RemoteConfigBackend>::mutex());
  auto& slot = SharedSlot<RemoteConfigBackend>::instance();
  // Built on first use, and again after setShared was given null. Without a bundle or the resource
  // the path is empty, which gives a backend with no parameters.
  if (!slot) {
    auto bundle = Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource("remote_config", "json") : std::nullopt;
    slot = std::make_shared<LocalRemoteConfigBackend>(path.value_or(""));
  }
  return slot;
}

void RemoteConfigBackend::setShared(std::shared_ptr<RemoteConfigBackend> backend) {
  std::lock_guard lock(SharedSlot<RemoteConfigBackend>::mutex());
  SharedSlot<RemoteConfigBackend>::instance() = std::move(backend);
}

LocalRemoteConfigBackend::LocalRemoteConfigBackend(const std::string& templateFile) {
  if (templateFile.empty()) return;
  auto text = readFile(templateFile);
  if (!text) return;
  JsonError error;
  auto json = parseJson(*text, false, &error);
  // A parse failure is wrapped in the same Expected type as a template failure, so the one check
  // below handles both.
  auto parameters = json ? parametersOf(*json) : Expected<std::map<std::string, std::string>>(Failure{1, error.description});
  if (!parameters) {
    logf("Firebase Remote Config: ignoring the template {}: {}", templateFile, parameters.error().message);
    return;
  }
  parameters_ = std::move(*parameters);
}

Expected<std::map<std::string, std::string>> LocalRemoteConfigBackend::parametersOf(const Value& templateJson) {
  if (!templateJson.is_object()) return Failure{1, "a template is a JSON object"};
  std::map<std::string, std::string> parameters;
  // Adds one parameter list to the shared result and returns an error text, or nullopt on success.
  // An error ends the whole parse, so entries gathered before it are discarded with the local map.
  auto addAll = [&](const Value& list, const std::string& where) -> std::optional<std::string> {
    if (!list.is_object()) return "\"" + where + "\" is not an object";
    for (const auto& [key, parameter] : list.items()) {
      if (!parameter.is_object()) return "parameter \"" + key + "\" is not an object";
      auto defaultValue = parameter.find("defaultValue");
      // A parameter without a default value is left out of the result rather than treated as an
      // error.
      if (defaultValue == parameter.end()) continue;
      if (!defaultValue->is_object()) return "the default value of \"" + key + "\" is not an object";
      if (auto value = defaultValue->find("value"); value != defaultValue->end()) {
        parameters[key] = textOf(*value);
      }
      // {"useInAppDefault": true}: the service sends nothing for the key.
    }
    return std::nullopt;
  };
  if (auto list = templateJson.find("parameters"); list != templateJson.end()) {
    if (auto error = addAll(*list, "parameters")) return Failure{1, *error};
  }
  // Groups are read after the top-level list into the same map, so a key found in both ends up
  // with the group's value. Group names appear only in error texts.
  if (auto groups = templateJson.find("parameterGroups"); groups != templateJson.end()) {
    if (!groups->is_object()) return Failure{1, "\"parameterGroups\" is not an object"};
    for (const auto& [name, group] : groups->items()) {
      if (!group.is_object() || !group.contains("parameters")) continue;
      if (auto error = addAll(group["parameters"], name)) return Failure{1, *error};
    }
  }
  return parameters;
}

Expected<std::map<std::string, std::string>> LocalRemoteConfigBackend::fetchParameters() {
  std::lock_guard lock(mutex_);
  return parameters_;
}

void LocalRemoteConfigBackend::setParameter(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  parameters_[key] = value;
}

std::optional<std::string> LocalRemoteConfigBackend::publish(const Value& templateJson) {
  // Parsing happens before the lock is taken and before anything is replaced, so a refused
  // template leaves the current parameters in force.
  auto parameters = parametersOf(templateJson);
  if (!parameters) return parameters.error().message;
  std::lock_guard lock(mutex_);
  parameters_ = std::move(*parameters);
  return std::nullopt;
}

std::map<std::string, std::string> LocalRemoteConfigBackend::parameters() const {
  std::lock_guard lock(mutex_);
  return parameters_;
}

// ---- The client ----

std::shared_ptr<RemoteConfig> RemoteConfig::remoteConfig() {
  // The backend is fetched before this function locks its own slot, so the two slot locks are not
  // nested. A client keeps the backend it was made with; a later setShared reaches only clients
  // created afterwards.
  auto backend = RemoteConfigBackend::shared();
  std::lock_guard lock(SharedSlot<RemoteConfig>::mutex());
  auto& slot = SharedSlot<RemoteConfig>::instance();
  if (!slot) {
    const std::string folder = firebaseFolder();
    slot = std::make_shared<RemoteConfig>(folder.empty() ? std::string() : folder + "/remote-config.json",
                                          std::move(backend));
  }
  return slot;
}

void RemoteConfig::setRemoteConfig(std::shared_ptr<RemoteConfig> remoteConfig) {
  std::lock_guard lock(SharedSlot<RemoteConfig>::mutex());
  SharedSlot<RemoteConfig>::instance() = std::move(remoteConfig);
}

std::string RemoteConfig::stateFileIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/remote-config.json";
}

RemoteConfig::RemoteConfig(std::string stateFile, std::shared_ptr<RemoteConfigBackend> backend)
    : stateFile_(std::move(stateFile)), backend_(std::move(backend)) {
  load();
}

// Called from the constructor, before the object can be shared, hence without the lock. Settings
// and fetch record entries are taken over only when present with the expected type; otherwise the
// member keeps its initial value.
void RemoteConfig::load() {
  auto state = readJsonState(stateFile_, "remote config");
  if (!state) return;
  if (auto settings = state->find("settings"); settings != state->end() && settings->is_object()) {
    if (auto v = settings->find("minimumFetchInterval"); v != settings->end() && v->is_number()) {
      settings_.minimumFetchInterval = v->get<double>();
    }
    if (auto v = settings->find("fetchTimeout"); v != settings->end() && v->is_number()) {
      settings_.fetchTimeout = v->get<double>();
    }
  }
  active_ = mapFromJson(state->value("active", Value::object()));
  if (auto fetched = state->find("fetched"); fetched != state->end() && fetched->is_object()) {
    fetched_ = mapFromJson(*fetched);
  }
  if (auto time = state->find("lastFetchTime"); time != state->end() && time->is_number_integer()) {
    lastFetchTime_ = time->get<std::int64_t>();
  }
  if (auto status = state->find("lastFetchStatus"); status != state->end() && status->is_number_integer()) {
    const auto n = status->get<int>();
    // The range check keeps the cast within the declared statuses: a stored 7 is ignored and the
    // status stays NoFetchYet.
    if (n >= 0 && n <= 3) lastFetchStatus_ = static_cast<RemoteConfigFetchStatus>(n);
  }
}

// The caller must hold mutex_. The defaults are not written, so they have to be set again in every
// run.
void RemoteConfig::saveLocked() {
  Value state = {{"settings", {{"minimumFetchInterval", settings_.minimumFetchInterval},
                               {"fetchTimeout", settings_.fetchTimeout}}},
                 {"active", mapToJson(active_)},
                 {"lastFetchStatus", static_cast<int>(lastFetchStatus_)}};
  // Written only when present, so that load can tell "nothing pending" from an empty set of
  // fetched values.
  if (fetched_) state["fetched"] = mapToJson(*fetched_);
  if (lastFetchTime_) state["lastFetchTime"] = *lastFetchTime_;
  writeJsonState(stateFile_, state, "remote config");
}

RemoteConfigSettings RemoteConfig::configSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void RemoteConfig::setConfigSettings(const RemoteConfigSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  saveLocked();
}

// Replaces the whole set instead of merging into it; a value that is not an object clears the
// defaults.
void RemoteConfig::setDefaults(const Value& defaults) {
  std::map<std::string, std::string> map;
  if (defaults.is_object()) {
    for (const auto& [key, value] : defaults.items()) map[key] = textOf(value);
  }
  std::lock_guard lock(mutex_);
  defaults_ = std::move(map);
}

void RemoteConfig::fetch(std::optional<double> expirationSeconds, FetchCompletion completion) {
  RemoteConfigSettings settings;
  {
    std::lock_guard lock(mutex_);
    settings = settings_;
    const double interval = expirationSeconds.value_or(settings.minimumFetchInterval);
    // The times are in milliseconds and the interval in seconds: with 43200 s, a fetch 3,600,000
    // ms after the last success is below 43,200,000 and throttled. Before the first success there
    // is no time to compare, so the fetch goes ahead. A failure does not move the time, so it does
    // not start a new interval.
    if (lastFetchTime_ && static_cast<double>(nowMillis() - *lastFetchTime_) < interval * 1000) {
      lastFetchStatus_ = RemoteConfigFetchStatus::Throttled;
      saveLocked();
      if (completion) completion(RemoteConfigFetchStatus::Throttled, std::nullopt);
      return;
    }
  }
  // The backend answers on a thread of its own so that a slow one is given up on
  // after the time-out (it finishes, unheard, in the background).
  auto promise = std::make_shared<std::promise<Expected<std::map<std::string, std::string>>>>();
  auto answer = promise->get_future();
  std::thread([backend = backend_, promise] {
    try {
      promise->set_value(backend ? backend->fetchParameters()
                                 : Expected<std::map<std::string, std::string>>(Failure{1, "No backend"}));
    } catch (const std::exception& e) {
      promise->set_value(Failure{1, e.what()});
    }
  }).detach();
  std::optional<std::string> error;
  std::optional<std::map<std::string, std::string>> parameters;
  // A time-out of zero or less falls back to 60 seconds. The wait is done without mutex_, so other
  // threads can still read values meanwhile.
  const auto timeout = std::chrono::duration<double>(settings.fetchTimeout > 0 ? settings.fetchTimeout : 60);
  if (answer.wait_for(timeout) != std::future_status::ready) {
    error = "The request timed out.";
  } else if (auto result = answer.get(); !result) {
    error = result.error().message;
  } else {
    parameters = std::move(*result);
  }
  RemoteConfigFetchStatus status;
  {
    std::lock_guard lock(mutex_);
    if (parameters) {
      // A new answer replaces one that was never activated. The active values stay as they are
      // until activate, and a failure keeps the earlier pending values and fetch time.
      fetched_ = std::move(*parameters);
      lastFetchTime_ = nowMillis();
      lastFetchStatus_ = RemoteConfigFetchStatus::Success;
    } else {
      lastFetchStatus_ = RemoteConfigFetchStatus::Failure;
    }
    // Copied under the lock, since another fetch could change the member before the completion is
    // called.
    status = lastFetchStatus_;
    saveLocked();
  }
  if (completion) completion(status, error);
}

void RemoteConfig::activate(ActivateCompletion completion) {
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (fetched_) {
      // The comparison has to come before the move, which empties the fetched map.
      changed = *fetched_ != active_;
      active_ = std::move(*fetched_);
      // A moved-from optional still counts as filled. Without the reset, a second activate would
      // replace the active values with whatever the move left behind.
      fetched_.reset();
      saveLocked();
    }
  }
  if (completion) completion(changed, std::nullopt);
}

void RemoteConfig::fetchAndActivate(FetchAndActivateCompletion completion) {
  RemoteConfigFetchStatus fetchStatus = RemoteConfigFetchStatus::NoFetchYet;
  std::optional<std::string> fetchError;
  // Capturing locals by reference works because fetch calls its completion before it returns.
  fetch(std::nullopt, [&](RemoteConfigFetchStatus status, std::optional<std::string> error) {
    fetchStatus = status;
    fetchError = std::move(error);
  });
  // Throttled counts as usable: values fetched earlier and still pending are activated below, and
  // the caller is told they were pre-fetched.
  if (fetchStatus != RemoteConfigFetchStatus::Success && fetchStatus != RemoteConfigFetchStatus::Throttled) {
    if (completion) {
      completion(RemoteConfigFetchAndActivateStatus::Error, fetchError.value_or("The fetch did not succeed."));
    }
    return;
  }
  activate(nullptr);
  if (completion) {
    completion(fetchStatus == RemoteConfigFetchStatus::Success
                   ? RemoteConfigFetchAndActivateStatus::SuccessFetchedFromRemote
                   : RemoteConfigFetchAndActivateStatus::SuccessUsingPreFetchedData,
               std::nullopt);
  }
}

std::vector<std::string> RemoteConfig::allKeysFromSource(RemoteConfigSource source) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  const std::map<std::string, std::string>* map = nullptr;
  // Static matches neither line, so the map stays null and the list is empty. The keys come out in
  // the map's sorted order.
  if (source == RemoteConfigSource::Remote) map = &active_;
  if (source == RemoteConfigSource::Default) map = &defaults_;
  if (map) {
    for (const auto& [key, value] : *map) keys.push_back(key);
  }
  return keys;
}

RemoteConfigValue RemoteConfig::configValueForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  // Active values win over defaults, even when the active text is empty. Fetched values that are
  // not yet activated are not consulted, and an unknown key gives an empty text marked Static.
  if (auto it = active_.find(key); it != active_.end()) return {it->second, RemoteConfigSource::Remote};
  if (auto it = defaults_.find(key); it != defaults_.end()) return {it->second, RemoteConfigSource::Default};
  return {"", RemoteConfigSource::Static};
}

std::optional<std::int64_t> RemoteConfig::lastFetchTime() const {
  std::lock_guard lock(mutex_);
  return lastFetchTime_;
}

RemoteConfigFetchStatus RemoteConfig::lastFetchStatus() const {
  std::lock_guard lock(mutex_);
  return lastFetchStatus_;
}

}  // namespace lumora::firebase
