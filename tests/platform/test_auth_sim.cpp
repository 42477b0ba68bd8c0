// `lumora sim sms|mail|signin`: the command line's requests and the app's answers.
#include <gtest/gtest.h>

#include "platform/firebase/AuthConsent.h"
#include "platform/firebase/AuthInbox.h"
#include "platform/foundation/Dispatch.h"
#include "platform/sim/AuthSimHandlers.h"
#include "platform/sim/SimCommand.h"
#include "support/TempDir.h"

namespace fb = lumora::firebase;
using lumora::Value;

// Each row is parsed on its own and compared with the whole request, so an extra or missing field
// fails too. The two words "google-disconnect fail" become the single action
// "google-disconnect-fail".
TEST(AuthSim, CommandLinesBecomeRequests) {
  struct Case {
    std::vector<std::string> args;
    Value request;  // null: a usage error
  } cases[] = {
      {{"sms"}, {{"command", "sms"}}},
      {{"mail"}, {{"command", "mail"}}},
      {{"signin", "approve", "--email", "a@b.c", "--name", "A B"},
       {{"command", "signin"}, {"action", "approve"}, {"email", "a@b.c"}, {"name", "A B"}}},
      {{"signin", "cancel"}, {{"command", "signin"}, {"action", "cancel"}}},
      {{"signin", "google-disconnect", "fail"}, {{"command", "signin"}, {"action", "google-disconnect-fail"}}},
      {{"signin"}, nullptr},
      {{"signin", "maybe"}, nullptr},
      {{"sms", "extra"}, nullptr},
      {{"mail", "--email", "x"}, nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    auto parsed = lumora::parseSimArguments(c.args, &error);
    // Set after parsing, so that a failure shows the parser's error text along with the command.
    // front() needs at least one word in each row's args.
    SCOPED_TRACE(c.args.front() + " " + error);
    if (c.request.is_null()) {
      EXPECT_FALSE(parsed);
    } else {
      // Must stop the test here, since the next line dereferences the result.
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->request, c.request);
    }
  }
}

TEST(AuthSim, TheAppListsMessagesAndAnswersTheSignInSheet) {
  lumora::test::TempDir dir;
  lumora::SimServer server("org.lumora.simauth", dir.path());
  lumora::addAuthSimHandlers(server);
  // The inbox and the consent are shared by the whole process, so anything left by an earlier test
  // would change the counts below.
  fb::AuthInbox::shared().clear();
  fb::AuthConsent::shared().reset();
  // One text message and one mail are delivered, told apart by the second field. Each list below
  // must therefore hold exactly one entry.
  fb::AuthInbox::shared().deliver({"+15550003333", "sms", "123456 is your code", "123456", "", 1});
  fb::AuthInbox::shared().deliver({"a@example.com", "VERIFY_EMAIL", "Verify", "oob", "https://x/?oobCode=oob", 2});

  auto sms = lumora::parseJson(server.answerLine(R"({"command":"sms"})")).value();
  ASSERT_EQ(sms["messages"].size(), 1u);
  EXPECT_EQ(sms["messages"][0]["code"], "123456");
  auto mail = lumora::parseJson(server.answerLine(R"({"command":"mail"})")).value();
  ASSERT_EQ(mail["messages"].size(), 1u);
  EXPECT_EQ(mail["messages"][0]["link"], "https://x/?oobCode=oob");

  // Nothing has asked for consent yet, so an approval has no question to answer and is refused.
  auto nothing = lumora::parseJson(server.answerLine(R"({"command":"signin","action":"approve"})")).value();
  EXPECT_EQ(nothing["ok"], false);

  // Declared before the question is asked, because the callback writes to it by reference and may
  // run later, while the queue is pumped.
  std::optional<fb::ConsentAnswer> heard;
  fb::AuthConsent::shared().ask({"App", "google.com", "Google"}, [&](fb::ConsentAnswer a) { heard = a; });
  auto approved = lumora::parseJson(
                      server.answerLine(R"({"command":"signin","action":"approve","email":"p@example.com"})"))
                      .value();
  EXPECT_EQ(approved["ok"], true);
  EXPECT_EQ(approved["provider"], "google.com");
  // The answer need not have reached the callback when answerLine returns, so work is pumped until
  // it has.
  lumora::dispatch::pumpUntil([&] { return heard.has_value(); });
  ASSERT_TRUE(heard);
  EXPECT_TRUE(heard->approved);
  EXPECT_EQ(heard->email, "p@example.com");
  // The request carried an email but no name, so the default name is filled in.
  EXPECT_EQ(heard->name, fb::AuthConsent::kDefaultName);
  fb::AuthConsent::shared().setPresenter(nullptr, nullptr);
  fb::AuthConsent::shared().reset();
  fb::AuthInbox::shared().clear();
}
