// The signed-in user and its listeners, and the state kept in the app container: the
// user's record and its refresh token, sealed under a key of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <openssl/evp.h>

#include "platform/firebase/AuthClientInternal.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SecureRandom.h"

namespace lumora::firebase {

using namespace authclient;

namespace {

// ---- The refresh token at rest: sealed with AES-256-GCM under a key of its own ----

std::optional<std::string> readSmallFile(const std::string& path) {
  // Nullopt means the file could not be opened. An empty file gives an empty string instead, so
  // callers have to check the content themselves, as stateKey does with the size.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Replaces a file in one step: the bytes go to path + ".new" and rename puts them in place, so a
// reader finds either the old content or the new. An error from create_directories is ignored
// because the open below then fails and reports it.
bool writePrivateFile(const std::string& path, const std::string& bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  const std::string temporary = path + ".new";
  // The mode given here counts only when the file is created, and the umask can take bits from it.
  // The fchmod that follows sets 0600 on a temporary file left from an earlier run as well.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  // Written whole and renamed into place (no fsync: this runs on the main thread, and a
  // lost write only signs the user out).
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  // Both names lie in the same folder, so the rename stays on one file system. On failure the
  // temporary file is removed and what was at path stays as it was.
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The key is 32 raw bytes, the size AES-256 takes, and a file of any other size counts as no key.
// With create false nothing is written: restore asks that way, since a new key could not open an
// old token. A new key is returned only once it is on disk, so nothing is sealed under a key that
// was not kept.
std::optional<std::string> stateKey(const std::string& path, bool create) {
  if (auto key = readSmallFile(path); key && key->size() == 32) return key;
  if (!create) return std::nullopt;
  auto random = secureRandomBytes(32);
  if (!random) return std::nullopt;
  std::string key(random->begin(), random->end());
  if (!writePrivateFile(path, key)) return std::nullopt;
  return key;
}

// Gives base64 of the 12-byte IV, the cipher text and the 16-byte tag, in the order unseal cuts
// them apart. GCM adds no padding, so a token of 100 bytes becomes 12 + 100 + 16 = 128 bytes
// before base64. The key must hold 32 bytes: OpenSSL reads that many without being told a length.
std::optional<std::string> seal(const std::string& key, const std::string& plain) {
  // Each call needs a fresh IV. GCM loses its protection when one IV is used twice under the same
  // key, and the same key seals every later token.
  auto iv = secureRandomBytes(12);
  if (!iv) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(iv->begin(), iv->end());
  std::string cipher(plain.size() + 16, '\0');
  int length = 0, final = 0;
  unsigned char tag[16];
  bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               iv->data()) == 1 &&
            EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                              reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + length, &final) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  // The buffer had 16 bytes to spare; this cuts it to what was written, so the tag follows the
  // cipher text directly.
  cipher.resize(static_cast<std::size_t>(length + final));
  out += cipher;
  out.append(reinterpret_cast<const char*>(tag), 16);
  return base64Encode(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
}

// The reverse of seal; nullopt covers bad base64, short input, a different key and altered bytes
// alike.
std::optional<std::string> unseal(const std::string& key, const std::string& sealed) {
  auto bytes = base64Decode(sealed);
  // 28 is the IV plus the tag. Anything shorter would make the lengths below wrap around, while
  // exactly 28 bytes is a sealed empty string.
  if (!bytes || bytes->size() < 28) return std::nullopt;
  const std::string data(bytes->begin(), bytes->end());
  const std::string iv = data.substr(0, 12), tag = data.substr(data.size() - 16),
                    cipher = data.substr(12, data.size() - 28);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string plain(cipher.size() + 16, '\0');
  int length = 0, final = 0;
  // The tag has to be set before EVP_DecryptFinal_ex, which is the call that checks it. Until that
  // succeeds the decrypted bytes are unproven, so plain is returned only when the whole chain
  // held.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                              reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &final) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  plain.resize(static_cast<std::size_t>(length + final));
  return plain;
}

// The key names are shared with infoFromJson; a name changed in one place only would lose that
// field on the next start.
Value infoToJson(const UserInfo& i) {
  return {{"providerId", i.providerId}, {"uid", i.uid},       {"displayName", i.displayName},
          {"email", i.email},           {"phoneNumber", i.phoneNumber}, {"photoURL", i.photoURL}};
}
// The values are matched by position, so their order has to follow the fields of UserInfo.
UserInfo infoFromJson(const Value& v) {
  return {textOf(v, "providerId"), textOf(v, "uid"), textOf(v, "displayName"),
          textOf(v, "email"),      textOf(v, "phoneNumber"), textOf(v, "photoURL")};
}

}  // namespace

std::shared_ptr<User> AuthClient::currentUser() const { return currentFirebaseUser(); }

// Hands out a shared pointer copied under the lock, so the caller's user stays alive even if
// another thread signs out meanwhile.
std::shared_ptr<FirebaseUser> AuthClient::currentFirebaseUser() const {
  std::lock_guard lock(mutex_);
  return user_;
}

// The lock ends before persist and notify because both take mutex_ themselves. The user is saved
// before listeners hear of the change. ID token listeners are called in any case, state listeners
// only when notifyState is set.
void AuthClient::setCurrentUser(std::shared_ptr<FirebaseUser> user, bool notifyState) {
  {
    std::lock_guard lock(mutex_);
    user_ = std::move(user);
  }
  persist();
  notify(notifyState, true);
}

Auth::ListenerHandle AuthClient::addStateDidChangeListener(Listener listener) {
  return addListener(std::move(listener), true);
}

Auth::ListenerHandle AuthClient::addIDTokenDidChangeListener(Listener listener) {
  return addListener(std::move(listener), false);
}

// Registers the listener and calls it once, soon, with the current user.
Auth::ListenerHandle AuthClient::addListener(Listener listener, bool stateListener) {
  // Held by shared pointer so that notify can call the listener outside the lock and the queued
  // first call can watch it without keeping it alive.
  auto shared = std::make_shared<Listener>(std::move(listener));
  ListenerHandle handle;
  {
    std::lock_guard lock(mutex_);
    handle = nextHandle_++;
    listeners_.push_back({handle, stateListener, shared});
  }
  std::weak_ptr<AuthClient> weak = weak_from_this();
  std::weak_ptr<Listener> weakListener = shared;
  // If the client is gone or the listener was removed before this runs, the first call is dropped.
  // The user is read when it runs, so a sign-in that happened in between is what the listener
  // sees.
  dispatch::mainAsync([weak, weakListener] {
    auto self = weak.lock();
    auto l = weakListener.lock();
    if (self && l && *l) (*l)(*self, self->currentFirebaseUser());
  });
  return handle;
}

// An unknown handle removes nothing. A notify that has already copied its listeners still calls
// the removed one.
void AuthClient::removeListener(ListenerHandle handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [handle](const Entry& e) { return e.handle == handle; });
}

// Listeners and user are copied under the lock and called after it, on the caller's thread. A
// listener may therefore add or remove listeners or sign out without blocking on mutex_, and all
// of one round get the same user.
void AuthClient::notify(bool state, bool token) {
  std::vector<std::shared_ptr<Listener>> chosen;
  std::shared_ptr<FirebaseUser> user;
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : listeners_) {
      // An entry is of one kind, so notify(true, true) still calls it just once, and notify(false,
      // true) skips the state listeners.
      if ((e.state && state) || (!e.state && token)) chosen.push_back(e.listener);
    }
    user = user_;
  }
  for (const auto& l : chosen) {
    if (*l) (*l)(*this, user);
  }
}

