// FirebasePlugin's actions for analytics, crash reports, traces, remote
// configuration, installations and callable functions. Most run on a background
// queue of the command delegate; setScreenName, setCrashlyticsUserId and
// resetRemoteConfig run on the main thread.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "bridge/LMRSettings.h"
#include "platform/firebase/Analytics.h"
#include "platform/firebase/Crashlytics.h"
#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/Functions.h"
#include "platform/firebase/Installations.h"
#include "platform/firebase/Performance.h"
#include "platform/firebase/RemoteConfig.h"
#include "platform/foundation/Log.h"
#include "plugins/firebase/FirebasePlugin.h"

using lumora::Value;
namespace fb = lumora::firebase;

// The texts are the names script calls actions by, so changing one breaks its callers. The methods
// get the invoked command and answer through its callback id.
void FirebasePlugin::addServiceActions(LMRActionTable<FirebasePlugin>& actions) {
  actions.add("setAnalyticsCollectionEnabled", &FirebasePlugin::setAnalyticsCollectionEnabled);
  actions.add("isAnalyticsCollectionEnabled", &FirebasePlugin::isAnalyticsCollectionEnabled);
  actions.add("setAnalyticsConsentMode", &FirebasePlugin::setAnalyticsConsentMode);
  actions.add("logEvent", &FirebasePlugin::logEvent);
  actions.add("setScreenName", &FirebasePlugin::setScreenName);
  actions.add("setUserId", &FirebasePlugin::setUserId);
  actions.add("setUserProperty", &FirebasePlugin::setUserProperty);
  actions.add("initiateOnDeviceConversionMeasurement", &FirebasePlugin::initiateOnDeviceConversionMeasurement);
  actions.add("setCrashlyticsCollectionEnabled", &FirebasePlugin::setCrashlyticsCollectionEnabled);
  actions.add("isCrashlyticsCollectionEnabled", &FirebasePlugin::isCrashlyticsCollectionEnabled);
  actions.add("didCrashOnPreviousExecution", &FirebasePlugin::didCrashOnPreviousExecution);
  actions.add("logError", &FirebasePlugin::logError);
  actions.add("logMessage", &FirebasePlugin::logMessage);
  actions.add("setCrashlyticsCustomKey", &FirebasePlugin::setCrashlyticsCustomKey);
  actions.add("setCrashlyticsUserId", &FirebasePlugin::setCrashlyticsUserId);
  actions.add("setPerformanceCollectionEnabled", &FirebasePlugin::setPerformanceCollectionEnabled);
  actions.add("isPerformanceCollectionEnabled", &FirebasePlugin::isPerformanceCollectionEnabled);
  actions.add("startTrace", &FirebasePlugin::startTrace);
  actions.add("incrementCounter", &FirebasePlugin::incrementCounter);
  actions.add("stopTrace", &FirebasePlugin::stopTrace);
  actions.add("setConfigSettings", &FirebasePlugin::setConfigSettings);
  actions.add("setDefaults", &FirebasePlugin::setDefaults);
  actions.add("fetch", &FirebasePlugin::fetch);
  actions.add("activateFetched", &FirebasePlugin::activateFetched);
  actions.add("fetchAndActivate", &FirebasePlugin::fetchAndActivate);
  actions.add("resetRemoteConfig", &FirebasePlugin::resetRemoteConfig);
  actions.add("getAll", &FirebasePlugin::getAll);
  actions.add("getValue", &FirebasePlugin::getValue);
  actions.add("getInfo", &FirebasePlugin::getInfo);
  actions.add("getInstallationId", &FirebasePlugin::getInstallationId);
  actions.add("functionsHttpsCallable", &FirebasePlugin::functionsHttpsCallable);
  // A second name for the same method as getInstallationId.
  actions.add("getId", &FirebasePlugin::getInstallationId);
  actions.add("getInstallationToken", &FirebasePlugin::getInstallationToken);
  actions.add("deleteInstallationId", &FirebasePlugin::deleteInstallationId);
}

