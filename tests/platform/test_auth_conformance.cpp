// One table of sign-in scenarios run against both backends of the authentication
// client: the identity service embedded in the app and Firebase's own Auth emulator.
// Both must give the same outcomes and error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "auth_test_support.h"
#include "platform/firebase/IdentityService.h"
#include "platform/firebase/Jwt.h"
#include "support/FirebaseEmulator.h"
#include "support/TempDir.h"

using namespace authtest;

namespace {

// What a scenario works with: the client under test, a reader for the codes sent by SMS and mail,
// and three hooks (later, sign, protect) that hide how the two backends differ. runAll builds a
// new one for each scenario, while the client behind it is shared by the whole run, so accounts
// made earlier are still there.
struct Context {
  std::shared_ptr<fb::AuthClient> client;
  CodeSource codes;
  std::string tag;  // makes addresses and numbers unique per scenario

  std::string email(const std::string& name) const { return name + "-" + tag + "@example.com"; }
  // Takes the last three digits of the tag, which come from runAll's counter: with the tag
  // "234107", phone(1) is "+15551071001". The counter starts at 100, so a tag has at least three
  // characters and the subtraction does not wrap.
  std::string phone(int n) const { return "+1555" + tag.substr(tag.size() - 3) + std::to_string(1000 + n); }
  // Null when nobody is signed in; scenarios compare it with nullptr after a deletion or a refused
  // sign-in.
  std::shared_ptr<fb::FirebaseUser> user() const { return client->currentFirebaseUser(); }
  // Turns the callback of createUser into a returned outcome. A successful sign-up also makes the
  // new account the client's current user, so scenarios that go on to test a sign-in sign out
  // first.
  UserOutcome signUp(const std::string& email, const std::string& password = "secret1") const {
    return waitUser([&](auto done) { client->createUser(email, password, done); });
  }
  // Calls add up over a run and are not undone between scenarios, so one that moves the clock also
  // moves it for those after it in the table.
  std::function<void(std::int64_t)> later;  // moves the service's clock on (the emulator asks for no recent sign-in)

  // Issued by the embedded service in both runs, also when the client talks to the emulator. With
  // verified set to false the token carries the address as one the provider has not confirmed.
  std::string googleToken(const std::string& email, bool verified = true) const {
    return (*client->embeddedService())->issueProviderToken("google.com", email, "Grace Hopper", {}, verified);
  }
  // A custom token with the payload's fields, signed as the backend takes them (the
  // embedded service: with the project's service key; the emulator takes them unsigned).
  std::function<std::string(const Value& payload)> sign;
  // Fills in the fields a valid custom token needs, lets the scenario replace them, then signs
  // with the backend's own hook.
  std::string customToken(const Value& payload) const {
    // The real time, not the clock that later() moves: after later(360) the embedded service sees
    // such a token as six minutes old, with 54 of its 60 minutes left.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Value p = {{"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
               {"iat", now},
               {"exp", now + 3600}};
    // Overwrites fields of the same name, which is how a scenario swaps in a wrong audience while
    // the times stay valid.
    p.update(payload);
    return sign(p);
  }
  // The project's e-mail enumeration protection (the tests start each scenario with it off).
  std::function<void(bool)> protect;
};

// A name for the failure trace and a body that gets everything through its Context. A failed
// ASSERT returns from the body alone, so the scenarios after it still run.
struct Scenario {
  const char* name;
  std::function<void(Context&)> run;
};

