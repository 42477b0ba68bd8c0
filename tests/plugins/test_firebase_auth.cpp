// FirebasePlugin's authentication actions over the embedded identity service: the
// texts and forms script receives, the provider flows through the device's sign-in
// sheet, second factors, and the state events of the launch.
#include <gtest/gtest.h>

#include <set>

#include "platform/firebase/AuthClient.h"
#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/AuthInbox.h"
#include "platform/firebase/GoogleSignIn.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "platform/foundation/Sha256.h"
#include "test_firebase_fixture.h"

namespace {

using firebasetest::Answer;
using lumora::Value;
namespace fb = lumora::firebase;

// Drives the plugin's authentication actions against an identity service stored in the test's own
// folder. A test sends an action under a fresh callback id, pumps the dispatch queue until answers
// arrive, and checks their status, message and keep flag. What a person would do is played by the
// test: it answers the sign-in sheet through AuthConsent and reads codes and mail from AuthInbox.
// Those two, like the Auth client and the Google instance, are shared by the process, so they are
// cleared around each test. State events are checked through the scripts the plugin runs.
class FirebaseAuthTest : public firebasetest::FirebaseTest {
 protected:
  void SetUp() override {
    FirebaseTest::SetUp();
    // The shared objects outlive a test, so a waiting sheet, an old SMS or a remembered sign-in
    // state would otherwise be taken for the work of the next one.
    fb::AuthConsent::shared().reset();
    fb::AuthInbox::shared().clear();
    FirebasePlugin::resetAuthenticationStateForTesting();
    fb::GoogleSignIn::setSharedInstance(nullptr);
    auto service = fb::IdentityService::open(dir.file("identity"), "demo-lumora");
    ASSERT_TRUE(service);
    client = fb::AuthClient::make(dir.file("auth"), "demo-lumora", "");
    client->useEmbeddedService(*service);
    // The client gets its service and becomes the shared one before launch, so that the plugin
    // finds it while starting.
    fb::Auth::setAuth(client);
    launch();
    ASSERT_TRUE(plugin);
  }
  void TearDown() override {
    fb::AuthConsent::shared().reset();
    fb::GoogleSignIn::setSharedInstance(nullptr);
    FirebaseTest::TearDown();
  }

  // Runs an action and waits for its answers (a fresh callback id each time).
  std::vector<Answer> call(const std::string& action, Value arguments = Value::array(), std::size_t count = 1) {
    // The counter also counts calls made through one(), so "Auth1" is the first action of a test.
    // Tests that wait for a second answer rebuild the id from the current value of calls.
    const std::string id = "Auth" + std::to_string(++calls);
    run(action, std::move(arguments), id);
    // The result is not checked: after 20 seconds the answers so far are returned, and the
    // caller's own expectations fail. The count is a minimum, so later answers are still possible.
    lumora::dispatch::pumpUntil([&] { return answersTo(id).size() >= count; }, std::chrono::seconds(20));
    return answersTo(id);
  }
  Answer one(const std::string& action, Value arguments = Value::array()) {
    auto list = call(action, std::move(arguments));
    EXPECT_EQ(list.size(), 1u) << action;
    // A default Answer stands in when nothing came, so a missing answer fails the comparison
    // instead of reading an empty list.
    return list.empty() ? Answer{} : list.back();
  }
  void signUp(const std::string& email = "ada@example.com") {
    auto a = one("createUserWithEmailAndPassword", Value::array({email, "secret1"}));
    ASSERT_EQ(a.status, 1u) << a.message;
    ASSERT_EQ(a.message, true);
  }
  void approveSheet(const std::string& email = "grace@example.com", const std::string& name = "Grace Hopper") {
    // The sheet appears some time after the action was sent, and there is nothing to answer before
    // that. The action must therefore already be running when this helper is called.
    ASSERT_TRUE(lumora::dispatch::pumpUntil([] { return fb::AuthConsent::shared().current().has_value(); },
                                            std::chrono::seconds(5)));
    ASSERT_TRUE(fb::AuthConsent::shared().answer({true, email, name}));
  }
  std::string lastCode(const std::string& phone) {
    std::string code;
    // The loop does not stop at a match, so a later message to the same number replaces an earlier
    // code. Second factor sign-in needs this, as its number receives two codes in one test. With
    // no match the result is empty.
    for (const auto& m : fb::AuthInbox::shared().sms()) {
      if (m.to == phone) code = m.code;
    }
    return code;
  }