namespace {

// Preference keys for the three collection switches. The set actions store the flag after telling
// the library, and the matching is actions answer from the stored flag, not from the library.
constexpr const char* kAnalyticsCollection = "FIREBASE_ANALYTICS_COLLECTION_ENABLED";
constexpr const char* kCrashlyticsCollection = "FIREBASE_CRASHLYTICS_COLLECTION_ENABLED";
constexpr const char* kPerformanceCollection = "FIREBASE_PERFORMANCE_COLLECTION_ENABLED";

// Runs `work` on the command delegate's background queue with the plugin, as long
// as the plugin still exists; `command` is answered with an error if it throws.
void withPluginInBackground(FirebasePlugin& plugin, const LMRInvokedUrlCommand& command,
                  std::function<void(FirebasePlugin&)> work) {
  // Queued work must not keep the plugin alive, so it holds a weak pointer; once the plugin is
  // gone, the work is skipped and the command gets no answer. While work runs, the locked pointer
  // keeps the plugin in place.
  std::weak_ptr<LMRPlugin> weak = plugin.weak_from_this();
  auto task = [weak, work = std::move(work)] {
    if (auto self = std::static_pointer_cast<FirebasePlugin>(weak.lock())) work(*self);
  };
  if (plugin.commandDelegate()) {
    plugin.runInBackground(command, std::move(task));
  } else {
    // Without a command delegate there is no queue: the work runs at once on the calling thread,
    // and an exception goes up to the caller.
    task();
  }
}

// The same for work that answers no command (an exception is logged by the queue).
void withPluginInBackground(FirebasePlugin& plugin, std::function<void(FirebasePlugin&)> work) {
  std::weak_ptr<LMRPlugin> weak = plugin.weak_from_this();
  auto task = [weak, work = std::move(work)] {
    if (auto self = std::static_pointer_cast<FirebasePlugin>(weak.lock())) work(*self);
  };
  // The delegate is called directly here, as the plugin's own runInBackground wants a command to
  // answer if the work throws.
  if (auto delegate = plugin.commandDelegate()) {
    delegate->runInBackground(std::move(task));
  } else {
    task();
  }
}

// A script value's integer value: numbers directly (a boolean is 1 or 0), texts
// from their leading decimal digits after white space and a sign (0 when none).
std::int64_t integerValueOf(const Value& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) {
    const double d = value.get<double>();
    // Infinity and NaN have no integer value, and converting them would be undefined.
    if (!std::isfinite(d)) return 0;
    // 9.2e18 lies just below 2^63, about 9.223e18, so what passes both checks fits the cast. 1e19
    // gives LLONG_MAX, and 12.9 is cut to 12.
    if (d >= 9.2e18) return LLONG_MAX;
    if (d <= -9.2e18) return LLONG_MIN;
    return static_cast<std::int64_t>(d);
  }
  if (value.is_string()) {
    errno = 0;
    // " -42px" gives -42 and "px" gives 0; digits beyond the 64-bit range stop at its nearest end.
    long long parsed = std::strtoll(value.get_ref<const std::string&>().c_str(), nullptr, 10);
    return parsed;
  }
  return 0;
}

// The text form of a script value: texts as they are, other values as JSON.
std::optional<std::string> textValue(const Value& value) {
  // Null has no text, which lets callers choose: setUserId passes the absence on, while logEvent
  // puts empty text in its place.
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  // Booleans become "1" or "0", not JSON's true and false.
  if (value.is_boolean()) return std::string(value.get<bool>() ? "1" : "0");
  return lumora::toJson(value).value_or("");
}

// Names must match exactly, upper case included. An unknown one gives nullopt, and
// setAnalyticsConsentMode skips that pair.
std::optional<fb::ConsentType> consentTypeFromString(const std::string& name) {
  static const std::map<std::string, fb::ConsentType> table = {
      {"ANALYTICS_STORAGE", fb::ConsentType::AnalyticsStorage},
      {"AD_STORAGE", fb::ConsentType::AdStorage},
      {"AD_PERSONALIZATION", fb::ConsentType::AdPersonalization},
      {"AD_USER_DATA", fb::ConsentType::AdUserData},
  };
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<fb::ConsentStatus> consentStatusFromString(const std::string& name) {
  if (name == "GRANTED") return fb::ConsentStatus::Granted;
  if (name == "DENIED") return fb::ConsentStatus::Denied;
  return std::nullopt;
}

// The trace registry's steps each hold this lock from lookup to change.
std::mutex& traceStepMutex() {
  // Without one lock over the whole step, two startTrace calls for the same name could both find
  // no entry and each start a trace, and incrementCounter could count on a trace that stopTrace is
  // ending.
  static std::mutex mutex;
  return mutex;
}

// The id last sent to script, kept for the whole process so that sendNewInstallationId can tell a
// real change from a repeat.
struct InstallationState {
  std::mutex mutex;
  std::optional<std::string> lastInstallationId;
};

InstallationState& installationState() {
  static InstallationState state;
  return state;
}

}  // namespace

