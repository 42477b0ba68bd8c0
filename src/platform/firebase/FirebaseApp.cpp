/*
 * Turns a property list into FirebaseOptions and holds the one default app built from them. The
 * app lives in a static slot that configure fills, defaultApp reads and resetForTesting empties,
 * each under the same mutex.
 */
#include "platform/firebase/FirebaseApp.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace lumora::firebase {
namespace {

std::mutex& appMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference so that callers can replace the pointer; they must hold appMutex() while
// using it.
std::shared_ptr<FirebaseApp>& appSlot() {
  static std::shared_ptr<FirebaseApp> app;
  return app;
}

}  // namespace

FirebaseOptions FirebaseOptions::fromDictionary(const Value& dictionary) {
  FirebaseOptions options;
  if (!dictionary.is_object()) return options;
  options.dictionary = dictionary;
  options.apiKey = stringOr(dictionary, "API_KEY");
  options.projectID = stringOr(dictionary, "PROJECT_ID");
  options.gcmSenderID = stringOr(dictionary, "GCM_SENDER_ID");
  options.googleAppID = stringOr(dictionary, "GOOGLE_APP_ID");
  options.bundleID = stringOr(dictionary, "BUNDLE_ID");
  options.clientID = stringOr(dictionary, "CLIENT_ID");
  options.databaseURL = stringOr(dictionary, "DATABASE_URL");
  options.storageBucket = stringOr(dictionary, "STORAGE_BUCKET");
  return options;
}

std::optional<FirebaseOptions> FirebaseOptions::fromFile(const std::string& path) {
  auto dictionary = readPropertyListFile(path);
  if (!dictionary || !dictionary->is_object()) {
    logf("Firebase: cannot read the options in {}", path);
    return std::nullopt;
  }
  return fromDictionary(*dictionary);
}

std::shared_ptr<FirebaseApp> FirebaseApp::defaultApp() {
  std::lock_guard lock(appMutex());
  return appSlot();
}

std::shared_ptr<FirebaseApp> FirebaseApp::configure(const FirebaseOptions& options) {
  std::lock_guard lock(appMutex());
  // The first configuration wins, and the options of a later call are ignored.
  if (appSlot()) {
    logLine("Firebase: the default app has already been configured");
    return appSlot();
  }
  appSlot() = std::make_shared<FirebaseApp>(options);
  return appSlot();
}

void FirebaseApp::resetForTesting() {
  std::lock_guard lock(appMutex());
  // Drops only the slot's reference: code still holding the app keeps a valid object, while the
  // next configure builds a new one.
  appSlot().reset();
}

}  // namespace lumora::firebase