  std::shared_ptr<fb::AuthClient> client;
  int calls = 0;
};

TEST_F(FirebaseAuthTest, CheckedActionsAnswerNotSignedInAndCredentialObjectsAreChecked) {
  for (const char* action : {"signOutUser", "getCurrentUser", "reloadCurrentUser", "getClaims", "updateUserProfile",
                             "updateUserEmail", "verifyBeforeUpdateEmail", "sendUserEmailVerification",
                             "updateUserPassword", "deleteUser", "enrollSecondAuthFactor",
                             "listEnrolledSecondAuthFactors", "unenrollSecondAuthFactor", "unlinkUserWithProvider",
                             "reauthenticateWithCredential"}) {
    SCOPED_TRACE(action);
    // The null argument would be invalid for several of these actions. Getting the sign-in text
    // anyway shows that the user is checked before the arguments.
    auto a = one(action, Value::array({nullptr}));
    EXPECT_EQ(a.status, 9u);
    EXPECT_EQ(a.message, "No user is currently signed");
  }
  EXPECT_EQ(one("isUserSignedIn").message, false);
  // Nothing was sent or asked on anyone's behalf.
  EXPECT_TRUE(fb::AuthInbox::shared().sms().empty());
  EXPECT_TRUE(fb::AuthInbox::shared().mail().empty());
  EXPECT_TRUE(fb::AuthConsent::shared().history().empty());
  EXPECT_EQ(client->currentFirebaseUser(), nullptr);
  // This action depends on a pending challenge rather than on a signed-in user, hence its separate
  // check and text.
  EXPECT_EQ(one("verifySecondAuthFactor", Value::array({{{"selectedIndex", 0}}})).message,
            "No multi-factor challenge exists to resolve");

  // Three ways to miss a usable credential: no object, an id that was not saved, and half of the
  // phone pair.
  struct Case {
    Value argument;
    const char* text;
  } cases[] = {
      {nullptr, "credential object must be passed as first and only argument"},
      {{{"id", 4242}}, "no native auth credential exists for specified id '4242'"},
      {{{"verificationId", "v"}},
       "credential object must either specify the id key of an existing native auth credential or the "
       "verificationId/code keys must be specified for a phone number authentication"},
  };
  for (const auto& c : cases) {
    // Nobody is signed in here, yet linking gives the credential text: unlike the actions above,
    // it checks its argument first and the user afterwards.
    for (const char* action : {"signInWithCredential", "linkUserWithCredential"}) {
      SCOPED_TRACE(std::string(action) + " " + c.argument.dump());
      auto a = one(action, Value::array({c.argument}));
      EXPECT_EQ(a.status, 9u);
      EXPECT_EQ(a.message, c.text);
    }
  }
}

TEST_F(FirebaseAuthTest, SignUpFiresTheStateEventsAndTheUserDictionaryHasItsKeysAndNumberForms) {
  signUp();
  // The token differs from run to run, so the script is matched by its start and by its provider
  // at the end. "ey" is how the base64url form of a JSON object starting with {" begins.
  auto tokenEvent = [this] {
    for (const auto& s : otherScripts()) {
      if (s.find("FirebasePlugin._onAuthIdTokenChange({\"idToken\": \"ey") == 0 &&
          s.find("\"providerId\": \"password\"})") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  // The event comes on its own path and may arrive after the answer to the sign-up, so the test
  // has to pump for it.
  EXPECT_TRUE(lumora::dispatch::pumpUntil(tokenEvent, std::chrono::seconds(10)));
  auto scripts = otherScripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "FirebasePlugin._onAuthStateChange(true)"), scripts.end());
  EXPECT_EQ(one("isUserSignedIn").message, true);

  auto user = one("getCurrentUser");
  ASSERT_EQ(user.status, 1u);
  const Value& u = user.message;
  EXPECT_EQ(u["email"], "ada@example.com");
  // Flags arrive as the numbers 0 and 1 and timestamps as floating-point numbers. Script may rely
  // on these forms, so a change to true and false would break the contract. Values the user does
  // not have, such as a name, are left out rather than sent as null.
  EXPECT_TRUE(u["emailIsVerified"].is_number_integer());
  EXPECT_EQ(u["emailIsVerified"], 0);
  EXPECT_EQ(u["isAnonymous"], 0);
  EXPECT_TRUE(u["creationTimestamp"].is_number_float());
  EXPECT_TRUE(u["lastSignInTimestamp"].is_number_float());
  EXPECT_FALSE(u.contains("photoUrl"));
  EXPECT_FALSE(u.contains("name"));
  EXPECT_EQ(u["providerId"], "password");
  EXPECT_EQ(u["providers"][0]["providerId"], "password");
  EXPECT_EQ(u["providers"][0]["email"], "ada@example.com");
  EXPECT_FALSE(lumora::stringOr(u, "idToken").empty());

  // The key is photoUri on the way in and photoUrl on the way out.
  ASSERT_EQ(one("updateUserProfile", Value::array({{{"name", "Ada"}, {"photoUri", "https://example.com/a.png"}}})).status, 1u);
  auto reloaded = one("reloadCurrentUser");
  EXPECT_EQ(reloaded.message["name"], "Ada");
  EXPECT_EQ(reloaded.message["photoUrl"], "https://example.com/a.png");
  EXPECT_EQ(one("getClaims").message["email"], "ada@example.com");

  auto signedOut = one("signOutUser");
  EXPECT_EQ(signedOut.status, 1u);
  // The sign-out events may follow the answer. The list taken earlier is a snapshot, so it is
  // fetched again once things have settled.
  settle();
  scripts = otherScripts();
  EXPECT_EQ(scripts.back(), "FirebasePlugin._onAuthIdTokenChange()");
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "FirebasePlugin._onAuthStateChange(false)"), scripts.end());
}

