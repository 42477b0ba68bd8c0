// The embedded identity service and the client's kept state: what is refused, what
// never lies on disk in the clear, what comes back after a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "auth_test_support.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/services/Sha256.h"
#include "support/TempDir.h"

using namespace authtest;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned modeOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = fb::IdentityService::open(dir.file("identity"), "demo-lumora");
    ASSERT_TRUE(opened) << opened.error().message;
    service = *opened;
    service->setClock([this] { return now; });
    client = makeClient();
  }
  std::shared_ptr<fb::AuthClient> makeClient() {
    auto c = fb::AuthClient::make(dir.file("state"), "demo-lumora", "");
    c->useEmbeddedService(service);
    return c;
  }
  lumora::net::JsonHttpResponse call(const std::string& action, const Value& body) {
    return service->handle("identitytoolkit.googleapis.com/v1/accounts:" + action, body);
  }
  std::string errorOf(const lumora::net::JsonHttpResponse& r) { return r.body["error"].value("message", ""); }

  lumora::test::TempDir dir;
  std::int64_t now = 1'800'000'000;
  std::shared_ptr<fb::IdentityService> service;
  std::shared_ptr<fb::AuthClient> client;
};

TEST_F(AuthServiceTest, PasswordsAndRefreshTokensNeverLieInTheClearAndFilesAreTheUsersOnly) {
  auto signedUp = waitUser([&](auto done) { client->createUser("ada@example.com", "correct horse 42", done); });
  ASSERT_EQ(signedUp.code(), 0);
  std::string refresh;
  {
    // The refresh token as the client holds it, read through a fresh sign-in answer.
    auto answer = call("signInWithPassword", {{"email", "ada@example.com"}, {"password", "correct horse 42"}});
    refresh = answer.body.value("refreshToken", "");
    ASSERT_FALSE(refresh.empty());
  }
  std::string stored;
  for (const char* name : {"identity/identity.sqlite", "identity/identity.sqlite-wal", "state/auth-user.json"}) {
    stored += readAll(dir.file(name));
  }
  EXPECT_EQ(stored.find("correct horse 42"), std::string::npos);
  EXPECT_EQ(stored.find(refresh), std::string::npos);
  EXPECT_NE(stored.find(lumora::sha256Hex(refresh)), std::string::npos) << "kept as its digest";
  for (const char* name : {"identity/identity.sqlite", "identity/signing-key.pem", "state/auth-user.json",
                           "state/auth-state.key"}) {
    EXPECT_EQ(modeOf(dir.file(name)), 0600u) << name;
  }
}