void AuthClient::notifyTokenChanged() {
  persist();
  notify(false, true);
}

Expected<void> AuthClient::signOut() {
  bool had;
  {
    std::lock_guard lock(mutex_);
    // Read under the same lock as the reset, so of two calls at once only one finds a user and
    // notifies.
    had = user_ != nullptr;
    user_.reset();
  }
  persist();
  if (had) notify(true, true);
  return {};
}

// ---- Persistence ----

void AuthClient::persist() const {
  // An empty folder turns persistence off, here and in restore.
  if (stateFolder_.empty()) return;
  const std::string path = stateFolder_ + "/auth-user.json";
  auto user = currentFirebaseUser();
  // Signed out: only the user's record goes. The key file stays and seals the next user's token.
  if (!user) {
    ::unlink(path.c_str());
    return;
  }
  auto key = stateKey(stateFolder_ + "/auth-state.key", true);
  // Held until the record is written, so profile and tokens in the file belong together.
  std::lock_guard lock(user->mutex_);
  const auto& p = user->profile_;
  Value providers = Value::array();
  for (const auto& i : p.providerData) providers.push_back(infoToJson(i));
  Value factors = Value::array();
  for (const auto& f : p.enrolledFactors) {
    factors.push_back({{"mfaEnrollmentId", f.uid}, {"displayName", f.displayName}, {"phoneInfo", f.phoneNumber}});
  }
  auto sealed = key ? seal(*key, user->refreshToken_) : std::nullopt;
  // Without a key or a sealed text the method stops before any write, so the refresh token is not
  // stored in the clear.
  if (!sealed) {
    logf("Firebase Auth: the signed-in user cannot be kept (no key for its refresh token)");
    return;
  }
  Value state = {{"uid", p.uid},
                 {"email", p.email},
                 {"displayName", p.displayName},
                 {"photoURL", p.photoURL},
                 {"phoneNumber", p.phoneNumber},
                 {"emailVerified", p.emailVerified},
                 {"isAnonymous", p.isAnonymous},
                 {"creationMillis", p.creationMillis},
                 {"lastSignInMillis", p.lastSignInMillis},
                 {"providerData", providers},
                 {"enrolledFactors", factors},
                 {"idToken", user->idToken_},
                 {"expiresAt", user->expiresAt_},
                 {"backend", user->backend_},
                 {"sealedRefreshToken", *sealed}};
  if (!writePrivateFile(path, toJson(state).value_or("{}"))) logf("Firebase Auth: cannot write {}", path);
}