TEST_F(FirebaseAuthTest, ServiceErrorsBecomeThePlatformsDescriptionsAndACredentialInUseComesAsJsonText) {
  signUp();
  auto again = one("createUserWithEmailAndPassword", Value::array({"ada@example.com", "secret1"}));
  EXPECT_EQ(again.status, 9u);
  EXPECT_EQ(again.message, "The email address is already in use by another account.");
  // A new project answers a wrong password as any wrong credential (e-mail enumeration
  // protection); without the protection, the answer names the password.
  EXPECT_EQ(one("signInUserWithEmailAndPassword", Value::array({"ada@example.com", "nope-nope"})).message,
            "The supplied auth credential is malformed or has expired.");
  (*client->embeddedService())->setEmailEnumerationProtection(false);
  EXPECT_EQ(one("signInUserWithEmailAndPassword", Value::array({"ada@example.com", "nope-nope"})).message,
            "The password is invalid or the user does not have a password.");
  EXPECT_EQ(one("signInUserWithEmailAndPassword", Value::array({"bob@example.com", "nope-nope"})).message,
            "There is no user record corresponding to this identifier. The user may have been deleted.");

  // An e-mail credential kept natively signs in, and links again afterwards.
  auto saved = one("authenticateUserWithEmailAndPassword", Value::array({"ada@example.com", "secret1"}));
  // This flag is the text "true", not a boolean. The id beside it is a number that stands for a
  // credential kept on the native side; script passes back the id alone.
  EXPECT_EQ(saved.message["instantVerification"], "true");
  ASSERT_TRUE(saved.message["id"].is_number_integer());
  Value byId = {{"id", saved.message["id"]}};
  EXPECT_EQ(one("signInWithCredential", Value::array({byId})).message, true);
  // The same credential again: the user has a password already, and it stays.
  auto relinked = one("linkUserWithCredential", Value::array({byId}));
  EXPECT_EQ(relinked.status, 9u);
  EXPECT_EQ(relinked.message, "User can only be linked to one identity for the given provider.");

  // Google's account belongs to one user; linking it to another fails with 17025.
  call("authenticateUserWithGoogle", Value::array(), 1);
  // The call above returned with the first, pending answer while the sheet was still open.
  // Approving it brings the second answer, which carries the credential id.
  approveSheet();
  auto google = waitForAnswers("Auth" + std::to_string(calls), 2);
  Value googleCredential = {{"id", google.back().message["id"]}};
  ASSERT_EQ(one("signInWithCredential", Value::array({googleCredential})).message, true);
  // Signing in with the credential first gave the Google account an owner. The anonymous user now
  // replaces that owner as current user, so linking the same credential has to collide.
  ASSERT_EQ(one("signInUserAnonymously").message, true);
  auto inUse = one("linkUserWithCredential", Value::array({googleCredential}));
  ASSERT_EQ(inUse.status, 9u);
  // The details come as JSON inside a string, so they need a second parse before the keys can be
  // read.
  ASSERT_TRUE(inUse.message.is_string());
  auto parsed = lumora::parseJson(inUse.message.get<std::string>(), false);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["errorCode"], 17025);
  EXPECT_EQ((*parsed)["errorDomain"], "FIRAuthErrorDomain");
  EXPECT_EQ((*parsed)["FIRAuthErrorUserInfoNameKey"], "ERROR_CREDENTIAL_ALREADY_IN_USE");
  EXPECT_EQ((*parsed)["FIRAuthErrorUserInfoEmailKey"], "grace@example.com");
  // The error brings a saved credential of its own, with a fresh native id field, so script can
  // sign in as the account's owner instead of linking.
  EXPECT_EQ((*parsed)["updatedCredential"]["provider"], "google.com");
  EXPECT_TRUE((*parsed)["updatedCredential"]["id"].is_number_integer());
}