void FirebasePlugin::startServices() {
  fb::Crashlytics::crashlytics()->installCrashHandler();
  // The preference "FirebaseFunctionsEmulator" (host:port) sends callable functions to
  // the emulator, unless FUNCTIONS_EMULATOR_HOST already does.
  const char* environment = std::getenv("FUNCTIONS_EMULATOR_HOST");
  auto delegate = commandDelegate();
  auto host = delegate ? lumoraSettingForKey(delegate->settings(), "FirebaseFunctionsEmulator") : std::nullopt;
  // The environment variable wins, but an empty one counts as unset. The preference must be a
  // non-empty text to take effect; with neither, the functions client isn't replaced here.
  if ((!environment || !*environment) && host && host->is_string() && !host->get<std::string>().empty()) {
    auto app = fb::FirebaseApp::defaultApp();
    // The emulator client takes a project name; without an app, or with an empty project id,
    // "demo-project" is used.
    const std::string project = app && !app->options().projectID.empty() ? app->options().projectID : "demo-project";
    fb::Functions::setFunctions(fb::HttpFunctions::emulator(host->get<std::string>(), project));
  }
}

void FirebasePlugin::sendCrash(const LMRInvokedUrlCommand&) {
  // abort ends the whole process, so the command gets no answer; the log line is written first
  // because nothing after the abort runs.
  lumora::logLine("*** Assertion failure in FirebasePlugin: NO");
  std::abort();
}

// ---- Analytics ----

void FirebasePlugin::setAnalyticsCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const bool enabled = lmr_boolValue(command.argumentAtIndex(0));
    // The library is told first. If it throws, the stored flag stays as it was, and on the queue
    // the command is answered with the error.
    fb::Analytics::analytics()->setAnalyticsCollectionEnabled(enabled);
    self.setPreferenceFlag(kAnalyticsCollection, enabled);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::isAnalyticsCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    self.sendPluginBoolResult(self.getPreferenceFlag(kAnalyticsCollection), command, command.callbackId());
  });
}

