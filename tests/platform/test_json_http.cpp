// JSON over HTTP against Firebase's own emulators: the Auth emulator's accounts
// endpoint and a callable function, plus a host that does not answer.
#include <gtest/gtest.h>

#include <memory>

#include "platform/net/JsonHttp.h"
#include "support/FirebaseEmulator.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::net::JsonHttpClient;
using lumora::test::FirebaseEmulator;

namespace {

class JsonHttpEmulatorTest : public ::testing::Test {
 protected:
  // One emulator serves all tests of this suite. The function's source is written first, because
  // the emulator is started on that folder.
  static void SetUpTestSuite() {
    source_ = std::make_unique<lumora::test::TempDir>();
    source_->write("index.js", R"(
const { onCall } = require("firebase-functions/v2/https");
exports.echo = onCall((request) => ({ echoed: request.data }));
)");
    emulator_ = std::make_unique<FirebaseEmulator>(
        FirebaseEmulator::Options{.auth = true, .functions = true, .functionsSource = source_->path()});
  }
  static void TearDownTestSuite() {
    // The emulator goes before the folder it serves from.
    emulator_.reset();
    source_.reset();
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no request is sent to an
    // emulator that is not there.
    if (!emulator_->started()) FAIL() << emulator_->failure();
  }

  // The emulator takes the real service's host name as the first part of the path: "signUp" gives
  // /identitytoolkit.googleapis.com/v1/accounts:signUp?key=fake.
  static std::string accounts(const std::string& action) {
    return "http://" + emulator_->authHost() + "/identitytoolkit.googleapis.com/v1/accounts:" + action + "?key=fake";
  }

  static inline std::unique_ptr<lumora::test::TempDir> source_;
  static inline std::unique_ptr<FirebaseEmulator> emulator_;
};

TEST_F(JsonHttpEmulatorTest, PostsJsonAndReadsTheServiceAnswersAndErrors) {
  JsonHttpClient http;
  Value signUp = {{"email", "ada@example.com"}, {"password", "secret-1"}, {"returnSecureToken", true}};
  auto first = http.post(accounts("signUp"), signUp);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->status, 200u);
  EXPECT_FALSE(lumora::stringOr(first->body, "localId").empty());

  // Signing up the same address twice is refused by the service, yet the post itself succeeds: a
  // status of 400 is an answer, with the reason in its body.
  auto again = http.post(accounts("signUp"), signUp);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400u);
  EXPECT_EQ(again->body["error"]["message"], "EMAIL_EXISTS");
}

TEST_F(JsonHttpEmulatorTest, CallsACallableFunction) {
  JsonHttpClient http;
  std::string url = "http://" + emulator_->functionsHost() + "/" + emulator_->projectId() + "/us-central1/echo";
  // The callable protocol wraps the argument in "data" and the return value in "result", so n
  // comes back under result.echoed.
  auto answer = http.post(url, Value{{"data", {{"n", 7}}}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200u) << answer->text;
  EXPECT_EQ(answer->body["result"]["echoed"]["n"], 7);
}

}  // namespace

TEST(JsonHttpTest, AHostThatDoesNotAnswerIsAFailureNotAnAnswer) {
  JsonHttpClient http(5);
  // Port 9 on loopback: nothing listens there on these machines.
  auto answer = http.post("http://127.0.0.1:9/", Value::object());
  // Without a connection there is no status to report, so the call holds an error instead of a
  // response.
  EXPECT_FALSE(answer);
  // Text that is not a URL is reported in the same way, as an error value and not as an exception.
  auto malformed = http.get("not a url");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, 1);
}