TEST_F(FirebaseAuthTest, GoogleAnswersNoResultFirstThenOnceAndSignOutReportsAFailedDisconnection) {
  auto first = call("authenticateUserWithGoogle");
  ASSERT_EQ(first.size(), 1u);
  // Status 0 with keep set holds the callback open while the sheet is showing. Without keep, the
  // real answer could not be delivered to the same id.
  EXPECT_EQ(first[0].status, 0u);
  EXPECT_TRUE(first[0].keep);
  ASSERT_EQ(fb::AuthConsent::shared().current()->title(), "Sign in to org.lumora.firebase with Google");
  approveSheet();
  auto answers = waitForAnswers("Auth1", 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 1u);
  EXPECT_FALSE(answers[1].keep);
  EXPECT_EQ(answers[1].message["instantVerification"], "true");
  EXPECT_FALSE(lumora::stringOr(answers[1].message, "idToken").empty());
  settle();
  // Waiting for two answers would not notice a third, so the count is taken again after settling.
  EXPECT_EQ(answersTo("Auth1").size(), 2u);
  ASSERT_EQ(one("signInWithCredential", Value::array({{{"id", answers[1].message["id"]}}})).message, true);

  // Applies to the next disconnection. Signing out then answers twice on one callback: first the
  // Google error, then success, because the failed disconnection does not stop the sign-out
  // itself.
  fb::AuthConsent::shared().failNextGoogleDisconnect(true);
  auto signOut = call("signOutUser", Value::array(), 2);
  ASSERT_EQ(signOut.size(), 2u);
  EXPECT_EQ(signOut[0].status, 9u);
  EXPECT_EQ(signOut[0].message.get<std::string>().rfind("Error signing out of Google: ", 0), 0u);
  EXPECT_EQ(signOut[1].status, 1u);
  EXPECT_EQ(one("isUserSignedIn").message, false);

  call("authenticateUserWithGoogle");
  ASSERT_TRUE(lumora::dispatch::pumpUntil([] { return fb::AuthConsent::shared().current().has_value(); }));
  // Refuses the sheet. The pending answer came first, so the cancellation is the second one.
  fb::AuthConsent::shared().answer({false});
  auto cancelled = waitForAnswers("Auth" + std::to_string(calls), 2);
  EXPECT_EQ(cancelled.back().status, 9u);
  EXPECT_EQ(cancelled.back().message, "The user canceled the sign-in flow.");
}