TEST_F(AuthServiceTest, RefusesIdTokensThatAreForgedAlteredUnsignedOrExpired) {
  auto answer = call("signUp", {{"email", "bob@example.com"}, {"password", "secret1"}});
  const std::string token = answer.body.value("idToken", "");
  ASSERT_FALSE(token.empty());
  auto decoded = fb::jwt::decode(token);
  ASSERT_TRUE(decoded);
  Value elevated = decoded->payload;
  elevated["sub"] = elevated["user_id"] = "someone-else";
  auto otherKey = fb::jwt::RsaKey::generate();
  ASSERT_TRUE(otherKey);
  const std::string altered = token.substr(0, token.find('.') + 1) +
                              fb::jwt::base64UrlEncode(lumora::toJson(elevated).value()) +
                              token.substr(token.rfind('.'));
  struct Case {
    const char* name;
    std::string token;
    std::int64_t later;
    const char* error;
  } cases[] = {
      {"good", token, 0, ""},
      {"payload altered", altered, 0, "INVALID_ID_TOKEN"},
      {"signed by another key", fb::jwt::sign(decoded->payload, *otherKey), 0, "INVALID_ID_TOKEN"},
      {"unsigned", fb::jwt::unsignedToken(decoded->payload), 0, "INVALID_ID_TOKEN"},
      {"garbage", "abc", 0, "INVALID_ID_TOKEN"},
      {"one hour later", token, 3600, "TOKEN_EXPIRED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    now = 1'800'000'000 + c.later;
    auto lookup = call("lookup", {{"idToken", c.token}});
    if (*c.error) {
      EXPECT_EQ(lookup.status, 400u);
      EXPECT_EQ(errorOf(lookup), c.error);
    } else {
      EXPECT_EQ(lookup.status, 200u) << lookup.text;
    }
  }
  // A password change ends the tokens issued before it.
  now = 1'800'000'000 + 10;
  auto changed = call("update", {{"idToken", token}, {"password", "secret2"}});
  ASSERT_EQ(changed.status, 200u) << changed.text;
  now += 1;
  EXPECT_EQ(errorOf(call("lookup", {{"idToken", token}})), "TOKEN_EXPIRED");
  EXPECT_EQ(call("lookup", {{"idToken", changed.body.value("idToken", "")}}).status, 200u);
}

TEST_F(AuthServiceTest, SensitiveChangesNeedARecentSignIn) {
  auto signedUp = waitUser([&](auto done) { client->createUser("cy@example.com", "secret1", done); });
  ASSERT_EQ(signedUp.code(), 0);
  now += 10 * 60;
  EXPECT_EQ(waitError([&](auto done) { signedUp.user->updatePassword("secret2", done); }), 17014);
  EXPECT_EQ(waitError([&](auto done) { signedUp.user->deleteUser(done); }), 17014);
  EXPECT_EQ(waitError([&](auto done) { signedUp.user->updateProfile("Cy", std::nullopt, done); }), 0);
  ASSERT_EQ(waitUser([&](auto done) {
              signedUp.user->reauthenticate(fb::AuthCredential::emailPassword("cy@example.com", "secret1"), done);
            }).code(),
            0);
  EXPECT_EQ(waitError([&](auto done) { signedUp.user->updatePassword("secret2", done); }), 0);
}

TEST_F(AuthServiceTest, AppleSignInChecksTheRawNonceAgainstTheHashedOneInTheToken) {
  const std::string raw = "a-raw-nonce-of-the-request";
  const std::string token = service->issueProviderToken("apple.com", "dee@example.com", "Dee", lumora::sha256Hex(raw));
  EXPECT_EQ(waitUser([&](auto done) {
              client->signInWithCredential(fb::AuthCredential::oauth("apple.com", token, {}, "another"), done);
            }).code(),
            17094);
  EXPECT_EQ(errorOf(call("signInWithIdp", {{"postBody", "providerId=apple.com&id_token=" + token + "&nonce=x"},
                                             {"requestUri", "http://localhost"}})),
            "MISSING_OR_INVALID_NONCE");
  auto signedIn =
      waitUser([&](auto done) { client->signInWithCredential(fb::AuthCredential::oauth("apple.com", token, {}, raw), done); });
  ASSERT_EQ(signedIn.code(), 0);
  EXPECT_EQ(signedIn.user->profile().email, "dee@example.com");
  // A provider token the service did not issue is refused.
  const std::string forged = fb::jwt::unsignedToken({{"provider", "google.com"}, {"sub", "x"}, {"exp", now + 60}});
  EXPECT_EQ(waitUser([&](auto done) {
              client->signInWithCredential(fb::AuthCredential::oauth("google.com", forged), done);
            }).code(),
            17004);
}

TEST_F(AuthServiceTest, TheSignedInUserComesBackAfterARestartAndListenersHearChanges) {
  std::vector<std::string> heard;
  client->addStateDidChangeListener([&](fb::Auth&, std::shared_ptr<fb::User> user) {
    heard.push_back(user ? "state:" + user->uid() : "state:none");
  });
  client->addIDTokenDidChangeListener([&](fb::Auth&, std::shared_ptr<fb::User> user) {
    heard.push_back(user ? "token" : "token:none");
  });
  lumora::dispatch::pumpPending();
  auto signedUp = waitUser([&](auto done) { client->createUser("eve@example.com", "secret1", done); });
  ASSERT_EQ(signedUp.code(), 0);
  const std::string uid = signedUp.user->uid();
  now += 1;  // a refreshed token differs from the last one
  ASSERT_TRUE(waitTokenResult(signedUp.user, true));
  lumora::dispatch::pumpPending();
  EXPECT_EQ(heard, (std::vector<std::string>{"state:none", "token:none", "state:" + uid, "token", "token"}));

  auto restarted = makeClient();
  auto user = restarted->currentFirebaseUser();
  ASSERT_TRUE(user);
  EXPECT_EQ(user->uid(), uid);
  EXPECT_EQ(user->profile().email, "eve@example.com");
  auto refreshed = waitTokenResult(user, true);
  ASSERT_TRUE(refreshed) << "the kept refresh token still works";
  EXPECT_EQ(refreshed->claims.value("user_id", ""), uid);

  heard.clear();
  ASSERT_TRUE(client->signOut());
  EXPECT_EQ(heard, (std::vector<std::string>{"state:none", "token:none"}));
  EXPECT_EQ(makeClient()->currentFirebaseUser(), nullptr);
}

TEST(Jwt, SignsVerifiesAndRefusesMalformedTokens) {
  auto key = fb::jwt::RsaKey::generate();
  ASSERT_TRUE(key);
  const std::string token = fb::jwt::sign({{"sub", "u"}, {"exp", 2000}}, *key, "kid-1");
  auto ok = fb::jwt::verify(token, *key, 1999);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["sub"], "u");
  EXPECT_EQ(fb::jwt::decode(token)->header["kid"], "kid-1");
  EXPECT_EQ(fb::jwt::verify(token, *key, 2000).error().code, 3);
  for (const char* bad : {"", "a.b", "a.b.c.d", "!!.e30.", "e30.bm90IGpzb24.", "e30.e30.+/="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fb::jwt::decode(bad));
  }
  EXPECT_EQ(fb::jwt::base64UrlDecode(fb::jwt::base64UrlEncode(std::string("\xff\xfe\x00z", 4))),
            std::string("\xff\xfe\x00z", 4));
}

}  // namespace