// Built on the first call and then shared by both tests, so the two backends go through the same
// steps in the same order.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"sign up",
       [](Context& c) {
         auto signedUp = c.signUp(c.email("ada"));
         // Must stop here on failure, because the lines below dereference the user.
         ASSERT_EQ(signedUp.code(), 0);
         auto p = signedUp.user->profile();
         EXPECT_EQ(p.email, c.email("ada"));
         EXPECT_FALSE(p.isAnonymous);
         ASSERT_EQ(p.providerData.size(), 1u);
         EXPECT_EQ(p.providerData[0].providerId, "password");
         EXPECT_GT(p.creationMillis, 0);
         auto token = waitTokenResult(signedUp.user, false);
         ASSERT_TRUE(token);
         EXPECT_EQ(token->signInProvider, "password");
         // Compares the pointers: the client hands out the very user object that the sign-up
         // returned.
         EXPECT_EQ(c.user(), signedUp.user);
       }},
      {"duplicate e-mail, wrong password, unknown user, weak password",
       [](Context& c) {
         ASSERT_EQ(c.signUp(c.email("dup")).code(), 0);
         EXPECT_EQ(c.signUp(c.email("dup")).code(), 17007);
         // This and the next line get different codes because runAll turned enumeration protection
         // off; with it on, both answers are 17004, as a later scenario checks.
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("dup"), "wrong-1", done); }).code(), 17009);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("nobody"), "secret1", done); }).code(), 17011);
         EXPECT_EQ(c.signUp(c.email("weak"), "123").code(), 17026);
         EXPECT_EQ(c.signUp("not-an-address", "secret1").code(), 17008);
       }},
      {"anonymous",
       [](Context& c) {
         auto anonymous = waitUser([&](auto done) { c.client->signInAnonymously(done); });
         ASSERT_EQ(anonymous.code(), 0);
         EXPECT_TRUE(anonymous.user->profile().isAnonymous);
         EXPECT_TRUE(anonymous.user->profile().email.empty());
       }},
      {"custom token with claims, also for an account that has other ways in",
       [](Context& c) {
         auto made = c.client->createCustomToken("custom-" + c.tag, {{"role", "admin"}});
         ASSERT_TRUE(made) << made.error().message;
         auto signedIn = waitUser([&](auto done) { c.client->signInWithCustomToken(*made, done); });
         ASSERT_EQ(signedIn.code(), 0);
         // The uid comes from the token and not from the service, so the app's backend decides
         // which account is meant.
         EXPECT_EQ(signedIn.user->uid(), "custom-" + c.tag);
         auto result = waitTokenResult(signedIn.user, false);
         ASSERT_TRUE(result);
         EXPECT_EQ(result->claims.value("role", ""), "admin");
         EXPECT_EQ(result->signInProvider, "custom");
         EXPECT_EQ(waitUser([&](auto done) { c.client->signInWithCustomToken("not a token", done); }).code(), 17000);

         auto signedUp = c.signUp(c.email("backend"));
         ASSERT_EQ(signedUp.code(), 0);
         // Copied before signing out, to compare with the account the custom token leads to.
         const std::string uid = signedUp.user->uid();
         ASSERT_TRUE(c.client->signOut());
         // Names the uid of an existing password account. The same uid and address afterwards show
         // that the token signed in to that account and did not make a second one.
         auto again =
             waitUser([&](auto done) { c.client->signInWithCustomToken(*c.client->createCustomToken(uid), done); });
         ASSERT_EQ(again.code(), 0);
         EXPECT_EQ(again.user->uid(), uid);
         EXPECT_EQ(again.user->profile().email, c.email("backend"));
       }},
      {"e-mail enumeration protection: one answer for a wrong address and a wrong password",
       [](Context& c) {
         // Not switched back at the end: runAll turns it off before the next scenario.
         c.protect(true);
         ASSERT_EQ(c.signUp(c.email("quiet")).code(), 0);
         ASSERT_TRUE(c.client->signOut());
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("quiet"), "wrong-1", done); }).code(), 17004);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("nobody"), "secret1", done); }).code(), 17004);
         // The call reports success for an address without an account, so the empty mailbox on the
         // next line is what tells that nothing was sent. The two lines after it are the
         // counterpart with a real account.
         EXPECT_EQ(waitError([&](auto done) { c.client->sendPasswordReset(c.email("ghost"), std::nullopt, done); }), 0);
         EXPECT_TRUE(c.codes.mail(c.email("ghost"), "PASSWORD_RESET").empty());
         EXPECT_EQ(waitError([&](auto done) { c.client->sendPasswordReset(c.email("quiet"), std::nullopt, done); }), 0);
         EXPECT_FALSE(c.codes.mail(c.email("quiet"), "PASSWORD_RESET").empty());
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("quiet"), "secret1", done); }).code(), 0);
       }},
      {"phone with a wrong code, then the right one",
       [](Context& c) {
         auto sent = waitText([&](auto done) { c.client->verifyPhoneNumber(c.phone(1), done); });
         ASSERT_EQ(sent.code, 0);
         const std::string code = c.codes.sms(c.phone(1));
         ASSERT_EQ(code.size(), 6u);
         // The real code could happen to be "000000"; then "111111" is sent, so that the attempt
         // is wrong in either case.
         const std::string wrong = code == "000000" ? "111111" : "000000";
         EXPECT_EQ(waitUser([&](auto done) {
                     c.client->signInWithCredential(fb::AuthCredential::phone(sent.text, wrong), done);
                   }).code(),
                   17044);
         // Uses the same session text as the failed attempt: one wrong code does not spend the
         // session.
         auto signedIn = waitUser([&](auto done) {
           c.client->signInWithCredential(fb::AuthCredential::phone(sent.text, code), done);
         });
         ASSERT_EQ(signedIn.code(), 0);
         EXPECT_EQ(signedIn.user->profile().phoneNumber, c.phone(1));
         EXPECT_EQ(waitText([&](auto done) { c.client->verifyPhoneNumber("12", done); }).code, 17042);
       }},
      {"link an e-mail to an anonymous user",
       [](Context& c) {
         auto anonymous = waitUser([&](auto done) { c.client->signInAnonymously(done); });
         ASSERT_EQ(anonymous.code(), 0);
         auto linked = waitUser([&](auto done) {
           anonymous.user->link(fb::AuthCredential::emailPassword(c.email("upgrade"), "secret1"), done);
         });
         ASSERT_EQ(linked.code(), 0);
         // Linking upgrades the account in place: the uid stays and the user is no longer
         // anonymous.
         EXPECT_EQ(linked.user->uid(), anonymous.user->uid());
         EXPECT_EQ(c.user()->profile().email, c.email("upgrade"));
         EXPECT_FALSE(c.user()->profile().isAnonymous);
       }},
      {"link a credential already in use",
       [](Context& c) {
         const std::string address = c.email("grace");
         auto google = fb::AuthCredential::oauth("google.com", c.googleToken(address));
         // The first sign-in with this credential makes the account that owns it. The anonymous
         // sign-in below then takes its place as current user, with no sign-out in between.
         auto owner = waitUser([&](auto done) { c.client->signInWithCredential(google, done); });
         ASSERT_EQ(owner.code(), 0);
         EXPECT_EQ(owner.user->profile().email, address);
         auto other = waitUser([&](auto done) { c.client->signInAnonymously(done); });
         ASSERT_EQ(other.code(), 0);
         auto linked = waitUser([&](auto done) { other.user->link(google, done); });
         // The credential itself belongs to the first account, hence 17025. Where just the address
         // is taken, a later scenario expects 17007.
         ASSERT_EQ(linked.code(), 17025);
         EXPECT_EQ(linked.error->name, "ERROR_CREDENTIAL_ALREADY_IN_USE");
         EXPECT_EQ(linked.error->email, address);
         // The error carries the address and a credential, which gives the app what it needs to
         // sign in to the owning account.
         ASSERT_TRUE(linked.error->updatedCredential);
         EXPECT_EQ(linked.error->updatedCredential->provider, "google.com");
         // The refused link leaves the anonymous user signed in.
         EXPECT_EQ(c.user()->uid(), other.user->uid());
       }},
      {"verification e-mail applied, SMS second factor enrolled, then required and resolved",
       [](Context& c) {
         const std::string address = c.email("mfa");
         auto signedUp = c.signUp(address);
         ASSERT_EQ(signedUp.code(), 0);
         auto user = signedUp.user;
         // The address is not yet verified, so enrolment is refused. The same call succeeds
         // further down, once the mailed code has been applied.
         EXPECT_EQ(waitText([&](auto done) { user->startPhoneEnrollment(c.phone(2), done); }).code, 17084);
         ASSERT_EQ(waitError([&](auto done) { user->sendEmailVerification(std::nullopt, done); }), 0);
         const std::string oob = c.codes.mail(address, "VERIFY_EMAIL");
         ASSERT_FALSE(oob.empty());
         ASSERT_EQ(waitError([&](auto done) { c.client->applyActionCode(oob, done); }), 0);
         // The code was applied through the client and not through this user object, so the
         // profile is fetched again before it is checked.
         ASSERT_EQ(waitError([&](auto done) { user->reload(done); }), 0);
         EXPECT_TRUE(user->profile().emailVerified);

         auto started = waitText([&](auto done) { user->startPhoneEnrollment(c.phone(2), done); });
         ASSERT_EQ(started.code, 0);
         ASSERT_EQ(waitError([&](auto done) {
                     user->finalizePhoneEnrollment(started.text, c.codes.sms(c.phone(2)), "work phone", done);
                   }),
                   0);
         ASSERT_EQ(user->profile().enrolledFactors.size(), 1u);
         EXPECT_EQ(user->profile().enrolledFactors[0].displayName, "work phone");

         // Without signing out, the check below that no user is current would find the one from
         // the sign-up.
         ASSERT_TRUE(c.client->signOut());
         auto challenged = waitUser([&](auto done) { c.client->signIn(address, "secret1", done); });
         // The right password now ends in an error that carries a resolver; the user comes from
         // resolveSignIn further down.
         ASSERT_EQ(challenged.code(), 17078);
         ASSERT_TRUE(challenged.error->resolver);
         auto resolver = challenged.error->resolver;
         ASSERT_EQ(resolver->hints().size(), 1u);
         EXPECT_EQ(resolver->hints()[0].displayName, "work phone");
         EXPECT_EQ(c.user(), nullptr);
         // 0 is an index into the resolver's hints, which hold the one factor enrolled above. The
         // text that comes back is the session that resolveSignIn needs along with the code.
         auto hint = waitText([&](auto done) { resolver->verifyHint(0, done); });
         ASSERT_EQ(hint.code, 0);
         // By now this number has been sent a code for the enrolment and another for this sign-in,
         // so the code source must give the latest one.
         auto resolved = waitUser([&](auto done) { resolver->resolveSignIn(hint.text, c.codes.sms(c.phone(2)), done); });
         ASSERT_EQ(resolved.code(), 0);
         EXPECT_EQ(resolved.user->uid(), user->uid());
         auto token = waitTokenResult(resolved.user, false);
         ASSERT_TRUE(token);
         EXPECT_EQ(token->claims["firebase"].value("sign_in_second_factor", ""), "phone");

         // Goes by the factor's own uid from the profile, not by its phone number or its place in
         // the list.
         ASSERT_EQ(waitError([&](auto done) { resolved.user->unenroll(resolved.user->profile().enrolledFactors[0].uid, done); }), 0);
         EXPECT_TRUE(resolved.user->profile().enrolledFactors.empty());
       }},
      {"reload, profile, e-mail and password updates",
       [](Context& c) {
         auto signedUp = c.signUp(c.email("grace"));
         ASSERT_EQ(signedUp.code(), 0);
         auto user = signedUp.user;
         ASSERT_EQ(waitError([&](auto done) { user->updateProfile("Grace", "https://example.com/g.png", done); }), 0);
         ASSERT_EQ(waitError([&](auto done) { user->reload(done); }), 0);
         EXPECT_EQ(user->profile().displayName, "Grace");
         EXPECT_EQ(user->profile().photoURL, "https://example.com/g.png");
         // nullopt leaves a field as it is and an empty string clears it: the name "Grace" stays
         // while the photo URL goes.
         ASSERT_EQ(waitError([&](auto done) { user->updateProfile(std::nullopt, "", done); }), 0);
         EXPECT_EQ(user->profile().displayName, "Grace");
         EXPECT_TRUE(user->profile().photoURL.empty());

         ASSERT_EQ(waitError([&](auto done) { user->updateEmail(c.email("hopper"), done); }), 0);
         EXPECT_EQ(user->profile().email, c.email("hopper"));
         ASSERT_EQ(waitError([&](auto done) { user->updatePassword("changed-2", done); }), 0);
         // Refused as too weak, and the earlier change stands: "changed-2" still signs in below,
         // while the first password no longer does.
         EXPECT_EQ(waitError([&](auto done) { user->updatePassword("12", done); }), 17026);
         ASSERT_TRUE(c.client->signOut());
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("hopper"), "secret1", done); }).code(), 17009);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("hopper"), "changed-2", done); }).code(), 0);
       }},
      {"password reset e-mail applied, then the code is used up",
       [](Context& c) {
         const std::string address = c.email("reset");
         ASSERT_EQ(c.signUp(address).code(), 0);
         ASSERT_EQ(waitError([&](auto done) { c.client->sendPasswordReset(address, std::nullopt, done); }), 0);
         const std::string oob = c.codes.mail(address, "PASSWORD_RESET");
         ASSERT_FALSE(oob.empty());
         ASSERT_EQ(waitError([&](auto done) { c.client->confirmPasswordReset(oob, "after-reset", done); }), 0);
         // A code works once. The sign-in on the next line shows that this second attempt did not
         // replace "after-reset".
         EXPECT_EQ(waitError([&](auto done) { c.client->confirmPasswordReset(oob, "again-reset", done); }), 17030);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(address, "after-reset", done); }).code(), 0);
         // With protection off an unknown address is reported; the scenario that turns it on
         // expects 0 for the same call.
         EXPECT_EQ(waitError([&](auto done) { c.client->sendPasswordReset(c.email("ghost"), std::nullopt, done); }), 17011);
       }},
      {"e-mail change after verification of the new address",
       [](Context& c) {
         ASSERT_EQ(c.signUp(c.email("old")).code(), 0);
         auto user = c.user();
         ASSERT_EQ(waitError([&](auto done) { user->sendEmailVerificationBeforeUpdatingEmail(c.email("new"), done); }), 0);
         // Asking for the change alters nothing yet: the old address stays until the code mailed
         // to the new one is applied.
         EXPECT_EQ(user->profile().email, c.email("old"));
         const std::string oob = c.codes.mail(c.email("new"), "VERIFY_AND_CHANGE_EMAIL");
         ASSERT_FALSE(oob.empty());
         ASSERT_EQ(waitError([&](auto done) { c.client->applyActionCode(oob, done); }), 0);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("new"), "secret1", done); }).code(), 0);
         // The code was read from the new address's mail, so applying it also counts as verifying
         // that address.
         EXPECT_TRUE(c.user()->profile().emailVerified);
       }},
      {"delete",
       [](Context& c) {
         ASSERT_EQ(c.signUp(c.email("gone")).code(), 0);
         // The deletion must show in two places: the client drops its current user, and the
         // service no longer knows the address.
         ASSERT_EQ(waitError([&](auto done) { c.user()->deleteUser(done); }), 0);
         EXPECT_EQ(c.user(), nullptr);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("gone"), "secret1", done); }).code(), 17011);
       }},
      {"custom tokens with the service's own claims or another token's audience",
       [](Context& c) {
         // The first two payloads set claims that are the service's own, "firebase" and "nonce".
         // The third replaces the audience that customToken fills in with a project id. Each must
         // fail with the same code as a text that is no token at all.
         for (const Value& payload : {Value{{"uid", "c-" + c.tag}, {"claims", {{"firebase", {{"sign_in_provider", "x"}}}}}},
                                      Value{{"uid", "c-" + c.tag}, {"claims", {{"nonce", "n"}}}},
                                      Value{{"uid", "c-" + c.tag}, {"aud", "demo-lumora"}}}) {
           SCOPED_TRACE(payload.dump());
           EXPECT_EQ(waitUser([&](auto done) { c.client->signInWithCustomToken(c.customToken(payload), done); }).code(),
                     17000);
         }
         // runAll signed out before the scenario, so a user here could only come from one of the
         // refused tokens.
         EXPECT_EQ(c.user(), nullptr);
       }},
      {"an e-mail credential is not linked to a user who has a password",
       [](Context& c) {
         auto signedUp = c.signUp(c.email("pat"));
         ASSERT_EQ(signedUp.code(), 0);
         auto linked = waitUser([&](auto done) {
           signedUp.user->link(fb::AuthCredential::emailPassword(c.email("pat2"), "other-1"), done);
         });
         EXPECT_EQ(linked.code(), 17015);
         ASSERT_TRUE(c.client->signOut());
         // The refused link must leave no trace: the first address keeps its password, and the
         // next line finds no account under the second.
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("pat"), "secret1", done); }).code(), 0);
         EXPECT_EQ(waitUser([&](auto done) { c.client->signIn(c.email("pat2"), "other-1", done); }).code(), 17011);
       }},
      {"an anonymous user links an e-mail after five minutes",
       [](Context& c) {
         auto anonymous = waitUser([&](auto done) { c.client->signInAnonymously(done); });
         ASSERT_EQ(anonymous.code(), 0);
         // 360 seconds, just past the five minutes in the scenario's name. Adding a first address
         // must still work then, although the sign-in is no longer recent.
         c.later(6 * 60);
         auto linked = waitUser([&](auto done) {
           anonymous.user->link(fb::AuthCredential::emailPassword(c.email("late"), "secret1"), done);
         });
         ASSERT_EQ(linked.code(), 0);
         EXPECT_EQ(c.user()->uid(), anonymous.user->uid());
         EXPECT_FALSE(c.user()->profile().isAnonymous);
       }},
      {"a provider's address that is an account's: verified signs in to it, unverified asks for confirmation",
       [](Context& c) {
         const std::string address = c.email("ivy");
         auto signedUp = c.signUp(address);
         ASSERT_EQ(signedUp.code(), 0);
         const std::string uid = signedUp.user->uid();
         ASSERT_TRUE(c.client->signOut());
         // Must come before the verified attempt, which attaches the provider to the account and
         // would leave nothing to confirm.
         auto unverified = waitUser([&](auto done) {
           c.client->signInWithCredential(fb::AuthCredential::oauth("google.com", c.googleToken(address, false)), done);
         });
         ASSERT_EQ(unverified.code(), 17012);
         EXPECT_EQ(unverified.error->email, address);
         EXPECT_EQ(c.user(), nullptr);
         auto verified = waitUser([&](auto done) {
           c.client->signInWithCredential(fb::AuthCredential::oauth("google.com", c.googleToken(address)), done);
         });
         ASSERT_EQ(verified.code(), 0);
         EXPECT_EQ(verified.user->uid(), uid) << "no second account";
         auto providers = verified.user->profile().providerData;
         EXPECT_TRUE(std::any_of(providers.begin(), providers.end(), [](const auto& p) { return p.providerId == "google.com"; }));
       }},
      {"a provider whose address is another account's is not linked",
       [](Context& c) {
         ASSERT_EQ(c.signUp(c.email("jay")).code(), 0);
         ASSERT_TRUE(c.client->signOut());
         auto anonymous = waitUser([&](auto done) { c.client->signInAnonymously(done); });
         ASSERT_EQ(anonymous.code(), 0);
         auto linked = waitUser([&](auto done) {
           // The token is a verified one for an address that belongs to the password account.
           // Signing in with such a token leads into that account, but linking it to a different
           // user is refused.
           anonymous.user->link(fb::AuthCredential::oauth("google.com", c.googleToken(c.email("jay"))), done);
         });
         EXPECT_EQ(linked.code(), 17007);
         EXPECT_EQ(c.user()->uid(), anonymous.user->uid());
       }},
      {"re-authenticating with a phone number nobody has",
       [](Context& c) {
         auto signedUp = c.signUp(c.email("kim"));
         ASSERT_EQ(signedUp.code(), 0);
         // The number receives a code but no account has it, so the code is right and the
         // re-authentication still fails. The current user stays the same.
         auto sent = waitText([&](auto done) { c.client->verifyPhoneNumber(c.phone(3), done); });
         ASSERT_EQ(sent.code, 0);
         auto again = waitUser([&](auto done) {
           signedUp.user->reauthenticate(fb::AuthCredential::phone(sent.text, c.codes.sms(c.phone(3))), done);
         });
         EXPECT_EQ(again.code(), 17024);
         EXPECT_EQ(c.user()->uid(), signedUp.user->uid());
       }},
      {"token refresh and unlinking",
       [](Context& c) {
         auto signedUp = c.signUp(c.email("fresh"));
         ASSERT_EQ(signedUp.code(), 0);
         // true asks for a new token even though the present one has not run out; idTokenNow must
         // then give that new token.
         auto result = waitTokenResult(signedUp.user, true);
         ASSERT_TRUE(result);
         EXPECT_EQ(result->claims.value("user_id", ""), signedUp.user->uid());
         EXPECT_EQ(signedUp.user->idTokenNow(), result->token);
         // The provider's address differs from the account's own and is nobody else's, so the link
         // is accepted and the user has two providers, password and Google.
         auto google = fb::AuthCredential::oauth("google.com", c.googleToken(c.email("fresh-g")));
         ASSERT_EQ(waitUser([&](auto done) { signedUp.user->link(google, done); }).code(), 0);
         EXPECT_EQ(signedUp.user->profile().providerData.size(), 2u);
         ASSERT_EQ(waitError([&](auto done) { signedUp.user->unlink("google.com", done); }), 0);
         EXPECT_EQ(signedUp.user->profile().providerData.size(), 1u);
       }},
  };
  return table;
}