TEST_F(FirebaseAuthTest, AppleCarriesTheHashedNonceAndAnswersTheRawOne) {
  auto first = call("authenticateUserWithApple");
  EXPECT_EQ(first[0].status, 0u);
  EXPECT_TRUE(first[0].keep);
  approveSheet("dee@example.com", "Dee Jay");
  auto answers = waitForAnswers("Auth1", 2);
  ASSERT_EQ(answers.size(), 2u);
  const Value& r = answers[1].message;
  const std::string raw = lumora::stringOr(r, "rawNonce");
  // Script gets the raw nonce, while the token carries its SHA-256 in hex. Whoever verifies the
  // sign-in hashes the raw value and compares, so swapping the two forms would make the credential
  // useless.
  ASSERT_EQ(raw.size(), 32u);
  auto token = fb::jwt::decode(lumora::stringOr(r, "idToken"));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->payload["nonce"], lumora::sha256Hex(raw));
  EXPECT_EQ(FirebasePlugin::stringBySha256HashingString("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The sheet was given one full name, "Dee Jay", and the answer splits it into given and family
  // name.
  EXPECT_EQ(r["givenName"], "Dee");
  EXPECT_EQ(r["familyName"], "Jay");
  EXPECT_EQ(one("signInWithCredential", Value::array({{{"id", r["id"]}}})).message, true);
}

// Known answers: each byte below 64 picks its character (digits, A to Z without W, a to z,
// "-", "." and "_"), larger bytes are skipped, and bytes are drawn 16 at a time.
TEST(FirebaseNonce, BytesPickCharactersInOrder) {
  // Traced: 0, 9, 10, 31, 32 and 34 give "09AVXZ", with X following V because W is left out. 64 is
  // skipped, 35 and 60 give "az", 61 to 63 give "-._", 200 and 255 are skipped, and 1 and 2 give
  // "12". That is 13 characters from 16 bytes, three of them skipped, so one batch is just enough.
  const std::vector<std::uint8_t> bytes = {0, 9, 10, 31, 32, 34, 64, 35, 60, 61, 62, 63, 200, 255, 1, 2, 3, 4};
  std::size_t drawn = 0;
  // Past the end of the list the source supplies zeros and keeps counting, so a second batch would
  // show in drawn instead of reading out of bounds.
  auto source = [&](std::uint8_t& byte) {
    byte = drawn < bytes.size() ? bytes[drawn] : 0;
    ++drawn;
    return true;
  };
  EXPECT_EQ(FirebasePlugin::randomNonce(13, source), "09AVXZaz-._12");
  EXPECT_EQ(drawn, 16u);
}

// Any OAuth provider: the custom parameters reach the sheet as text (other values as
// their JSON), and only text scopes are asked for, in order.
TEST_F(FirebaseAuthTest, OAuthCarriesCustomParametersAndScopesToTheSheet) {
  run("authenticateUserWithOAuth",
      Value::array({"github.com",
                    {{"login_hint", "ada"}, {"allow_signup", false}, {"n", 2}},
                    Value::array({"repo", 5, "read:user"})}),
      "OA1");
  approveSheet();
  auto answers = waitForAnswers("OA1");
  // The single answer already holds the credential; this flow sends no pending answer first, as
  // Google and Apple do.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message["instantVerification"], "true");
  EXPECT_TRUE(answers[0].message["id"].is_number());
  const auto asked = fb::AuthConsent::shared().history().back();
  // The sheet takes text, so false becomes "false" and 2 becomes "2". The scope 5 is dropped
  // instead of being converted, and the remaining two keep their order.
  EXPECT_EQ(asked.customParameters,
            (std::map<std::string, std::string>{{"login_hint", "ada"}, {"allow_signup", "false"}, {"n", "2"}}));
  EXPECT_EQ(asked.scopes, (std::vector<std::string>{"repo", "read:user"}));
  EXPECT_EQ(FirebasePlugin::oauthProviderInUse()->providerId(), "github.com");
}

// Facebook: the access token becomes a saved credential at once; the embedded service
// signs nobody in with a token it never issued, and linking needs somebody signed in.
TEST_F(FirebaseAuthTest, FacebookCredentialIsSavedAndAForgedTokenSignsNobodyIn) {
  auto saved = one("authenticateUserWithFacebook", Value::array({"EAAforged-token"}));
  ASSERT_EQ(saved.status, 1u) << saved.message;
  EXPECT_EQ(saved.message["instantVerification"], "true");
  ASSERT_TRUE(saved.message["id"].is_number());
  const Value credential = {{"id", saved.message["id"]}};

  // The saved id is valid, so the argument check passes and the missing user is what stops the
  // link.
  auto link = one("linkUserWithCredential", Value::array({credential}));
  EXPECT_EQ(link.status, 9u);
  EXPECT_EQ(link.message, "No user is currently signed");

  auto signIn = one("signInWithCredential", Value::array({credential}));
  EXPECT_EQ(signIn.status, 9u);
  EXPECT_EQ(client->currentFirebaseUser(), nullptr);
}

TEST_F(FirebaseAuthTest, MicrosoftSendsConsentPromptAndTheLocaleOnlyWhenGiven) {
  struct Case {
    Value arguments;
    // No argument and an explicit null are treated alike: the locale key is absent, not empty.
    std::map<std::string, std::string> parameters;
  } cases[] = {
      {Value::array(), {{"prompt", "consent"}}},
      {Value::array({nullptr}), {{"prompt", "consent"}}},
      {Value::array({"fr"}), {{"prompt", "consent"}, {"locale", "fr"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // This bypasses call() but uses its counter, so each round has its own id and cannot pick up
    // the answer of the round before.
    run("authenticateUserWithMicrosoft", c.arguments, "MS" + std::to_string(++calls));
    approveSheet();
    auto answers = waitForAnswers("MS" + std::to_string(calls));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].message["instantVerification"], "true");
    EXPECT_EQ(FirebasePlugin::oauthProviderInUse()->providerId(), "microsoft.com");
    // Compared twice on purpose: once on the provider the plugin holds and once on what the sheet
    // was asked, so a parameter lost between them is noticed.
    EXPECT_EQ(FirebasePlugin::oauthProviderInUse()->customParameters, c.parameters);
    EXPECT_EQ(fb::AuthConsent::shared().history().back().customParameters, c.parameters);
  }
}

TEST_F(FirebaseAuthTest, SecondFactorEnrolmentThenChallengeWithIndexChecks) {
  signUp("mfa@example.com");
  // Enrolling is refused until the address is verified, so the steps below go through the mail
  // first.
  auto sent = one("enrollSecondAuthFactor", Value::array({"+15550001111", Value::object()}));
  EXPECT_EQ(sent.message, "The operation requires a verified email.");
  ASSERT_EQ(one("sendUserEmailVerification", Value::array({{{"url", "https://example.com/done"},
                                                            {"handleCodeInApp", true}}})).status, 1u);
  auto mail = fb::AuthInbox::shared().mail();
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(mail.back().link.find("continueUrl=https%3A%2F%2Fexample.com%2Fdone"), std::string::npos);
  bool applied = false;
  // Plays the user opening the link from the mail. It goes straight to the client and not through
  // the plugin, so the user has to be reloaded before the new state shows.
  client->applyActionCode(mail.back().code, [&](auto) { applied = true; });
  lumora::dispatch::pumpUntil([&] { return applied; });
  EXPECT_EQ(one("reloadCurrentUser").message["emailIsVerified"], 1);

  // The same action does both steps. Without a credential it sends a code and answers a
  // verificationId; called again with that id and the code, it completes the enrolment and answers
  // true.
  auto started = one("enrollSecondAuthFactor", Value::array({"+15550001111", {{"displayName", "work"}}}));
  ASSERT_EQ(started.status, 1u) << started.message;
  const std::string vid = lumora::stringOr(started.message, "verificationId");
  // A credential with just one of its two parts is refused and does not fall back to sending
  // another code. The verification started above stays usable.
  EXPECT_EQ(one("enrollSecondAuthFactor", Value::array({"+15550001111", {{"credential", {{"code", "1"}}}}})).message,
            "'verificationId' and/or 'code' properties not found on 'credential' object");
  auto enrolled = one("enrollSecondAuthFactor", Value::array({"+15550001111",
                                                             {{"displayName", "work"},
                                                              {"credential", {{"verificationId", vid},
                                                                              {"code", lastCode("+15550001111")}}}}}));
  ASSERT_EQ(enrolled.message, true);
  auto list = one("listEnrolledSecondAuthFactors").message;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["index"], 0);
  EXPECT_EQ(list[0]["displayName"], "work");
  EXPECT_EQ(list[0]["phoneNumber"], "+15550001111");

  ASSERT_EQ(one("signOutUser").status, 1u);
  auto challenged = one("signInUserWithEmailAndPassword", Value::array({"mfa@example.com", "secret1"}));
  // A correct password is not enough now. The answer has error status but an object as message,
  // listing the factors by index so that script can choose one.
  ASSERT_EQ(challenged.status, 9u);
  EXPECT_EQ(challenged.message["errorMessage"], "Second factor required");
  EXPECT_EQ(challenged.message["secondFactors"][0]["index"], 0);
  EXPECT_EQ(challenged.message["secondFactors"][0]["displayName"], "work");

  // Indexes start at 0, so with one factor the index 1 is already too large. None of these
  // refusals uses up the challenge, since the valid choice below still succeeds.
  struct Case {
    Value params;
    const char* text;
  } cases[] = {
      {{{"selectedIndex", 1}}, "Selected index value (1) exceeds the number of enrolled factors (1)"},
      {{{"selectedIndex", -1}}, "Selected index value (-1) must be a positive integer"},
      {{{"credential", {{"verificationId", "x"}}}},
       "'verificationId' and/or 'code' properties not found on 'credential' object"},
      {Value::object(),
       "Neither 'selectedIndex' or 'credential' properties found on 'params' object - either one must be specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(one("verifySecondAuthFactor", Value::array({c.params})).message, c.text);
  }
  // Choosing a factor sends a new code and answers a new verificationId. The two belong together,
  // so the code is looked up after this call.
  auto hint = one("verifySecondAuthFactor", Value::array({{{"selectedIndex", 0}}}));
  ASSERT_EQ(hint.status, 1u);
  auto resolved = one("verifySecondAuthFactor",
                      Value::array({{{"credential", {{"verificationId", hint.message["verificationId"]},
                                                     {"code", lastCode("+15550001111")}}}}}));
  EXPECT_EQ(resolved.message, true);
  // The rejected index removes nothing: the factor at 0 is still there to be removed by the next
  // call.
  EXPECT_EQ(one("unenrollSecondAuthFactor", Value::array({1})).message,
            "Selected index value (1) exceeds the number of enrolled factors (1)");
  EXPECT_EQ(one("unenrollSecondAuthFactor", Value::array({0})).status, 1u);
  EXPECT_EQ(one("listEnrolledSecondAuthFactors").message, Value::array());
}

TEST_F(FirebaseAuthTest, ReauthenticateUnlinkAndACancelledProviderAnswerTheirOutcomes) {
  signUp("rae@example.com");
  auto good = one("authenticateUserWithEmailAndPassword", Value::array({"rae@example.com", "secret1"}));
  // Saving a credential does not check the password, so the wrong one gets an id as well. The
  // mistake comes out when the credential is used.
  auto bad = one("authenticateUserWithEmailAndPassword", Value::array({"rae@example.com", "wrong-1"}));
  EXPECT_EQ(one("reauthenticateWithCredential", Value::array({{{"id", good.message["id"]}}})).message, true);
  EXPECT_EQ(one("reauthenticateWithCredential", Value::array({{{"id", bad.message["id"]}}})).message,
            "The supplied auth credential is malformed or has expired.");

  EXPECT_EQ(one("unlinkUserWithProvider", Value::array({"google.com"})).message,
            "User was not linked to an account with the given provider.");
  call("authenticateUserWithGoogle");
  approveSheet("rae.google@example.com", "Rae");
  auto google = waitForAnswers("Auth" + std::to_string(calls), 2);
  ASSERT_EQ(one("linkUserWithCredential", Value::array({{{"id", google.back().message["id"]}}})).message, true);
  // The password and the linked Google account make two providers; unlinking Google brings the
  // count back to one.
  EXPECT_EQ(one("getCurrentUser").message["providers"].size(), 2u);
  EXPECT_EQ(one("unlinkUserWithProvider", Value::array({"google.com"})).status, 1u);
  EXPECT_EQ(one("getCurrentUser").message["providers"].size(), 1u);

  run("authenticateUserWithOAuth", Value::array({"github.com"}), "OAuth");
  ASSERT_TRUE(lumora::dispatch::pumpUntil([] { return fb::AuthConsent::shared().current().has_value(); }));
  fb::AuthConsent::shared().answer({false});
  auto cancelled = waitForAnswers("OAuth");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].status, 9u);
  EXPECT_EQ(cancelled[0].message, "The interaction was cancelled by the user.");
}

