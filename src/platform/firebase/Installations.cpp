/*
 * Keeps an installation id, a random HMAC key and a self-signed JWT together in one JSON state
 * file. The constructor restores what the file holds; after that the id and key are made as a pair
 * on first need, and a token is signed when none is stored, when it nears its expiry or when the
 * caller forces it. Deleting an installation swaps in a new id and key at once, so the client is
 * not left without an id. Methods ending in Locked expect the caller to hold mutex_.
 */
#include "platform/firebase/Installations.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/firebase/FirebaseApp.h"
#include "platform/firebase/FirebaseFiles.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SharedSlot.h"

namespace lumora::firebase {

namespace {

// Goes back to the standard alphabet and pads to a multiple of four: the 43 characters that carry
// a 32-byte key get one '='.
std::optional<std::string> base64UrlDecode(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
  }
  while (text.size() % 4) text += '=';
  auto bytes = base64Decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::shared_ptr<Installations> Installations::installations() {
  // The lock spans both the test and the creation, so two first callers cannot build two clients
  // over the same state file.
  std::lock_guard lock(SharedSlot<Installations>::mutex());
  auto& slot = SharedSlot<Installations>::instance();
  if (!slot) {
    const std::string folder = firebaseFolder();
    auto app = FirebaseApp::defaultApp();
    // The app id is copied here once; a default app configured later does not change the claims of
    // a client that already exists.
    slot = std::make_shared<LocalInstallations>(folder.empty() ? std::string() : folder + "/installations.json",
                                                app ? app->options().googleAppID : std::string());
  }
  return slot;
}

void Installations::setInstallations(std::shared_ptr<Installations> installations) {
  std::lock_guard lock(SharedSlot<Installations>::mutex());
  // Setting null makes the next installations() call build the default client again. Callers that
  // still hold the previous client keep it alive.
  SharedSlot<Installations>::instance() = std::move(installations);
}

LocalInstallations::LocalInstallations(std::string stateFile, std::string appId)
    : stateFile_(std::move(stateFile)), appId_(std::move(appId)) {
  load();
}

std::string LocalInstallations::stateFileIn(const std::string& containerRoot) {
  return firebaseFolderIn(containerRoot) + "/installations.json";
}

std::string LocalInstallations::makeFID() {
  Bytes bytes = randomBytes(17);
  // Keeps the low four random bits under the fixed prefix: 0xA5 becomes 0x75, whose top six bits
  // 011101 are 29, the letter 'd'.
  bytes[0] = static_cast<std::uint8_t>(0x70 | (bytes[0] & 0x0F));
  // 17 bytes are 136 bits, which need 23 characters; cutting to 22 keeps 132 bits and drops the
  // last four.
  return base64UrlEncode(bytes.data(), bytes.size()).substr(0, 22);
}

bool LocalInstallations::isValidFID(const std::string& fid) {
  // This test also guards the read of fid[0] below against an empty string.
  if (fid.size() != 22) return false;
  for (char c : fid) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  // The first character carries the 0111 prefix: c, d, e or f.
  return fid[0] >= 'c' && fid[0] <= 'f';
}

// Runs only from the constructor, before the object can be shared, so it takes no lock. Without a
// valid id the rest of the file is ignored.
void LocalInstallations::load() {
  auto state = readJsonState(stateFile_, "installations");
  if (!state) return;
  std::string fid = stringOr(*state, "fid");
  if (!isValidFID(fid)) return;
  fid_ = fid;
  if (auto key = base64UrlDecode(stringOr(*state, "key")); key && key->size() >= 32) key_ = *key;
  std::string token = stringOr(*state, "token");
  auto expires = state->find("expires");
  // A stored token is restored only along with a key, because verifiedClaims() refuses every token
  // while key_ is empty.
  if (!key_.empty() && !token.empty() && expires != state->end() && expires->is_number_integer()) {
    token_ = InstallationsAuthToken{token, expires->get<std::int64_t>()};
  }
}

bool LocalInstallations::saveLocked() {
  Value state = Value::object();
  // Parts that are not set are left out, and load() then treats them as missing.
  if (fid_) state["fid"] = *fid_;
  if (!key_.empty()) state["key"] = base64UrlEncode(key_);
  if (token_) {
    state["token"] = token_->authToken;
    state["expires"] = token_->expirationMillis;
  }
  return writeJsonState(stateFile_, state, "installations");
}

bool LocalInstallations::ensureFIDLocked() {
  if (fid_) return false;
  fid_ = makeFID();
  // An earlier token names another id and was signed with another key, so it must not outlive
  // them.
  token_.reset();
  Bytes key = randomBytes(32);
  key_.assign(key.begin(), key.end());
  saveLocked();
  return true;
}

std::string LocalInstallations::signLocked(const Value& claims) const {
  const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string body = base64UrlEncode(toJson(claims).value_or("{}"));
  const std::string signingInput = header + "." + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &macLength);
  return signingInput + "." + base64UrlEncode(mac, macLength);
}

// Checks the signature but not "exp": an expired token still yields its claims, and a caller that
// cares about age must compare the time itself.
std::optional<Value> LocalInstallations::verifiedClaims(const std::string& token) const {
  auto first = token.find('.');
  auto second = token.rfind('.');
  if (first == std::string::npos || second == first) return std::nullopt;
  std::string signature;
  {
    std::lock_guard lock(mutex_);
    if (key_.empty()) return std::nullopt;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // The offset of the last dot is also the length of the signed text: in "aa.bb.cc" it is 5, and
    // the MAC covers "aa.bb".
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(token.data()), second, mac, &macLength);
    signature = base64UrlEncode(mac, macLength);
  }
  const std::string given = token.substr(second + 1);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, but it needs equal lengths, so
  // the sizes are compared first.
  if (given.size() != signature.size() || CRYPTO_memcmp(given.data(), signature.data(), given.size()) != 0) {
    return std::nullopt;
  }
  auto body = base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!body) return std::nullopt;
  return parseJson(*body, false);
}

