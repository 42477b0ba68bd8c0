// The embedded identity service and the client's kept state: what is refused, what
// never lies on disk in the clear, what comes back after a restart.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "auth_test_support.h"
#include <sqlite3.h>

#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/Sha256.h"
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
    fb::AuthInbox::shared().clear();
    client = makeClient();
  }
  std::shared_ptr<fb::AuthClient> makeClient() {
    auto c = fb::AuthClient::make(dir.file("state"), "demo-lumora", "");
    c->useEmbeddedService(service);
    return c;
  }
  lumora::net::JsonHttpResponse call(const std::string& action, const Value& body, const std::string& client = {}) {
    return service->handle("identitytoolkit.googleapis.com/v1/accounts:" + action, body, client);
  }
  lumora::net::JsonHttpResponse refresh(const std::string& refreshToken) {
    return service->handle("securetoken.googleapis.com/v1/token",
                           {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  }
  // A custom token as the app's backend code would sign it, with the payload's fields over the usual ones.
  std::string signedCustomToken(const Value& fields) {
    auto key = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/service-key.pem"));
    EXPECT_TRUE(key);
    Value payload = {
        {"iss", service->serviceAccount()},
        {"sub", service->serviceAccount()},
        {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
        {"iat", now},
        {"exp", now + 3600}};
    payload.update(fields);
    return fb::jwt::sign(payload, *key);
  }
  lumora::net::JsonHttpResponse signInWithToken(const std::string& token) {
    return call("signInWithCustomToken", {{"token", token}, {"returnSecureToken", true}});
  }
  void runSql(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("identity/identity.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  std::string lastMail(const std::string& to, const std::string& kind) {
    std::string code;
    for (const auto& m : fb::AuthInbox::shared().mail()) {
      if (m.to == to && m.kind == kind) code = m.code;
    }
    return code;
  }
  // The service's error name, or "" for an answer without one.
  std::string errorOf(const lumora::net::JsonHttpResponse& r) {
    auto error = r.body.find("error");
    return error != r.body.end() && error->is_object() ? error->value("message", "") : "";
  }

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
  for (const char* name : {"identity/identity.sqlite", "identity/identity.sqlite-wal", "identity/signing-key.pem",
                           "identity/provider-key.pem", "state/auth-user.json", "state/auth-state.key"}) {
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
  // The service's own ID-token key: right signature, wrong issuer or audience.
  auto ownKey = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/signing-key.pem"));
  ASSERT_TRUE(ownKey);
  Value wrongAud = decoded->payload, wrongIss = decoded->payload;
  wrongAud["aud"] = "another-project";
  wrongIss["iss"] = "https://accounts.google.com";
  // A provider's identity token for the same person is not an ID token.
  const std::string providerToken = service->issueProviderToken("google.com", "bob@example.com", "Bob");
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
      {"wrong audience", fb::jwt::sign(wrongAud, *ownKey), 0, "INVALID_ID_TOKEN"},
      {"wrong issuer", fb::jwt::sign(wrongIss, *ownKey), 0, "INVALID_ID_TOKEN"},
      {"a provider's token", providerToken, 0, "INVALID_ID_TOKEN"},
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

// Someone who knows only an e-mail address: a custom token shaped like a provider's
// identity, a provider's token minted from an ID token, claims that speak for the
// service, an account named by uid. None of it reaches the victim's account.
TEST_F(AuthServiceTest, TheTakeoverChainFromAnEmailAddressIsClosed) {
  const std::string victimToken = service->issueProviderToken("google.com", "vic@example.com", "Vic");
  auto idp = [&](const std::string& provider, const std::string& token) {
    return call("signInWithIdp", {{"postBody", "providerId=" + provider + "&id_token=" + token},
                                  {"requestUri", "http://localhost"}, {"returnSecureToken", true}});
  };
  auto victim = idp("google.com", victimToken);
  ASSERT_EQ(victim.status, 200u) << victim.text;
  const std::string victimUid = victim.body.value("localId", "");
  auto custom = [&](const Value& payload) { return signInWithToken(signedCustomToken(payload)); };
  Value unsignedVictim = fb::jwt::decode(signedCustomToken({{"uid", victimUid}}))->payload;

  struct Case {
    const char* name;
    Value payload;
    const char* error;
  } refused[] = {
      {"provider claim", {{"uid", "mallory"}, {"claims", {{"provider", "google.com"}}}}, "FORBIDDEN_CLAIM : provider"},
      {"firebase claim",
       {{"uid", "mallory"}, {"claims", {{"firebase", {{"sign_in_provider", "google.com"}}}}}},
       "FORBIDDEN_CLAIM : firebase"},
      {"someone's address",
       {{"uid", "mallory"}, {"claims", {{"email", "vic@example.com"}}}},
       "FORBIDDEN_CLAIM : email"},
      {"nonce", {{"uid", "mallory"}, {"claims", {{"nonce", "x"}}}}, "FORBIDDEN_CLAIM : nonce"},
      {"an ID token's audience", {{"uid", "mallory"}, {"aud", "demo-lumora"}}, "INVALID_CUSTOM_TOKEN"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(custom(c.payload)).substr(0, std::string(c.error).size()), c.error);
  }
  // Someone who only knows the victim's uid cannot sign the token that names it.
  EXPECT_EQ(errorOf(signInWithToken(fb::jwt::unsignedToken(unsignedVictim))).rfind("INVALID_CUSTOM_TOKEN", 0), 0u);

  // The custom claims a token names do reach its own account's ID tokens...
  auto mallory = custom({{"uid", "mallory"}, {"claims", {{"role", "admin"}}}});
  ASSERT_EQ(mallory.status, 200u) << mallory.text;
  const std::string malloryToken = mallory.body.value("idToken", "");
  EXPECT_EQ(fb::jwt::decode(malloryToken)->payload["role"], "admin");
  // ...but an ID token, a provider token of another provider, a provider token re-signed
  // with the ID-token key, or one for another audience never passes as a provider's.
  auto idKey = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/signing-key.pem"));
  auto providerKey = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/provider-key.pem"));
  ASSERT_TRUE(idKey && providerKey);
  Value claims = fb::jwt::decode(victimToken)->payload;
  Value otherAudience = claims, otherIssuer = claims;
  otherAudience["aud"] = "demo-lumora";
  otherIssuer["iss"] = "https://securetoken.google.com/demo-lumora";
  struct Token {
    const char* name;
    std::string provider, token;
  } tokens[] = {
      {"an ID token", "google.com", malloryToken},
      {"another provider's token", "apple.com", victimToken},
      {"signed with the ID-token key", "google.com", fb::jwt::sign(claims, *idKey)},
      {"another audience", "google.com", fb::jwt::sign(otherAudience, *providerKey)},
      {"another issuer", "google.com", fb::jwt::sign(otherIssuer, *providerKey)},
  };
  for (const auto& c : tokens) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(idp(c.provider, c.token)).rfind("INVALID_IDP_RESPONSE", 0), 0u);
  }
  // A provider token is not a custom token either.
  EXPECT_EQ(errorOf(call("signInWithCustomToken", {{"token", victimToken}})).rfind("INVALID_CUSTOM_TOKEN", 0), 0u);

  // The person's id at the provider is drawn, kept, and not made from the address: the
  // same address at a fresh service is someone else.
  const std::string sub = fb::jwt::decode(victimToken)->payload.value("sub", "");
  EXPECT_EQ(fb::jwt::decode(service->issueProviderToken("google.com", "VIC@example.com", "Vic"))->payload["sub"], sub);
  lumora::test::TempDir elsewhere;
  auto other = fb::IdentityService::open(elsewhere.file("identity"), "demo-lumora");
  ASSERT_TRUE(other);
  EXPECT_NE(fb::jwt::decode((*other)->issueProviderToken("google.com", "vic@example.com", "Vic"))->payload["sub"], sub);
}

// Six digits fall to guessing unless wrong codes are counted: a session is spent after a
// few, a number takes a few codes an hour, and a client that keeps guessing is held
// back. A stranger's guesses never hold back the owner's own codes. A code is good only
// for what it was sent for.
TEST_F(AuthServiceTest, WrongCodesSpendTheSessionAndHoldBackOnlyWhoeverGuessed) {
  auto inbox = [](const std::string& phone) {
    std::string code;
    for (const auto& m : fb::AuthInbox::shared().sms()) {
      if (m.to == phone) code = m.code;
    }
    return code;
  };
  auto send = [&](const std::string& phone, const std::string& client = "owner") {
    return call("sendVerificationCode", {{"phoneNumber", phone}}, client).body.value("sessionInfo", "");
  };
  auto wrongOf = [](const std::string& code) { return code == "000000" ? std::string("111111") : std::string("000000"); };
  auto signIn = [&](const std::string& session, const std::string& code, const std::string& client = "owner") {
    return errorOf(call("signInWithPhoneNumber", {{"sessionInfo", session}, {"code", code}}, client));
  };

  const std::string phone = "+15550009001";
  std::string session = send(phone);
  const std::string right = inbox(phone);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(session, wrongOf(right)), "INVALID_CODE") << i;
  EXPECT_EQ(signIn(session, right), "SESSION_EXPIRED") << "five wrong codes spend the session";

  // A stranger who knows the number guesses on codes of their own sending: they are
  // held back after ten wrong ones, even with the right code; the owner is not.
  for (int round = 0; round < 2; ++round) {
    const std::string theirs = send(phone, "stranger");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(theirs, wrongOf(inbox(phone)), "stranger"), "INVALID_CODE");
  }
  const std::string theirs = send(phone, "stranger");
  EXPECT_EQ(signIn(theirs, inbox(phone), "stranger"), "TOO_MANY_ATTEMPTS_TRY_LATER");
  session = send(phone);
  EXPECT_EQ(signIn(session, inbox(phone)), "") << "the owner still signs in";

  // Sending is what a number is limited on: ten codes an hour, whoever asks.
  for (int i = 0; i < 5; ++i) send(phone, "sender-" + std::to_string(i));
  EXPECT_EQ(errorOf(call("sendVerificationCode", {{"phoneNumber", phone}}, "owner")), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(waitText([&](auto done) { client->verifyPhoneNumber(phone, done); }).code, 17010);
  EXPECT_EQ(send("+15550009002").empty(), false) << "other numbers are not held back";
  now += 3601;
  session = send(phone);
  EXPECT_EQ(signIn(session, inbox(phone)), "");

  // The second factor holds against a known password: its code is counted the same way.
  auto signedUp = call("signUp", {{"email", "mfa@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(signedUp.status, 200u) << signedUp.text;
  const std::string idToken = signedUp.body.value("idToken", "");
  const std::string uid = signedUp.body.value("localId", "");
  runSql("UPDATE users SET email_verified = 1 WHERE uid = '" + uid + "'");
  const std::string factorPhone = "+15550009003";
  auto mfa = [&](const std::string& action, const Value& body) {
    return service->handle("identitytoolkit.googleapis.com/v2/accounts/" + action, body);
  };
  auto enrolment = mfa("mfaEnrollment:start", {{"idToken", idToken}, {"phoneEnrollmentInfo", {{"phoneNumber", factorPhone}}}});
  ASSERT_EQ(enrolment.status, 200u) << enrolment.text;
  const std::string enrolSession = enrolment.body["phoneSessionInfo"].value("sessionInfo", "");
  // A sign-in session is not an enrolment session, nor the reverse.
  const std::string signInSession = send("+15550009004");
  EXPECT_EQ(errorOf(mfa("mfaEnrollment:finalize",
                        {{"idToken", idToken},
                         {"phoneVerificationInfo", {{"sessionInfo", signInSession}, {"code", inbox("+15550009004")}}}})),
            "INVALID_SESSION_INFO");
  EXPECT_EQ(signIn(enrolSession, inbox(factorPhone)), "INVALID_SESSION_INFO");
  auto enrolled = mfa(
      "mfaEnrollment:finalize",
      {{"idToken", idToken}, {"phoneVerificationInfo", {{"sessionInfo", enrolSession}, {"code", inbox(factorPhone)}}}});
  ASSERT_EQ(enrolled.status, 200u) << enrolled.text;
  const std::string enrolledToken = enrolled.body.value("idToken", "");
  auto challenged = call("signInWithPassword", {{"email", "mfa@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(challenged.status, 200u) << challenged.text;
  const std::string pending = challenged.body.value("mfaPendingCredential", "");
  ASSERT_FALSE(pending.empty());
  const std::string factor = challenged.body["mfaInfo"][0].value("mfaEnrollmentId", "");
  auto started = mfa("mfaSignIn:start", {{"mfaPendingCredential", pending}, {"mfaEnrollmentId", factor}});
  ASSERT_EQ(started.status, 200u) << started.text;
  const std::string mfaSession = started.body["phoneResponseInfo"].value("sessionInfo", "");
  auto finish = [&](const std::string& code) {
    return errorOf(mfa("mfaSignIn:finalize", {{"mfaPendingCredential", pending},
                                              {"phoneVerificationInfo", {{"sessionInfo", mfaSession}, {"code", code}}}}));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(finish(wrongOf(inbox(factorPhone))), "INVALID_CODE");
  EXPECT_EQ(finish(inbox(factorPhone)), "SESSION_EXPIRED");

  // E-mail action codes: one kind is not another, and made-up ones hold back only the
  // client that made them up.
  runSql("UPDATE users SET email_verified = 0 WHERE uid = '" + uid + "'");
  ASSERT_EQ(call("sendOobCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", enrolledToken}}).status, 200u);
  const std::string verify = lastMail("mfa@example.com", "VERIFY_EMAIL");
  EXPECT_EQ(errorOf(call("resetPassword", {{"oobCode", verify}, {"newPassword", "taken-over"}})), "INVALID_OOB_CODE");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(errorOf(call("update", {{"oobCode", "guess-" + std::to_string(i)}}, "stranger")), "INVALID_OOB_CODE");
  }
  EXPECT_EQ(errorOf(call("update", {{"oobCode", verify}}, "stranger")), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(errorOf(call("update", {{"oobCode", verify}}, "owner")), "") << "the owner's code still applies";
}

// Guessing a password: a growing wait per client and account, per client, and per
// account from clients that never signed in to it, answered TOO_MANY_ATTEMPTS_TRY_LATER.
// The owner's own client is not held back by strangers' guesses.
TEST_F(AuthServiceTest, PasswordGuessesAreSlowedWithoutLockingTheOwnerOut) {
  service->setScryptParameters({1024, 8, 1, 32});
  ASSERT_EQ(call("signUp", {{"email", "pat@example.com"}, {"password", "right-one"}}).status, 200u);
  auto signIn = [&](const std::string& password, const std::string& client) {
    return errorOf(call("signInWithPassword", {{"email", "pat@example.com"}, {"password", password}}, client));
  };
  ASSERT_EQ(signIn("right-one", "owner"), "");

  // 200 wrong passwords, then the right one: only the first few are even tried.
  int tried = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string error = signIn("guess-" + std::to_string(i), "stranger");
    if (error == "INVALID_LOGIN_CREDENTIALS") ++tried;
    else EXPECT_EQ(error, "TOO_MANY_ATTEMPTS_TRY_LATER") << i;
  }
  EXPECT_EQ(tried, 5);
  EXPECT_EQ(signIn("right-one", "stranger"), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(signIn("right-one", "owner"), "") << "the owner is not locked out";

  // The wait grows: 30 s after the fifth wrong one, then 60 s, ...
  now += 31;
  EXPECT_EQ(signIn("guess-again", "stranger"), "INVALID_LOGIN_CREDENTIALS");
  now += 31;
  EXPECT_EQ(signIn("right-one", "stranger"), "TOO_MANY_ATTEMPTS_TRY_LATER");
  now += 30;
  EXPECT_EQ(signIn("right-one", "stranger"), "") << "a wait, not a lock-out";

  // Many strangers: the account waits for every client that never signed in to it...
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 5; ++i) signIn("guess", "crowd-" + std::to_string(c));
  }
  EXPECT_EQ(signIn("right-one", "newcomer"), "TOO_MANY_ATTEMPTS_TRY_LATER");
  EXPECT_EQ(signIn("right-one", "owner"), "");
  // ...and a client that tries many accounts waits too.
  for (int i = 0; i < 25; ++i) {
    call("signInWithPassword", {{"email", "nobody-" + std::to_string(i) + "@example.com"}, {"password", "x"}},
         "sprayer");
  }
  EXPECT_EQ(errorOf(call("signInWithPassword", {{"email", "pat@example.com"}, {"password", "right-one"}}, "sprayer")),
            "TOO_MANY_ATTEMPTS_TRY_LATER");

  // Through the client: the platform's too-many-requests error.
  for (int i = 0; i < 6; ++i) {
    (void)waitUser([&](auto done) { client->signIn("pat@example.com", "nope-" + std::to_string(i), done); });
  }
  EXPECT_EQ(waitUser([&](auto done) { client->signIn("pat@example.com", "right-one", done); }).code(), 17010);
}

// With the project's e-mail enumeration protection (on for a new project), a wrong
// address, a wrong password and an account without a password answer alike, and a reset
// for an unknown address answers as any other and sends nothing. Off, the answers name
// what was wrong.
TEST_F(AuthServiceTest, EnumerationProtectionAnswersAlikeForUnknownAddresses) {
  service->setScryptParameters({1024, 8, 1, 32});
  ASSERT_EQ(call("signUp", {{"email", "kai@example.com"}, {"password", "secret1"}}).status, 200u);
  const std::string google = service->issueProviderToken("google.com", "gus@example.com", "Gus");
  ASSERT_EQ(call("signInWithIdp",
                 {{"postBody", "providerId=google.com&id_token=" + google}, {"requestUri", "http://localhost"}})
                .status,
            200u);
  struct Case {
    bool protect;
    const char *wrongPassword, *unknown, *noPassword, *reset;
  } cases[] = {{true, "INVALID_LOGIN_CREDENTIALS", "INVALID_LOGIN_CREDENTIALS", "INVALID_LOGIN_CREDENTIALS", ""},
               {false, "INVALID_PASSWORD", "EMAIL_NOT_FOUND", "INVALID_PASSWORD", "EMAIL_NOT_FOUND"}};
  EXPECT_TRUE(service->emailEnumerationProtection()) << "on for a new project";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protect);
    service->setEmailEnumerationProtection(c.protect);
    auto signIn = [&](const std::string& email, const std::string& password) {
      return errorOf(
          call("signInWithPassword", {{"email", email}, {"password", password}}, "c" + std::to_string(c.protect)));
    };
    EXPECT_EQ(signIn("kai@example.com", "wrong-1"), c.wrongPassword);
    EXPECT_EQ(signIn("nobody@example.com", "secret1"), c.unknown);
    EXPECT_EQ(signIn("gus@example.com", "secret1"), c.noPassword);
    fb::AuthInbox::shared().clear();
    EXPECT_EQ(errorOf(call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "ghost@example.com"}})),
              c.reset);
    EXPECT_TRUE(fb::AuthInbox::shared().mail().empty());
  }
  EXPECT_EQ(waitUser([&](auto done) { client->signIn("nobody@example.com", "secret1", done); }).code(), 17011);
  service->setEmailEnumerationProtection(true);
  EXPECT_EQ(waitUser([&](auto done) { client->signIn("nobody@example.com", "secret1", done); }).code(), 17004);

  // A database from before the setting keeps its answers; turned on, it stays on.
  lumora::test::TempDir old;
  {
    sqlite3* db = nullptr;
    std::filesystem::create_directories(old.file("identity"));
    ASSERT_EQ(sqlite3_open(old.file("identity/identity.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(
        db,
        "CREATE TABLE users(uid TEXT PRIMARY KEY, email TEXT UNIQUE, email_verified INTEGER NOT NULL DEFAULT 0, "
        "password_hash BLOB, password_salt BLOB, password_updated_ms INTEGER, display_name TEXT, photo_url TEXT, "
        "phone TEXT UNIQUE, created_ms INTEGER NOT NULL, last_login_ms INTEGER, valid_since INTEGER NOT NULL "
        "DEFAULT 0, claims TEXT, disabled INTEGER NOT NULL DEFAULT 0)",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  auto existing = fb::IdentityService::open(old.file("identity"), "demo-lumora");
  ASSERT_TRUE(existing) << existing.error().message;
  EXPECT_FALSE((*existing)->emailEnumerationProtection());
  (*existing)->setEmailEnumerationProtection(true);
  existing->reset();
  EXPECT_TRUE((*fb::IdentityService::open(old.file("identity"), "demo-lumora"))->emailEnumerationProtection());
}

// A hash is made outside the service's lock: while one sign-in hashes, other requests
// are answered.
TEST_F(AuthServiceTest, HashingDoesNotHoldOtherRequestsBack) {
  service->setScryptParameters({1u << 17, 8, 1, 32});  // 128 MiB: long enough to see
  auto signedUp = call("signUp", {{"email", "slow@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(signedUp.status, 200u);
  // Who reads the clock, in order: each run of a request reads it once, under the lock.
  std::mutex mutex;
  std::vector<std::thread::id> runs;
  service->setClock([&] {
    std::lock_guard lock(mutex);
    runs.push_back(std::this_thread::get_id());
    return now;
  });
  auto started = [&] {
    std::lock_guard lock(mutex);
    return !runs.empty();
  };
  std::thread signer([&] { call("signInWithPassword", {{"email", "slow@example.com"}, {"password", "secret1"}}); });
  while (!started()) std::this_thread::yield();
  auto looked = call("lookup", {{"idToken", signedUp.body.value("idToken", "")}});
  const auto signerId = signer.get_id();
  signer.join();
  EXPECT_EQ(looked.status, 200u);
  // The sign-in ran again after the lookup: its hash was made while the lookup was answered.
  auto mine = std::find(runs.begin(), runs.end(), std::this_thread::get_id());
  ASSERT_NE(mine, runs.end());
  EXPECT_NE(std::find(mine, runs.end(), signerId), runs.end()) << "the lookup waited for the other request's hash";
}

TEST_F(AuthServiceTest, DisabledUsersAndTokensFromBeforeAPasswordChangeAreRefused) {
  auto signedUp = call("signUp", {{"email", "dan@example.com"}, {"password", "secret1"}});
  const std::string refresh = signedUp.body.value("refreshToken", "");
  const std::string idToken = signedUp.body.value("idToken", "");
  auto token = [&](const std::string& refreshToken) {
    return service->handle("securetoken.googleapis.com/v1/token",
                           {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  };
  ASSERT_EQ(token(refresh).status, 200u);
  now += 1;
  auto changed = call("update", {{"idToken", idToken}, {"password", "secret2"}, {"returnSecureToken", true}});
  ASSERT_EQ(changed.status, 200u) << changed.text;
  now += 1;
  EXPECT_EQ(errorOf(token(refresh)), "TOKEN_EXPIRED") << "the refresh token from before the change ends";
  const std::string fresh = changed.body.value("refreshToken", "");
  ASSERT_EQ(token(fresh).status, 200u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("identity/identity.sqlite").c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "UPDATE users SET disabled = 1", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(errorOf(token(fresh)), "USER_DISABLED");
  EXPECT_EQ(errorOf(call("lookup", {{"idToken", changed.body.value("idToken", "")}})), "USER_DISABLED");
  EXPECT_EQ(waitUser([&](auto done) { client->signIn("dan@example.com", "secret2", done); }).code(), 17005);
  EXPECT_EQ(errorOf(call("signInWithPassword", {{"email", "dan@example.com"}, {"password", "wrong-1"}})),
            "USER_DISABLED")
      << "a disabled account is answered before its password is tried";
}

// A session kept from one service is never sent to another: after the client is pointed
// elsewhere (also after a restart), the user must sign in again, and nothing reaches the
// other host.
TEST_F(AuthServiceTest, ASessionIsNeverSentToAnotherServiceThanItsOwn) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const unsigned port = ntohs(address.sin_port);

  ASSERT_EQ(waitUser([&](auto done) { client->createUser("kit@example.com", "secret1", done); }).code(), 0);
  EXPECT_NE(readAll(dir.file("state/auth-user.json")).find("\"backend\":\"embedded\""), std::string::npos);
  auto restarted = makeClient();
  for (auto& c : {client, restarted}) {
    auto user = c->currentFirebaseUser();
    ASSERT_TRUE(user);
    c->useEmulator("127.0.0.1", port);
    std::optional<fb::AuthError> error;
    bool done = false;
    user->getIDTokenResult(true, [&](auto, std::optional<fb::AuthError> e) {
      error = std::move(e);
      done = true;
    });
    ASSERT_TRUE(
        lumora::dispatch::pumpUntil([&] { return done && !c->currentFirebaseUser(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 17021);
  }
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "something was sent to the other host";
  ::close(listener);
}

TEST_F(AuthServiceTest, AnAnonymousUserUpgradesLaterAndAPhoneReauthenticationMakesNoAccount) {
  auto anonymous = waitUser([&](auto done) { client->signInAnonymously(done); });
  ASSERT_EQ(anonymous.code(), 0);
  now += 10 * 60;
  auto linked = waitUser([&](auto done) {
    anonymous.user->link(fb::AuthCredential::emailPassword("late@example.com", "secret1"), done);
  });
  ASSERT_EQ(linked.code(), 0) << "linking gives an address; it changes none";
  now += 10 * 60;
  EXPECT_EQ(waitError([&](auto done) { linked.user->updateEmail("other@example.com", done); }), 17014);

  const std::string phone = "+15550009100";
  auto sent = waitText([&](auto done) { client->verifyPhoneNumber(phone, done); });
  ASSERT_EQ(sent.code, 0);
  std::string code;
  for (const auto& m : fb::AuthInbox::shared().sms()) code = m.code;
  EXPECT_EQ(waitUser([&](auto done) {
              linked.user->reauthenticate(fb::AuthCredential::phone(sent.text, code), done);
            }).code(),
            17024);
  auto later = call("signInWithPhoneNumber", {{"sessionInfo", sent.text}, {"code", code}});
  ASSERT_EQ(later.status, 200u) << later.text;
  EXPECT_EQ(later.body["isNewUser"], true) << "the re-authentication made no account for the number";
}

TEST_F(AuthServiceTest, PasswordHashesKeepTheirParametersAndAreRaisedAtSignIn) {
  auto params = [&]() {
    sqlite3* db = nullptr;
    sqlite3_open(dir.file("identity/identity.sqlite").c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT IFNULL(password_params, '') FROM users WHERE email = 'hal@example.com'", -1, &s, nullptr);
    std::string text;
    if (sqlite3_step(s) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return text;
  };
  const fb::ScryptParameters cheap{1024, 8, 1, 32}, raised{2048, 8, 1, 32};
  service->setScryptParameters(cheap);
  ASSERT_EQ(call("signUp", {{"email", "hal@example.com"}, {"password", "secret1"}}).status, 200u);
  EXPECT_EQ(params(), "1024:8:1:32");
  service->setScryptParameters(raised);
  EXPECT_EQ(errorOf(call("signInWithPassword", {{"email", "hal@example.com"}, {"password", "wrong-1"}})),
            "INVALID_LOGIN_CREDENTIALS");
  EXPECT_EQ(params(), "1024:8:1:32");
  ASSERT_EQ(call("signInWithPassword", {{"email", "hal@example.com"}, {"password", "secret1"}}).status, 200u);
  EXPECT_EQ(params(), "2048:8:1:32") << "re-hashed with today's parameters";
  ASSERT_EQ(call("signInWithPassword", {{"email", "hal@example.com"}, {"password", "secret1"}}).status, 200u);

  // A hash kept before parameters were kept with it was made with N = 16384.
  service->setScryptParameters(fb::ScryptParameters::legacy());
  ASSERT_EQ(call("signUp", {{"email", "old@example.com"}, {"password", "secret1"}}).status, 200u);
  sqlite3* db = nullptr;
  sqlite3_open(dir.file("identity/identity.sqlite").c_str(), &db);
  sqlite3_exec(db, "UPDATE users SET password_params = NULL WHERE email = 'old@example.com'", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  service->setScryptParameters(cheap);
  EXPECT_EQ(call("signInWithPassword", {{"email", "old@example.com"}, {"password", "secret1"}}).status, 200u);
  EXPECT_FALSE(fb::ScryptParameters::fromText("3:8:1:32")) << "N is a power of two";
  EXPECT_FALSE(fb::ScryptParameters::fromText("1024:8:1"));
  EXPECT_EQ(fb::ScryptParameters::fromText(fb::ScryptParameters{}.text()), fb::ScryptParameters{});
}

// Custom tokens are the app's backend vouching for a uid: only those signed with the
// project's service key, for at most an hour, are taken.
TEST_F(AuthServiceTest, CustomTokensAreSignedWithTheServiceKeyAndExpire) {
  auto signedUp = call("signUp", {{"email", "owner@example.com"}, {"password", "secret1"}});
  ASSERT_EQ(signedUp.status, 200u);
  const std::string ownerUid = signedUp.body.value("localId", "");
  auto otherKey = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/provider-key.pem"));
  ASSERT_TRUE(otherKey);
  // A uid nobody has yet: an unsigned token for it once made the account, admin claim and all.
  Value payload = fb::jwt::decode(signedCustomToken({{"uid", "someone-new"}, {"claims", {{"admin", true}}}}))->payload;
  Value stale = payload, early = payload, long_ = payload;
  stale["iat"] = now - 7200;
  stale["exp"] = now - 3600;
  early["iat"] = now + 3600;
  early["exp"] = now + 4000;
  long_["exp"] = now + 2 * 3600;
  struct Case {
    const char* name;
    std::string token;
  } refused[] = {
      {"unsigned", fb::jwt::unsignedToken(payload)},
      {"signed with another key", fb::jwt::sign(payload, *otherKey)},
      {"expired", signedCustomToken(stale)},
      {"made in the future", signedCustomToken(early)},
      {"longer than an hour", signedCustomToken(long_)},
      {"another issuer", signedCustomToken({{"uid", "someone-new"}, {"iss", "someone@example.com"}})},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto answer = signInWithToken(c.token);
    EXPECT_EQ(errorOf(answer).rfind("INVALID_CUSTOM_TOKEN", 0), 0u) << answer.text;
  }

  // What the service makes for the app's backend signs in, to any account it names.
  auto made = service->createCustomToken(ownerUid, {{"admin", true}});
  ASSERT_TRUE(made) << made.error().message;
  auto signedIn = signInWithToken(*made);
  ASSERT_EQ(signedIn.status, 200u) << signedIn.text;
  EXPECT_EQ(signedIn.body.value("localId", ""), ownerUid);
  EXPECT_EQ(fb::jwt::decode(signedIn.body.value("idToken", ""))->payload["admin"], true);
  now += 3601;
  EXPECT_EQ(errorOf(signInWithToken(*made)).rfind("INVALID_CUSTOM_TOKEN", 0), 0u) << "an hour at most";
  const std::vector<std::tuple<std::string, Value, int>> badRequests = {
      {"", nullptr, 60}, {"x", {{"firebase", 1}}, 60}, {"x", Value::array(), 60}, {"x", nullptr, 3601}};
  for (const auto& [uid, claims, lifetime] : badRequests) {
    EXPECT_FALSE(service->createCustomToken(uid, claims, lifetime)) << uid << claims.dump() << lifetime;
  }
  EXPECT_EQ(modeOf(dir.file("identity/service-key.pem")), 0600u);
}

// An attacker signs up with the victim's address and adds their own ways in; the
// victim's password reset, or their verification of the address, removes what was added
// while the address was unproven and ends the attacker's sessions. A person who signed
// up and verifies keeps their password.
TEST_F(AuthServiceTest, ProvingTheAddressRemovesWhatWasAddedBeforeIt) {
  service->setScryptParameters({1024, 8, 1, 32});
  struct Case {
    const char* name;
    bool reset;
  } cases[] = {{"reset", true}, {"verification", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "victim" + std::to_string(n) + "@example.com";
    const std::string phone = "+1555001000" + std::to_string(n++);
    auto attacker = call("signUp", {{"email", address}, {"password", "attackers"}});
    ASSERT_EQ(attacker.status, 200u);
    std::string idToken = attacker.body.value("idToken", "");
    const std::string uid = attacker.body.value("localId", "");
    auto sent = call("sendVerificationCode", {{"phoneNumber", phone}});
    std::string code;
    for (const auto& m : fb::AuthInbox::shared().sms()) code = m.to == phone ? m.code : code;
    auto linked = call("signInWithPhoneNumber",
                       {{"sessionInfo", sent.body.value("sessionInfo", "")}, {"code", code}, {"idToken", idToken}});
    ASSERT_EQ(linked.status, 200u) << linked.text;
    const std::string google = service->issueProviderToken("google.com", "mallory@example.com", "M");
    auto withGoogle = call("signInWithIdp", {{"postBody", "providerId=google.com&id_token=" + google},
                                             {"requestUri", "http://localhost"},
                                             {"idToken", linked.body.value("idToken", "")}});
    ASSERT_EQ(withGoogle.status, 200u) << withGoogle.text;
    const std::string attackerRefresh = withGoogle.body.value("refreshToken", "");

    if (c.reset) {
      ASSERT_EQ(call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", address}}).status, 200u);
      ASSERT_EQ(
          call("resetPassword", {{"oobCode", lastMail(address, "PASSWORD_RESET")}, {"newPassword", "victims"}}).status,
          200u);
    } else {
      ASSERT_EQ(
          call("sendOobCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", withGoogle.body.value("idToken", "")}})
              .status,
          200u);
      ASSERT_EQ(call("update", {{"oobCode", lastMail(address, "VERIFY_EMAIL")}}).status, 200u);
    }
    EXPECT_EQ(errorOf(refresh(attackerRefresh)), "TOKEN_EXPIRED");
    auto record = call(
        "lookup",
        {{"idToken",
          call("signInWithCustomToken", {{"token", *service->createCustomToken(uid)}}).body.value("idToken", "")}});
    ASSERT_EQ(record.status, 200u) << record.text;
    const Value& user = record.body["users"][0];
    EXPECT_FALSE(user.contains("phoneNumber"));
    for (const auto& p : user["providerUserInfo"]) EXPECT_NE(p.value("providerId", ""), "google.com");
    EXPECT_TRUE(user.value("emailVerified", false));
    // The attacker's phone now signs in to an account of its own, not the victim's.
    auto again = call("sendVerificationCode", {{"phoneNumber", phone}});
    for (const auto& m : fb::AuthInbox::shared().sms()) code = m.to == phone ? m.code : code;
    auto phoneSignIn =
        call("signInWithPhoneNumber", {{"sessionInfo", again.body.value("sessionInfo", "")}, {"code", code}});
    EXPECT_NE(phoneSignIn.body.value("localId", ""), uid);
  }

  // Someone who signs up and verifies their own address keeps their password.
  auto own = call("signUp", {{"email", "own@example.com"}, {"password", "mine-1"}});
  ASSERT_EQ(call("sendOobCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", own.body.value("idToken", "")}}).status,
            200u);
  ASSERT_EQ(call("update", {{"oobCode", lastMail("own@example.com", "VERIFY_EMAIL")}}).status, 200u);
  EXPECT_EQ(errorOf(call("signInWithPassword", {{"email", "own@example.com"}, {"password", "mine-1"}})), "");
  EXPECT_EQ(errorOf(refresh(own.body.value("refreshToken", ""))), "") << "nothing removed, no session ended";
}

// Sensitive changes: a recent sign-in (with the second factor when one is enrolled);
// the old address hears of an address change and can take it back; e-mail changes,
// unlinking and second-factor changes end older sessions, including those of the same
// second; one reset code spends the others, and a code for an old address is dead.
TEST_F(AuthServiceTest, SensitiveChangesAskForARecentSignInAndEndOlderSessions) {
  service->setScryptParameters({1024, 8, 1, 32});
  auto v2 = [&](const std::string& action, const Value& body) {
    return service->handle("identitytoolkit.googleapis.com/v2/accounts/" + action, body);
  };
  auto up = call("signUp", {{"email", "ann@example.com"}, {"password", "secret1"}});
  const std::string uid = up.body.value("localId", "");
  runSql("UPDATE users SET email_verified = 1");
  auto other =
      call("signInWithPassword", {{"email", "ann@example.com"}, {"password", "secret1"}, {"returnSecureToken", true}});
  const std::string otherRefresh = other.body.value("refreshToken", "");

  // Stale: ten minutes later.
  now += 600;
  const std::string stale = refresh(up.body.value("refreshToken", "")).body.value("id_token", "");
  EXPECT_EQ(
      errorOf(call("sendOobCode",
                   {{"requestType", "VERIFY_AND_CHANGE_EMAIL"}, {"idToken", stale}, {"newEmail", "ann2@example.com"}})),
      "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  EXPECT_EQ(errorOf(v2("mfaEnrollment:start",
                       {{"idToken", stale}, {"phoneEnrollmentInfo", {{"phoneNumber", "+15550020001"}}}})),
            "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  // A phone account that adds a password.
  auto sent = call("sendVerificationCode", {{"phoneNumber", "+15550020002"}});
  std::string code;
  for (const auto& m : fb::AuthInbox::shared().sms()) code = m.code;
  auto phoneUser = call("signInWithPhoneNumber", {{"sessionInfo", sent.body.value("sessionInfo", "")}, {"code", code}});
  now += 600;
  const std::string stalePhone = refresh(phoneUser.body.value("refreshToken", "")).body.value("id_token", "");
  EXPECT_EQ(errorOf(call("update", {{"idToken", stalePhone}, {"email", "pho@example.com"}, {"password", "pw-123"}})),
            "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");

  // Fresh: the address changes; the old one is told and the other session ends.
  fb::AuthInbox::shared().clear();
  auto fresh = call("signInWithPassword", {{"email", "ann@example.com"}, {"password", "secret1"}});
  auto changed = call("update", {{"idToken", fresh.body.value("idToken", "")}, {"email", "ann2@example.com"}});
  ASSERT_EQ(changed.status, 200u) << changed.text;
  EXPECT_EQ(errorOf(refresh(otherRefresh)), "TOKEN_EXPIRED");
  EXPECT_EQ(errorOf(refresh(fresh.body.value("refreshToken", ""))), "TOKEN_EXPIRED") << "the same second too";
  EXPECT_EQ(errorOf(refresh(changed.body.value("refreshToken", ""))), "") << "the caller's new session lives";
  const std::string recover = lastMail("ann@example.com", "RECOVER_EMAIL");
  ASSERT_FALSE(recover.empty()) << "the old address is told";
  ASSERT_EQ(call("update", {{"oobCode", recover}}).status, 200u);
  EXPECT_EQ(errorOf(call("signInWithPassword", {{"email", "ann@example.com"}, {"password", "secret1"}})), "");
  EXPECT_EQ(errorOf(refresh(changed.body.value("refreshToken", ""))), "TOKEN_EXPIRED");

  // Reset codes: one spends the others, and one for an old address is dead.
  ASSERT_EQ(call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "ann@example.com"}}).status, 200u);
  const std::string first = lastMail("ann@example.com", "PASSWORD_RESET");
  ASSERT_EQ(call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "ann@example.com"}}).status, 200u);
  const std::string second = lastMail("ann@example.com", "PASSWORD_RESET");
  ASSERT_EQ(call("resetPassword", {{"oobCode", second}, {"newPassword", "secret2"}}).status, 200u);
  EXPECT_EQ(errorOf(call("resetPassword", {{"oobCode", first}, {"newPassword", "secret3"}})), "INVALID_OOB_CODE");
  ASSERT_EQ(call("sendOobCode", {{"requestType", "PASSWORD_RESET"}, {"email", "ann@example.com"}}).status, 200u);
  const std::string oldAddress = lastMail("ann@example.com", "PASSWORD_RESET");
  auto signedIn = call("signInWithPassword", {{"email", "ann@example.com"}, {"password", "secret2"}});
  ASSERT_EQ(call("update", {{"idToken", signedIn.body.value("idToken", "")}, {"email", "ann3@example.com"}}).status,
            200u);
  EXPECT_EQ(errorOf(call("resetPassword", {{"oobCode", oldAddress}, {"newPassword", "secret4"}})), "INVALID_OOB_CODE");

  // Unlinking ends older sessions.
  runSql("UPDATE users SET email_verified = 1");
  auto withGoogle =
      call("signInWithIdp", {{"postBody", "providerId=google.com&id_token=" +
                                              service->issueProviderToken("google.com", "ann3@example.com", "Ann")},
                             {"requestUri", "http://localhost"}});
  ASSERT_EQ(withGoogle.status, 200u) << withGoogle.text;
  auto second_session = call("signInWithPassword", {{"email", "ann3@example.com"}, {"password", "secret2"}});
  ASSERT_EQ(call("update",
                 {{"idToken", withGoogle.body.value("idToken", "")}, {"deleteProvider", Value::array({"google.com"})}})
                .status,
            200u);
  EXPECT_EQ(errorOf(refresh(second_session.body.value("refreshToken", ""))), "TOKEN_EXPIRED");

  // With a second factor enrolled, a recent sign-in without it does not do.
  auto now1 = call("signInWithPassword", {{"email", "ann3@example.com"}, {"password", "secret2"}});
  auto enrol = v2("mfaEnrollment:start", {{"idToken", now1.body.value("idToken", "")},
                                          {"phoneEnrollmentInfo", {{"phoneNumber", "+15550020003"}}}});
  ASSERT_EQ(enrol.status, 200u) << enrol.text;
  for (const auto& m : fb::AuthInbox::shared().sms()) code = m.code;
  auto enrolled = v2("mfaEnrollment:finalize",
                     {{"idToken", now1.body.value("idToken", "")},
                      {"phoneVerificationInfo",
                       {{"sessionInfo", enrol.body["phoneSessionInfo"].value("sessionInfo", "")}, {"code", code}}}});
  ASSERT_EQ(enrolled.status, 200u) << enrolled.text;
  EXPECT_EQ(errorOf(refresh(now1.body.value("refreshToken", ""))), "TOKEN_EXPIRED") << "enrolling ends older sessions";
  auto custom = signInWithToken(*service->createCustomToken(uid));
  ASSERT_EQ(custom.status, 200u);
  EXPECT_EQ(errorOf(call("update", {{"idToken", custom.body.value("idToken", "")}, {"email", "ann4@example.com"}})),
            "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  const std::string factorId = call("lookup", {{"idToken", enrolled.body.value("idToken", "")}})
                                   .body["users"][0]["mfaInfo"][0]
                                   .value("mfaEnrollmentId", "");
  EXPECT_EQ(errorOf(v2("mfaEnrollment:withdraw",
                       {{"idToken", custom.body.value("idToken", "")}, {"mfaEnrollmentId", factorId}})),
            "CREDENTIAL_TOO_OLD_LOGIN_AGAIN");
  auto withdrawn =
      v2("mfaEnrollment:withdraw", {{"idToken", enrolled.body.value("idToken", "")}, {"mfaEnrollmentId", factorId}});
  ASSERT_EQ(withdrawn.status, 200u) << withdrawn.text;
  EXPECT_EQ(errorOf(refresh(custom.body.value("refreshToken", ""))), "TOKEN_EXPIRED")
      << "withdrawing ends older sessions";

  // Address and password changed at once (the password is hashed between two runs of
  // the request): the old address hears once, with a code that works.
  fb::AuthInbox::shared().clear();
  ASSERT_EQ(
      call("update",
           {{"idToken", withdrawn.body.value("idToken", "")}, {"email", "ann5@example.com"}, {"password", "secret5"}})
          .status,
      200u);
  ASSERT_EQ(fb::AuthInbox::shared().mail().size(), 1u);
  EXPECT_EQ(call("update", {{"oobCode", lastMail("ann3@example.com", "RECOVER_EMAIL")}}).status, 200u);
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