// Runs the whole table against one client. Each scenario starts signed out and with enumeration
// protection off, whatever the one before it left behind; accounts and the moved clock carry over,
// which is why the tag has to differ each time.
void runAll(const std::shared_ptr<fb::AuthClient>& client, const CodeSource& codes,
            const std::function<void(std::int64_t)>& later, const std::function<std::string(const Value&)>& sign,
            const std::function<void(bool)>& protect) {
  // Static, so the count goes on from the first test to the second within a process and no tag
  // comes twice. Its three digits are also what phone() relies on.
  static std::atomic<int> counter{100};
  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.name);
    (void)client->signOut();
    protect(false);
    // Process id 81234 and counter 107 give the tag "234107"; the process part keeps apart runs
    // that share a backend. The values are matched to Context's members by position, so the order
    // here must follow the declaration.
    Context context{client, codes, std::to_string(getpid() % 1000) + std::to_string(counter++), later, sign, protect};
    scenario.run(context);
  }
}

}  // namespace

// Opens the service in a temporary directory, connects the client to it directly, and supplies
// hooks that work on the service object: a clock offset, the service key and the protection
// setting.
TEST(AuthConformance, EmbeddedIdentityService) {
  lumora::test::TempDir dir;
  // The inbox is shared by the whole process, so codes left by earlier tests are cleared before
  // this run reads from it.
  fb::AuthInbox::shared().clear();
  auto client = fb::AuthClient::make(dir.file("state"), "demo-lumora", "");
  auto service = fb::IdentityService::open(dir.file("identity"), "demo-lumora");
  ASSERT_TRUE(service) << service.error().message;
  client->useEmbeddedService(*service);
  // Shared by the service's clock and the later() hook: adding 360 to it makes the service see a
  // time six minutes on. Both lambdas hold a reference, so it lives as long as either does.
  auto offset = std::make_shared<std::int64_t>(0);
  (*service)->setClock([offset] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
           *offset;
  });
  // Read from the service's own directory, since custom tokens must be signed with the key that
  // this service checks them against.
  auto key = fb::jwt::RsaKey::loadOrCreate(dir.file("identity/service-key.pem"));
  ASSERT_TRUE(key);
  auto serviceKey = std::make_shared<fb::jwt::RsaKey>(std::move(*key));
  const std::string account = (*service)->serviceAccount();
  runAll(
      client, CodeSource::inbox(), [offset](std::int64_t seconds) { *offset += seconds; },
      [serviceKey, account](const Value& payload) {
        // The issuer and subject the embedded service expects. customToken has already put the
        // audience and times into the payload, which is laid over these two.
        Value p = {{"iss", account}, {"sub", account}};
        p.update(payload);
        return fb::jwt::sign(p, *serviceKey);
      },
      [service = *service](bool on) { service->setEmailEnumerationProtection(on); });
}

