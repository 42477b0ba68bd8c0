// The embedded identity service and the client's kept state: what is refused, what
// never lies on disk in the clear, what comes back after a restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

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
  lumora::net::JsonHttpResponse call(const std::string& action, const Value& body) {
    return service->handle("identitytoolkit.googleapis.com/v1/accounts:" + action, body);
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
  const std::string customAud =
      "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit";
  auto custom = [&](Value payload) {
    if (!payload.contains("aud")) payload["aud"] = customAud;
    return call("signInWithCustomToken", {{"token", fb::jwt::unsignedToken(payload)}, {"returnSecureToken", true}});
  };

  struct Case {
    const char* name;
    Value payload;
    const char* error;
  } refused[] = {
      {"provider claim", {{"uid", "mallory"}, {"claims", {{"provider", "google.com"}}}}, "FORBIDDEN_CLAIM : provider"},
      {"firebase claim", {{"uid", "mallory"}, {"claims", {{"firebase", {{"sign_in_provider", "google.com"}}}}}},
       "FORBIDDEN_CLAIM : firebase"},
      {"someone's address", {{"uid", "mallory"}, {"claims", {{"email", "vic@example.com"}}}}, "FORBIDDEN_CLAIM : email"},
      {"nonce", {{"uid", "mallory"}, {"claims", {{"nonce", "x"}}}}, "FORBIDDEN_CLAIM : nonce"},
      {"the victim's uid", {{"uid", victimUid}}, "INVALID_CUSTOM_TOKEN"},
      {"an ID token's audience", {{"uid", "mallory"}, {"aud", "demo-lumora"}}, "INVALID_CUSTOM_TOKEN"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(custom(c.payload)).substr(0, std::string(c.error).size()), c.error);
  }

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
// few, a number takes no codes for an hour after a few sessions' worth, and the e-mail
// action codes are counted together. A code is good only for what it was sent for.
TEST_F(AuthServiceTest, WrongCodesSpendTheSessionThenTheNumber) {
  auto inbox = [](const std::string& phone) {
    std::string code;
    for (const auto& m : fb::AuthInbox::shared().sms()) {
      if (m.to == phone) code = m.code;
    }
    return code;
  };
  auto send = [&](const std::string& phone) {
    return call("sendVerificationCode", {{"phoneNumber", phone}}).body.value("sessionInfo", "");
  };
  auto wrongOf = [](const std::string& code) { return code == "000000" ? std::string("111111") : std::string("000000"); };
  auto signIn = [&](const std::string& session, const std::string& code) {
    return errorOf(call("signInWithPhoneNumber", {{"sessionInfo", session}, {"code", code}}));
  };

  const std::string phone = "+15550009001";
  std::string session = send(phone);
  const std::string right = inbox(phone);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(session, wrongOf(right)), "INVALID_CODE") << i;
  EXPECT_EQ(signIn(session, right), "SESSION_EXPIRED") << "five wrong codes spend the session";
  session = send(phone);
  EXPECT_EQ(signIn(session, inbox(phone)), "") << "a new code works";

  // Ten wrong codes within the hour close the number: no codes, not even the right one.
  session = send(phone);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(signIn(session, wrongOf(inbox(phone))), "INVALID_CODE");
  EXPECT_EQ(errorOf(call("sendVerificationCode", {{"phoneNumber", phone}})), "TOO_MANY_ATTEMPTS_TRY_LATER");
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
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("identity/identity.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, ("UPDATE users SET email_verified = 1 WHERE uid = '" + uid + "'").c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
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
  ASSERT_EQ(mfa("mfaEnrollment:finalize", {{"idToken", idToken},
                                           {"phoneVerificationInfo", {{"sessionInfo", enrolSession}, {"code", inbox(factorPhone)}}}})
                .status,
            200u);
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

  // E-mail action codes: one kind is not another, and wrong ones are counted.
  ASSERT_EQ(call("sendOobCode", {{"requestType", "VERIFY_EMAIL"}, {"idToken", idToken}}).status, 200u);
  std::string verify;
  for (const auto& m : fb::AuthInbox::shared().mail()) verify = m.code;
  EXPECT_EQ(errorOf(call("resetPassword", {{"oobCode", verify}, {"newPassword", "taken-over"}})), "INVALID_OOB_CODE");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(errorOf(call("update", {{"oobCode", "guess-" + std::to_string(i)}})), "INVALID_OOB_CODE");
  EXPECT_EQ(errorOf(call("update", {{"oobCode", verify}})), "TOO_MANY_ATTEMPTS_TRY_LATER");
  now += 3601;
  EXPECT_EQ(errorOf(call("update", {{"oobCode", verify}})), "EXPIRED_OOB_CODE") << "known again after the hour";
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
            "INVALID_PASSWORD");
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
