// The remote-configuration client: values from three sources (remote, default,
// static), settings, fetch with a minimum interval and a time-out, activation, and
// the last fetch's time and status. Settings, the fetched and the active values and
// the fetch record persist in the app container ("remote-config.json").
//
// The values come from a RemoteConfigBackend, the service's end: by default
// LocalRemoteConfigBackend, which serves the template in the bundle's
// "remote_config.json" (the service's template format) and can be changed while the
// app runs (`lumora sim remote-config set|publish`).
//
// Completions run on the calling thread before the call returns; fetching blocks,
// so call it from a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora::firebase {

enum class RemoteConfigSource { Remote, Default, Static };
// The numbers the service's client gives these statuses.
enum class RemoteConfigFetchStatus { NoFetchYet = 0, Success = 1, Failure = 2, Throttled = 3 };
enum class RemoteConfigFetchAndActivateStatus { SuccessFetchedFromRemote = 0, SuccessUsingPreFetchedData = 1, Error = 2 };

struct RemoteConfigValue {
  std::string stringValue;
  RemoteConfigSource source = RemoteConfigSource::Static;
  // The text's leading decimal number, 0 when it has none.
  double numberValue() const;
  // True when the text, after white space, a sign and zeros, begins with Y, y, T,
  // t or a digit from 1 to 9.
  bool boolValue() const;
};

struct RemoteConfigSettings {
  double minimumFetchInterval = 43200;  // seconds
  double fetchTimeout = 60;             // seconds
};

// The service's end: answers the project's parameters (key to text value).
class RemoteConfigBackend {
 public:
  virtual ~RemoteConfigBackend() = default;
  virtual Expected<std::map<std::string, std::string>> fetchParameters() = 0;

  // The backend every new client uses (a LocalRemoteConfigBackend over the main
  // bundle unless one was set).
  static std::shared_ptr<RemoteConfigBackend> shared();
  static void setShared(std::shared_ptr<RemoteConfigBackend> backend);
};

// A template held in memory, first read from a file in the service's format:
//   {"parameters": {KEY: {"defaultValue": {"value": "text"} | {"useInAppDefault": true}, ...}},
//    "parameterGroups": {NAME: {"parameters": {...}}}, "conditions": [...]}
// Conditions and conditional values are not evaluated: every parameter has its
// default value.
class LocalRemoteConfigBackend : public RemoteConfigBackend {
 public:
  // `templateFile`: read at once; a missing file is an empty template, an
  // unreadable one is logged and empty.
  explicit LocalRemoteConfigBackend(const std::string& templateFile = {});

  Expected<std::map<std::string, std::string>> fetchParameters() override;

  // Sets one parameter's default value.
  void setParameter(const std::string& key, const std::string& value);
  // Replaces the template; a text saying why when it is not a template.
  std::optional<std::string> publish(const Value& templateJson);
  // The parameters of a template, or why it is not one.
  static Expected<std::map<std::string, std::string>> parametersOf(const Value& templateJson);
  std::map<std::string, std::string> parameters() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> parameters_;
};

class RemoteConfig {
 public:
  using FetchCompletion = std::function<void(RemoteConfigFetchStatus status, std::optional<std::string> error)>;
  using ActivateCompletion = std::function<void(bool changed, std::optional<std::string> error)>;
  using FetchAndActivateCompletion =
      std::function<void(RemoteConfigFetchAndActivateStatus status, std::optional<std::string> error)>;

  // `stateFile`: empty keeps everything in memory.
  RemoteConfig(std::string stateFile, std::shared_ptr<RemoteConfigBackend> backend);

  static std::shared_ptr<RemoteConfig> remoteConfig();
  static void setRemoteConfig(std::shared_ptr<RemoteConfig> remoteConfig);
  static std::string stateFileIn(const std::string& containerRoot);

  RemoteConfigSettings configSettings() const;
  void setConfigSettings(const RemoteConfigSettings& settings);
  // Values of any kind: texts as they are, booleans "1"/"0", others as JSON.
  void setDefaults(const Value& defaults);

  // With an expiration, that many seconds replace the minimum fetch interval. A
  // fetch inside the interval after the last successful one is Throttled (no
  // error); a backend slower than the fetch time-out fails with "The request timed out.".
  void fetch(std::optional<double> expirationSeconds, FetchCompletion completion);
  // Makes the fetched values the active ones; `changed` when they differ.
  void activate(ActivateCompletion completion);
  void fetchAndActivate(FetchAndActivateCompletion completion);

  std::vector<std::string> allKeysFromSource(RemoteConfigSource source) const;
  RemoteConfigValue configValueForKey(const std::string& key) const;
  // The last successful fetch, ms since 1970; none before the first.
  std::optional<std::int64_t> lastFetchTime() const;
  RemoteConfigFetchStatus lastFetchStatus() const;

 private:
  void load();
  void saveLocked();

  std::string stateFile_;
  std::shared_ptr<RemoteConfigBackend> backend_;
  mutable std::mutex mutex_;
  RemoteConfigSettings settings_;
  std::map<std::string, std::string> defaults_;
  std::map<std::string, std::string> active_;
  std::optional<std::map<std::string, std::string>> fetched_;
  std::optional<std::int64_t> lastFetchTime_;
  RemoteConfigFetchStatus lastFetchStatus_ = RemoteConfigFetchStatus::NoFetchYet;
};

}  // namespace lumora::firebase
