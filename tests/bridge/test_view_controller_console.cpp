// The page console's way out: the forwarding script's handler, the sink and the
// line format `lumora run` prints.
#include <gtest/gtest.h>

#include "bridge/LMRConsole.h"
#include "platform/webkit/UserContentController.h"

namespace {

// Drives the console forwarding from end to end without a web view. Installing it on a controller
// adds the user script and the message handler, and the test then posts bodies to that handler by
// hand. Each accepted body passes through the shared sink, which formats it into a local list that
// is compared at the end.
TEST(Console, ForwardedMessagesReachTheSinkAsLines) {
  lumora::webkit::UserContentController controller;
  ASSERT_TRUE(LMRConsole::installForwarding(controller));
  EXPECT_FALSE(LMRConsole::installForwarding(controller));  // once per controller
  ASSERT_EQ(controller.userScripts().size(), 1u);
  EXPECT_EQ(controller.userScripts()[0].source, LMRConsole::forwardingScript());
  EXPECT_TRUE(controller.userScripts()[0].forMainFrameOnly);
  auto handler = controller.scriptMessageHandler(LMRConsole::kMessageHandlerName);
  ASSERT_TRUE(handler);

  std::vector<std::string> lines;
  LMRConsole::setSink([&](std::string_view level, std::string_view text) {
    lines.push_back(LMRConsole::formatLine(level, text));
  });
  using lumora::Value;
  // Seven bodies give five lines: "debug" comes out as [log], the number 42 as text, and the
  // bodies without a message or that are no object give none.
  for (const Value& body : {Value{{"level", "log"}, {"message", "deviceready"}},
                            Value{{"level", "warn"}, {"message", "careful"}},
                            Value{{"level", "error"}, {"message", "broken\nsecond line"}},
                            Value{{"level", "debug"}, {"message", "details"}},
                            Value{{"level", "info"}, {"message", 42}},
                            Value{{"level", "log"}}, Value("not an object")}) {
    handler->didReceiveScriptMessage(controller, {LMRConsole::kMessageHandlerName, body});
  }
  // The sink holds a reference to the local lines, so it must go before they do.
  LMRConsole::setSink(nullptr);
  LMRConsole::message("log", "nobody listens");  // dropped without a sink
  EXPECT_EQ(lines, (std::vector<std::string>{"[log] deviceready", "[warn] careful", "[error] broken\nsecond line",
                                             "[log] details", "[info] 42"}));
}

}  // namespace
