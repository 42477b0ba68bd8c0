// The installations client: this app installation's id (FID) and the short-lived
// auth token that proves it, and the notification posted when the id changes.
//
// Installations::installations() is the shared client; the default is
// LocalInstallations, which works offline and keeps its state in the app container.
// Completions run on the calling thread before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace lumora::firebase {

// Posted on the default notification centre (no object) when this installation's
// id changes: when the first id is made and after a deletion.
inline constexpr const char* kInstallationIDDidChangeNotification = "FirebaseInstallationIDDidChangeNotification";

struct InstallationsAuthToken {
  std::string authToken;         // a JWT
  std::int64_t expirationMillis;  // when it stops being valid, ms since 1970
};

class Installations {
 public:
  using IDCompletion = std::function<void(std::optional<std::string> id, std::optional<std::string> error)>;
  using TokenCompletion =
      std::function<void(std::optional<InstallationsAuthToken> token, std::optional<std::string> error)>;
  using ErrorCompletion = std::function<void(std::optional<std::string> error)>;

  virtual ~Installations() = default;

  static std::shared_ptr<Installations> installations();
  static void setInstallations(std::shared_ptr<Installations> installations);

  virtual void installationID(IDCompletion completion) = 0;
  // A valid token: the stored one unless `forceRefresh` or it has (nearly) expired.
  virtual void authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion) = 0;
  // Forgets the installation; the next one has a new id (announced).
  virtual void deleteInstallation(ErrorCompletion completion) = 0;
};

// The offline client. State, one JSON file (mode 0600):
//   {"fid": F, "token": JWT, "expires": ms, "key": base64url signing key}
class LocalInstallations : public Installations {
 public:
  static constexpr std::int64_t kTokenLifetimeMillis = 7 * 24 * 3600 * 1000LL;
  // A token this close to its expiry is refreshed before it is handed out.
  static constexpr std::int64_t kRefreshMarginMillis = 3600 * 1000LL;

  // `stateFile`: where the state is kept; empty keeps it in memory only.
  // `appId`: the app id put in the token's claims.
  explicit LocalInstallations(std::string stateFile, std::string appId = {});
  static std::string stateFileIn(const std::string& containerRoot);

  void installationID(IDCompletion completion) override;
  void authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion) override;
  void deleteInstallation(ErrorCompletion completion) override;

  // A new id in the service's form: 17 random bytes whose first four bits are
  // 0111, base64url without padding (22 characters, starting with c, d, e or f).
  static std::string makeFID();
  static bool isValidFID(const std::string& fid);
  // The claims of a token this client made, if its signature holds.
  std::optional<Value> verifiedClaims(const std::string& token) const;

 private:
  void load();
  bool saveLocked();
  // Makes the id when there is none; true when it did.
  bool ensureFIDLocked();
  std::string signLocked(const Value& claims) const;
  void announce();

  std::string stateFile_;
  std::string appId_;
  mutable std::mutex mutex_;
  std::optional<std::string> fid_;
  std::optional<InstallationsAuthToken> token_;
  std::string key_;  // raw signing key bytes
};

}  // namespace lumora::firebase