void FirebasePlugin::setAnalyticsConsentMode(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    std::map<fb::ConsentType, fb::ConsentStatus> consent;
    const Value mapping = command.argumentAtIndex(0);
    // Anything but an object leaves the map empty, which is still passed to setConsent and
    // answered with success.
    if (mapping.is_object()) {
      for (const auto& [typeName, statusName] : mapping.items()) {
        auto type = consentTypeFromString(typeName);
        auto status = statusName.is_string() ? consentStatusFromString(statusName.get<std::string>()) : std::nullopt;
        // Pairs with an unknown type or status are skipped without an error:
        // {"AD_STORAGE":"DENIED","OTHER":"GRANTED"} sets AdStorage alone.
        if (type && status) consent[*type] = *status;
      }
    }
    fb::Analytics::analytics()->setConsent(consent);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::logEvent(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    const Value parameters = command.argumentAtIndex(1);
    // Parameters count if they are an object; a list, text or number is replaced by null, and the
    // event is still logged under its name.
    fb::Analytics::analytics()->logEvent(name, parameters.is_object() ? parameters : Value(nullptr));
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::setScreenName(const LMRInvokedUrlCommand& command) {
  // This runs on the calling thread, so no queue turns an exception into an answer; the catch does
  // that here.
  try {
    const std::string screen = textValue(command.argumentAtIndex(0)).value_or("");
    fb::Analytics::analytics()->logEvent("screen_view", Value{{"screen_name", screen}});
    sendPluginSuccess(command);
  } catch (const std::exception& exception) {
    handlePluginExceptionWithContext(exception, command);
  }
}

void FirebasePlugin::setUserId(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    // A null id is passed on as nullopt, not as empty text, which keeps "no user" apart from an
    // empty name.
    fb::Analytics::analytics()->setUserID(textValue(command.argumentAtIndex(0)));
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::setUserProperty(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    // Script gives name then value, the library takes value then name. A null value goes through
    // as nullopt.
    fb::Analytics::analytics()->setUserProperty(textValue(command.argumentAtIndex(1)), name);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::initiateOnDeviceConversionMeasurement(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const Value details = command.argumentAtIndex(0);
    if (details.is_object()) {
      auto analytics = fb::Analytics::analytics();
      // The email address has priority: the phone number is looked at if the email is missing or
      // null. With neither, nothing is started and the command still succeeds.
      if (auto email = details.find("emailAddress"); email != details.end() && !email->is_null()) {
        analytics->initiateOnDeviceConversionMeasurementWithEmailAddress(textValue(*email).value_or(""));
      } else if (auto phone = details.find("phoneNumber"); phone != details.end() && !phone->is_null()) {
        analytics->initiateOnDeviceConversionMeasurementWithPhoneNumber(textValue(*phone).value_or(""));
      }
    }
    self.sendPluginSuccess(command);
  });
}

// ---- Crash reports ----

bool FirebasePlugin::isCrashlyticsEnabled() const { return getPreferenceFlag(kCrashlyticsCollection); }

void FirebasePlugin::setCrashlyticsCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const bool enabled = lmr_boolValue(command.argumentAtIndex(0));
    fb::Crashlytics::crashlytics()->setCrashlyticsCollectionEnabled(enabled);
    self.setPreferenceFlag(kCrashlyticsCollection, enabled);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::isCrashlyticsCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    self.sendPluginBoolResult(self.isCrashlyticsEnabled(), command, command.callbackId());
  });
}

void FirebasePlugin::didCrashOnPreviousExecution(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    // With collection off the question gets an error, not false, so script can't mistake the
    // answer for "no crash".
    if (!self.isCrashlyticsEnabled()) {
      self.sendPluginErrorWithMessage("Cannot query didCrashOnPreviousExecution - Crashlytics collection is disabled",
                                      command);
      return;
    }
    self.sendPluginBoolResult(fb::Crashlytics::crashlytics()->didCrashDuringPreviousExecution(), command,
                              command.callbackId());
  });
}