// Runs the same table against the emulator. The clock hook does nothing here, tokens go unsigned,
// and the protection setting is changed over HTTP.
TEST(AuthConformance, FirebaseAuthEmulator) {
  lumora::test::FirebaseEmulator emulator({.auth = true});
  // FAIL returns from the test, so nothing below runs without a started emulator, and the message
  // says why it did not start.
  if (!emulator.started()) FAIL() << emulator.failure();
  lumora::test::TempDir dir;
  auto client = fb::AuthClient::make(dir.file("state"), emulator.projectId(), "");
  client->useEmulator("127.0.0.1", emulator.authPort());
  const std::string config =
      "http://" + emulator.authHost() + "/emulator/v1/projects/" + emulator.projectId() + "/config";
  runAll(
      client, CodeSource::emulator(emulator.authHost(), emulator.projectId()), [](std::int64_t) {},
      [](const Value& payload) { return fb::jwt::unsignedToken(payload); },
      [config](bool on) {
        // Changes the setting for the whole emulator project, so it lasts until the next call;
        // runAll makes one before each scenario.
        auto answer = lumora::net::JsonHttpClient(10).send(
            "PATCH", config, {{"emailPrivacyConfig", {{"enableImprovedEmailPrivacy", on}}}});
        // Tests for an answer before reading its status, and prints the reply's text or, when
        // there was no reply, the transport error.
        ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->text : answer.error().message);
      });
}