void LocalInstallations::announce() {
  NotificationCenter::defaultCenter().post(kInstallationIDDidChangeNotification);
}

void LocalInstallations::installationID(IDCompletion completion) {
  std::string fid;
  bool made = false;
  {
    std::lock_guard lock(mutex_);
    made = ensureFIDLocked();
    fid = *fid_;
  }
  // From here on the lock is released. mutex_ is not recursive, so a completion that asked this
  // client for a token would deadlock inside the block above.
  if (made) announce();
  if (completion) completion(fid, std::nullopt);
}

void LocalInstallations::authTokenForcingRefresh(bool forceRefresh, TokenCompletion completion) {
  InstallationsAuthToken token;
  bool made = false;
  {
    std::lock_guard lock(mutex_);
    made = ensureFIDLocked();
    const std::int64_t now = nowMillis();
    // The bound is inclusive: a token with exactly 3,600,000 ms left is replaced, one with
    // 3,600,001 ms left is reused.
    if (forceRefresh || !token_ || token_->expirationMillis - kRefreshMarginMillis <= now) {
      const std::int64_t expires = now + kTokenLifetimeMillis;
      const Bytes nonce = randomBytes(12);
      // JWT times are in seconds while the stored expiry is in milliseconds. The random "jti"
      // keeps two tokens forced within the same second distinct.
      Value claims = {{"fid", *fid_}, {"exp", expires / 1000}, {"iat", now / 1000},
                      {"jti", base64UrlEncode(nonce.data(), nonce.size())}};
      if (!appId_.empty()) claims["appId"] = appId_;
      token_ = InstallationsAuthToken{signLocked(claims), expires};
      saveLocked();
    }
    token = *token_;
  }
  if (made) announce();
  if (completion) completion(token, std::nullopt);
}

void LocalInstallations::deleteInstallation(ErrorCompletion completion) {
  {
    std::lock_guard lock(mutex_);
    // With fid_ empty, ensureFIDLocked() below makes a new id and key, and its save overwrites the
    // old state. Tokens signed with the old key no longer pass verifiedClaims().
    fid_.reset();
    token_.reset();
    key_.clear();
    ensureFIDLocked();
  }
  announce();
  if (completion) completion(std::nullopt);
}

}  // namespace lumora::firebase