void FirebasePlugin::logError(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    if (!self.isCrashlyticsEnabled()) {
      self.sendPluginErrorWithMessage("Cannot log error - Crashlytics collection is disabled", command);
      return;
    }
    const Value message = command.argumentAtIndex(0);
    // Checked before conversion, because textValue would turn null into an absent text and then
    // into an empty one. An empty text itself is accepted.
    if (message.is_null()) {
      self.sendPluginErrorWithMessage("Cannot log error - error message is empty", command);
      return;
    }
    const std::string text = textValue(message).value_or("");
    const Value frames = command.argumentAtIndex(1);
    auto crashlytics = fb::Crashlytics::crashlytics();
    // A list of frames, even an empty one, records an exception with a stack trace; without a list
    // the text is recorded as a plain error with code 0.
    if (frames.is_array()) {
      fb::ExceptionModel model{"Uncaught Javascript exception", text, {}};
      for (const auto& frame : frames) {
        if (!frame.is_object()) continue;
        model.stackTrace.push_back({textValue(frame.value("functionName", Value(nullptr))).value_or(""),
                                    textValue(frame.value("fileName", Value(nullptr))).value_or(""),
                                    integerValueOf(frame.value("lineNumber", Value(0)))});
      }
      crashlytics->recordExceptionModel(model);
    } else {
      crashlytics->recordError(text, 0, Value::object());
    }
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::logMessage(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    if (!self.isCrashlyticsEnabled()) {
      self.sendPluginErrorWithMessage("Cannot log message - Crashlytics collection is disabled", command);
      return;
    }
    // A null message is logged as empty text, unlike in logError, where null is refused.
    fb::Crashlytics::crashlytics()->log(textValue(command.argumentAtIndex(0, Value(""))).value_or(""));
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::setCrashlyticsCustomKey(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    if (!self.isCrashlyticsEnabled()) {
      self.sendPluginErrorWithMessage("Cannot set custom key/valuee - Crashlytics collection is disabled", command);
      return;
    }
    const std::string key = textValue(command.argumentAtIndex(0, Value(""))).value_or("");
    // The value is passed on in its own type, while the key is turned into text.
    fb::Crashlytics::crashlytics()->setCustomValue(command.argumentAtIndex(1, Value("")), key);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::setCrashlyticsUserId(const LMRInvokedUrlCommand& command) {
  // Runs on the calling thread, without the queue. A null id becomes empty text here, where
  // setUserId passes nullopt to analytics.
  if (!isCrashlyticsEnabled()) {
    sendPluginErrorWithMessage("Cannot set user ID - Crashlytics collection is disabled", command);
    return;
  }
  fb::Crashlytics::crashlytics()->setUserID(textValue(command.argumentAtIndex(0)).value_or(""));
  sendPluginSuccess(command);
}

// ---- Performance traces ----

void FirebasePlugin::setPerformanceCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const bool enabled = lmr_boolValue(command.argumentAtIndex(0));
    fb::Performance::performance()->setDataCollectionEnabled(enabled);
    self.setPreferenceFlag(kPerformanceCollection, enabled);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::isPerformanceCollectionEnabled(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    self.sendPluginBoolResult(self.getPreferenceFlag(kPerformanceCollection), command, command.callbackId());
  });
}

void FirebasePlugin::startTrace(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    {
      std::lock_guard lock(traceStepMutex());
      // Starting a name that is already running leaves its trace alone and still succeeds, so a
      // trace started twice is ended by one stopTrace.
      if (!traceRegistry().contains(name)) {
        if (auto trace = fb::Performance::performance()->startTraceWithName(name)) {
          // registeredTrace looks for exactly std::shared_ptr<fb::Trace> in the std::any; storing
          // another pointer type would make the trace impossible to find.
          traceRegistry().set(name, std::any(trace));
        }
      }
    }
    self.sendPluginSuccess(command);
  });
}

namespace {

std::shared_ptr<fb::Trace> registeredTrace(const std::string& name) {
  // The caller must hold traceStepMutex, so that the trace isn't stopped between this lookup and
  // its use.
  auto entry = FirebasePlugin::traceRegistry().get(name);
  if (!entry) return nullptr;
  // The pointer form of any_cast gives null for an entry of another type instead of throwing.
  auto trace = std::any_cast<std::shared_ptr<fb::Trace>>(&*entry);
  return trace ? *trace : nullptr;
}

}  // namespace

void FirebasePlugin::incrementCounter(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    const std::string counter = textValue(command.argumentAtIndex(1)).value_or("");
    // Carries the outcome out of the locked block, so the answer is sent after the lock is
    // released.
    bool found = false;
    {
      std::lock_guard lock(traceStepMutex());
      if (auto trace = registeredTrace(name)) {
        trace->incrementMetric(counter, 1);
        found = true;
      }
    }
    if (found) {
      self.sendPluginSuccess(command);
    } else {
      self.sendPluginErrorWithMessage("Trace not found", command);
    }
  });
}

void FirebasePlugin::stopTrace(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    bool found = false;
    {
      std::lock_guard lock(traceStepMutex());
      if (auto trace = registeredTrace(name)) {
        // Stop and removal happen under one lock. The name is then free for a new startTrace, and
        // a second stopTrace answers "Trace not found".
        trace->stop();
        traceRegistry().remove(name);
        found = true;
      }
    }
    if (found) {
      self.sendPluginSuccess(command);
    } else {
      self.sendPluginErrorWithMessage("Trace not found", command);
    }
  });
}

// ---- Remote configuration ----

void FirebasePlugin::setConfigSettings(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    // A null argument keeps the default of a fresh RemoteConfigSettings, not the value set by an
    // earlier call.
    fb::RemoteConfigSettings settings;
    if (Value timeout = command.argumentAtIndex(0); !timeout.is_null()) {
      // Whole numbers are taken: 2.9 is cut to 2, and the text "30" is read as 30.
      settings.fetchTimeout = static_cast<double>(integerValueOf(timeout));
    }
    if (Value interval = command.argumentAtIndex(1); !interval.is_null()) {
      settings.minimumFetchInterval = static_cast<double>(integerValueOf(interval));
    }
    fb::RemoteConfig::remoteConfig()->setConfigSettings(settings);
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::setDefaults(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    Value defaults = command.argumentAtIndex(0);
    // Anything but an object is passed on as an empty set of defaults, and the command still
    // succeeds.
    fb::RemoteConfig::remoteConfig()->setDefaults(defaults.is_object() ? defaults : Value::object());
    self.sendPluginSuccess(command);
  });
}