TEST_F(FirebaseAuthTest, NumbersOutOfRangeAreAnsweredNotConverted) {
  signUp("num@example.com");
  // Both values lie above the signed 64-bit range and are held at its maximum,
  // 9223372036854775807, before the comparison with the number of factors. Converting 1e300
  // directly would be undefined in C++, and the unsigned value could wrap to -1 and get the wrong
  // message.
  for (const Value& index : {Value(1e300), Value(18446744073709551615ull)}) {
    SCOPED_TRACE(index.dump());
    EXPECT_EQ(one("unenrollSecondAuthFactor", Value::array({index})).message,
              "Selected index value (9223372036854775807) exceeds the number of enrolled factors (0)");
  }
  EXPECT_EQ(one("unenrollSecondAuthFactor", Value::array({-1e300})).message,
            "Selected index value (-9223372036854775808) must be a positive integer");
  // A port must lie between 1 and 65535. 70000 would become 4464 if cut to 16 bits, so it has to
  // be refused before it is narrowed.
  for (const Value& port : {Value(70000), Value(0), Value(-1), Value(1e20)}) {
    SCOPED_TRACE(port.dump());
    EXPECT_EQ(one("useAuthEmulator", Value::array({"127.0.0.1", port})).status, 9u);
  }
  // The refused ports left the client on its embedded service.
  EXPECT_EQ(client->backend(), "embedded");
  EXPECT_FALSE(fb::portOf("99999"));
  EXPECT_EQ(fb::portOf("9099"), 9099u);
}

