// The Firebase core client: the options of a Firebase project, read from
// "GoogleService-Info.plist", and the default app configured once per process.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

struct FirebaseOptions {
  std::string apiKey;       // "API_KEY"
  std::string projectID;    // "PROJECT_ID"
  std::string gcmSenderID;  // "GCM_SENDER_ID"
  std::string googleAppID;  // "GOOGLE_APP_ID"
  std::string bundleID;     // "BUNDLE_ID"
  std::string clientID;     // "CLIENT_ID"
  std::string databaseURL;  // "DATABASE_URL"
  std::string storageBucket;  // "STORAGE_BUCKET"
  // The whole file as read, collection flags included.
  Value dictionary = Value::object();

  // The options of a property list file; nothing when it cannot be read or is
  // not a dictionary (logged).
  static std::optional<FirebaseOptions> fromFile(const std::string& path);
  static FirebaseOptions fromDictionary(const Value& dictionary);
};

class FirebaseApp {
 public:
  // The default app, or nullptr before configure().
  static std::shared_ptr<FirebaseApp> defaultApp();
  // Configures the default app with `options` (empty options: the default set-up).
  // A second call leaves the first app in place and logs it; returns the default app.
  static std::shared_ptr<FirebaseApp> configure(const FirebaseOptions& options = {});
  // Forgets the default app (tests).
  static void resetForTesting();

  explicit FirebaseApp(FirebaseOptions options) : options_(std::move(options)) {}
  const FirebaseOptions& options() const { return options_; }

 private:
  FirebaseOptions options_;
};

}  // namespace lumora::firebase