void FirebasePlugin::fetch(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    std::optional<double> expiration;
    // No argument at all leaves the expiration to the library; a null that is present counts as
    // given and reads as 0.
    if (!command.arguments().empty()) expiration = static_cast<double>(integerValueOf(command.argumentAtIndex(0)));
    fb::RemoteConfig::remoteConfig()->fetch(
        expiration, [&self, command](fb::RemoteConfigFetchStatus status, std::optional<std::string> error) {
          // Three outcomes: an error text is passed on, success is answered plainly, and a status
          // other than success without an error text gives a general error.
          if (error) {
            self.sendPluginErrorWithError(*error, command);
          } else if (status == fb::RemoteConfigFetchStatus::Success) {
            self.sendPluginSuccess(command);
          } else {
            self.sendPluginError(command);
          }
        });
  });
}

void FirebasePlugin::activateFetched(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    // The library's own flag is ignored: without an error the result passed on is true, whatever
    // that flag says.
    fb::RemoteConfig::remoteConfig()->activate([&self, command](bool, std::optional<std::string> error) {
      self.handleBoolResultWithPotentialError(error, command, true);
    });
  });
}

void FirebasePlugin::fetchAndActivate(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    fb::RemoteConfig::remoteConfig()->fetchAndActivate(
        [&self, command](fb::RemoteConfigFetchAndActivateStatus status, std::optional<std::string> error) {
          // Data fetched just now and data fetched earlier both count as success; another status
          // is passed on as false.
          const bool success = status == fb::RemoteConfigFetchAndActivateStatus::SuccessFetchedFromRemote ||
                               status == fb::RemoteConfigFetchAndActivateStatus::SuccessUsingPreFetchedData;
          self.handleBoolResultWithPotentialError(error, command, success);
        });
  });
}

void FirebasePlugin::resetRemoteConfig(const LMRInvokedUrlCommand& command) {
  // No configuration is touched here; script has to handle the error on this platform.
  sendPluginErrorWithMessage("resetRemoteConfig is not currently available on iOS", command);
}

void FirebasePlugin::getAll(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    auto config = fb::RemoteConfig::remoteConfig();
    // The first source with keys decides the list, in the order default, remote, static; sources
    // aren't merged. A key known just to the remote source is therefore missing while defaults
    // exist.
    auto keys = config->allKeysFromSource(fb::RemoteConfigSource::Default);
    if (keys.empty()) keys = config->allKeysFromSource(fb::RemoteConfigSource::Remote);
    if (keys.empty()) keys = config->allKeysFromSource(fb::RemoteConfigSource::Static);
    Value all = Value::object();
    // The source picks the keys, not the values: configValueForKey looks them up by key alone, and
    // they go out as text.
    for (const auto& key : keys) all[key] = config->configValueForKey(key).stringValue;
    self.sendPluginDictionaryResult(all, command, command.callbackId());
  });
}

void FirebasePlugin::getValue(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string key = textValue(command.argumentAtIndex(0)).value_or("");
    // The value goes out as text whatever its kind, so script converts numbers and booleans
    // itself.
    self.sendPluginStringResult(fb::RemoteConfig::remoteConfig()->configValueForKey(key).stringValue, command,
                                command.callbackId());
  });
}

void FirebasePlugin::getInfo(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    try {
      auto config = fb::RemoteConfig::remoteConfig();
      const auto settings = config->configSettings();
      const auto fetchTime = config->lastFetchTime();
      // Both settings are cut to whole numbers, the status goes out as its enum number, and the
      // fetch time is null when the library reports none.
      Value info = {{"configSettings",
                     {{"minimumFetchInterval", static_cast<std::int64_t>(settings.minimumFetchInterval)},
                      {"fetchTimeout", static_cast<std::int64_t>(settings.fetchTimeout)}}},
                    {"fetchTimeMillis", fetchTime ? Value(*fetchTime) : Value(nullptr)},
                    {"lastFetchStatus", static_cast<int>(config->lastFetchStatus())}};
      self.sendPluginDictionaryResult(info, command, command.callbackId());
    } catch (const std::exception& exception) {
      self.handlePluginExceptionWithContext(exception, command);
    }
  });
}