// The page may point sign-ins (passwords, the kept session) at an emulator on this
// machine only, unless the app's configuration names the host.
TEST_F(FirebaseAuthTest, TheAuthEmulatorIsThisMachineUnlessTheConfigurationNamesAnother) {
  // The whole 127 range counts as this machine, and case does not matter. "127.0.0.1.evil.example"
  // begins like a loopback address but is an ordinary host name, so comparing the beginning of the
  // text would not do.
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {{"localhost", true},
               {"127.0.0.1", true},
               {"127.3.2.1", true},
               {"[::1]", true},
               {"LocalHost", true},
               {"evil.example", false},
               {"127.0.0.1.evil.example", false},
               {"10.0.0.2", false},
               {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(one("useAuthEmulator", Value::array({c.host, 9099})).status, c.allowed ? 1u : 9u);
  }
  // The refused hosts came later and did not replace the address. The spelling is kept as given,
  // even though the comparison ignores case.
  EXPECT_EQ(client->backendIdentity(), "emulator http://LocalHost:9099/") << "the last host allowed";
  controller->settingsStore()->set("FirebaseAuthEmulatorHosts", "dev.example.test, 10.0.0.2");
  EXPECT_EQ(one("useAuthEmulator", Value::array({"10.0.0.2", 9099})).status, 1u);
  EXPECT_EQ(one("useAuthEmulator", Value::array({"Dev.Example.Test", 9099})).status, 1u);
  EXPECT_EQ(one("useAuthEmulator", Value::array({"evil.example", 9099})).status, 9u);
}

TEST_F(FirebaseAuthTest, PhoneSignInLanguageAndAStrayAppleCompletion) {
  auto verification = one("verifyPhoneNumber", Value::array({"+15550002222"}));
  ASSERT_EQ(verification.status, 1u);
  EXPECT_EQ(verification.message["instantVerification"], "false");
  // No native credential exists yet, so there is no id. Script signs in with the verificationId
  // and the code from the SMS instead.
  EXPECT_FALSE(verification.message.contains("id"));
  auto phone = one("signInWithCredential", Value::array({{{"verificationId", verification.message["verificationId"]},
                                                          {"code", lastCode("+15550002222")}}}));
  EXPECT_EQ(phone.message, true);
  EXPECT_EQ(one("getCurrentUser").message["phoneNumber"], "+15550002222");
  EXPECT_EQ(one("verifyPhoneNumber", Value::array({"5"})).status, 9u);

  // This action sends no answer, so it is started with run; call would pump for the full 20
  // seconds. Settling first makes the empty list meaningful.
  run("setLanguageCode", Value::array({"de"}), "Lang");
  settle();
  EXPECT_TRUE(answersTo("Lang").empty());
  EXPECT_EQ(client->languageCode(), "de");

  // A Sign in with Apple completion without a request: logged, nothing answered.
  const auto before = answers().size();
  plugin->appleSignInDidComplete(fb::AppleIDCredential{std::string("token")});
  settle();
  EXPECT_EQ(answers().size(), before);
  auto scripts = otherScripts();
  // The log message reaches the page as a script, so it is looked for among the scripts that are
  // not answers. Its surroundings are not checked, just the text.
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& s) {
    return s.find("Invalid state: A login callback was received, but no login request was sent.") != std::string::npos;
  }));
}

}  // namespace