// Puts the kept user back without notifying or saving. Whatever stops it on the way, such as no
// file, no key or an unreadable token, leaves user_ as it was.
void AuthClient::restore() {
  if (stateFolder_.empty()) return;
  auto text = readSmallFile(stateFolder_ + "/auth-user.json");
  if (!text) return;
  auto state = parseJson(*text, false);
  auto key = stateKey(stateFolder_ + "/auth-state.key", false);
  if (!state || !state->is_object() || !key) return;
  auto refresh = unseal(*key, textOf(*state, "sealedRefreshToken"));
  if (!refresh) {
    logf("Firebase Auth: the kept user's refresh token cannot be read; signed out");
    return;
  }
  FirebaseUser::Profile p;
  p.uid = textOf(*state, "uid");
  p.email = textOf(*state, "email");
  p.displayName = textOf(*state, "displayName");
  p.photoURL = textOf(*state, "photoURL");
  p.phoneNumber = textOf(*state, "phoneNumber");
  p.emailVerified = boolOf(*state, "emailVerified");
  p.isAnonymous = boolOf(*state, "isAnonymous");
  p.creationMillis = integerOf(*state, "creationMillis");
  p.lastSignInMillis = integerOf(*state, "lastSignInMillis");
  if (auto list = state->find("providerData"); list != state->end() && list->is_array()) {
    for (const auto& i : *list) p.providerData.push_back(infoFromJson(i));
  }
  p.enrolledFactors = factorsFrom(state->contains("enrolledFactors") ? (*state)["enrolledFactors"] : Value::array());
  if (p.uid.empty()) return;
  // Locked only now, so mutex_ is not held during file reading and decryption. weak_from_this
  // needs a client already owned by a shared pointer; called from its constructor, it would give
  // the user an empty link and its operations would answer noClient.
  std::lock_guard lock(mutex_);
  user_ = std::make_shared<FirebaseUser>(weak_from_this(), std::move(p), textOf(*state, "idToken"), *refresh,
                                         integerOf(*state, "expiresAt"));
  // Kept before the service was: those were the embedded service's.
  const std::string backend = textOf(*state, "backend");
  user_->backend_ = backend.empty() ? "embedded" : backend;
}

}  // namespace lumora::firebase