// ---- Callable functions ----

void FirebasePlugin::functionsHttpsCallable(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    const std::string name = textValue(command.argumentAtIndex(0)).value_or("");
    // The call can outlast the plugin, so the answer holds a weak pointer; if the plugin is gone
    // by then, the result is dropped.
    std::weak_ptr<LMRPlugin> weak = self.weak_from_this();
    fb::Functions::functions()->call(name, command.argumentAtIndex(1), [weak, command](fb::FunctionsResult result) {
      auto plugin = std::static_pointer_cast<FirebasePlugin>(weak.lock());
      if (!plugin) return;
      if (result.error) {
        plugin->sendPluginErrorWithError(result.error->description(), command);
      } else {
        plugin->sendPluginDictionaryResult(result.data, command, command.callbackId());
      }
    });
  });
}

// ---- Installations ----

void FirebasePlugin::getInstallationId(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    fb::Installations::installations()->installationID(
        [&self, command](std::optional<std::string> id, std::optional<std::string> error) {
          self.handleStringResultWithPotentialError(error, command, id.value_or(""));
        });
  });
}

void FirebasePlugin::getInstallationToken(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    // The true asks for a forced refresh, so the library is told to get a new token even if it
    // holds a usable one.
    fb::Installations::installations()->authTokenForcingRefresh(
        true, [&self, command](std::optional<fb::InstallationsAuthToken> token, std::optional<std::string> error) {
          // A missing token without an error is treated as a failure too, so token is set whenever
          // it is read below.
          if (error || !token) {
            self.sendPluginErrorWithError(error.value_or("No installation token"), command);
          } else {
            self.sendPluginStringResult(token->authToken, command, command.callbackId());
          }
        });
  });
}

void FirebasePlugin::deleteInstallationId(const LMRInvokedUrlCommand& command) {
  withPluginInBackground(*this, command, [command](FirebasePlugin& self) {
    fb::Installations::installations()->deleteInstallation(
        [&self, command](std::optional<std::string> error) { self.handleEmptyResultWithPotentialError(error, command); });
  });
}

std::optional<std::string> FirebasePlugin::lastInstallationId() {
  // Returns a copy taken under the lock; nullopt until sendNewInstallationId has stored an id.
  // getInstallationId doesn't change it.
  std::lock_guard lock(installationState().mutex);
  return installationState().lastInstallationId;
}

void FirebasePlugin::sendNewInstallationId() {
  // Run by the observer that setActionableNotifications installs. No command waits for an answer,
  // so errors go to the handler without context.
  withPluginInBackground(*this, [](FirebasePlugin& self) {
    fb::Installations::installations()->installationID(
        [&self](std::optional<std::string> id, std::optional<std::string> error) {
          if (error || !id) {
            self.handlePluginErrorWithoutContext(error.value_or("No installation id"));
            return;
          }
          {
            std::lock_guard lock(installationState().mutex);
            // Compare and store share one lock, so two notifications in a row with the same id
            // lead to one script call. The first id differs from the empty state and is sent.
            if (installationState().lastInstallationId == *id) return;
            installationState().lastInstallationId = *id;
          }
          // The id goes into a single-quoted script string: escaped like any outside text,
          // quotes included, though an id in the service's form holds none.
          std::string escaped;
          for (char c : escapeJavascriptString(*id)) {
            // A quote left bare would end the script string early, so a'b is written as a\'b.
            if (c == '\'') escaped += '\\';
            escaped += c;
          }
          self.executeGlobalJavascript(fmt::format("FirebasePlugin._onInstallationIdChangeCallback('{}')", escaped));
        });
  });
}

void FirebasePlugin::resetServicesForTesting() {
  // After this, the next id is sent even if it equals the last one.
  std::lock_guard lock(installationState().mutex);
  installationState().lastInstallationId.reset();
}
