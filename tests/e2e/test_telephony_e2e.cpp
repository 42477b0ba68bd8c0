// Telephony through the real program: a created app runs under `lumora run`, the
// simulated device rings, answers and hangs up through `lumora sim`, and the page
// sees each call state, asks whether a call is up and places a call of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/RunningApp.h"

namespace {

using lumora::test::CommandOutcome;
using lumora::test::RunningApp;

// Registers all four states; answers "is a call up" when the call connects and
// again when it ends, then places a call of its own.
const char* const kTelephonyPage = R"(<script>
document.addEventListener('deviceready', function () {
  var fail = function (e) { console.log('fail:' + e); };
  var askInCall = function () {
    plugins.InAppUpdate.isInCall(function (v) { console.log('inCall:' + v); }, fail);
  };
  plugins.CallObserver.STATES.forEach(function (s) {
    plugins.CallObserver.on(s, function (state) {
      console.log('state:' + state);
      if (state === 'connected') askInCall();
      if (state === 'disconnected') {
        askInCall();
        plugins.CallNumber.callNumber(function () { console.log('called'); }, fail, '+81 3-1234-5678');
      }
    }, fail);
  });
  console.log('ready');
});
</script>)";

class TelephonyE2E : public lumora::test::LumoraAppTest {};

TEST_F(TelephonyE2E, SimulatedCallReachesThePageAndThePageCallsANumber) {
  createApp("Phone", "org.lumora.e2e.telephony", kTelephonyPage);
  auto started = start({"--quit-after", "20"});
  RunningApp& running = *started;
  int at = running.waitForLine("[log] ready");
  ASSERT_GE(at, 0) << running.transcript();

  // Each step waits for the page to see the state before the next one is sent.
  struct Step {
    const char* command;
    const char* line;
  };
  for (const Step& step : {Step{"call incoming --id c1", "[log] state:incoming"},
                           Step{"call connect --id c1", "[log] state:connected"},
                           Step{"call end --id c1", "[log] state:disconnected"}}) {
    CommandOutcome sent = sim(step.command);
    ASSERT_EQ(sent.status, 0) << step.command << ": " << sent.out;
    int next = running.waitForLine(step.line, static_cast<std::size_t>(at) + 1);
    ASSERT_GT(next, at) << step.line << "\n" << running.transcript();
    at = next;
  }
  ASSERT_GE(running.waitForLine("[log] called"), 0) << running.transcript();

  // Exactly the three states, in order; a call up while connected, none after.
  std::vector<std::string> states, inCall;
  for (const auto& line : running.lines()) {
    if (line.rfind("[log] state:", 0) == 0) states.push_back(line);
    if (line.rfind("[log] inCall:", 0) == 0) inCall.push_back(line);
    EXPECT_EQ(line.rfind("[log] fail:", 0), std::string::npos) << line;
  }
  EXPECT_EQ(states, (std::vector<std::string>{"[log] state:incoming", "[log] state:connected",
                                              "[log] state:disconnected"}))
      << running.transcript();
  EXPECT_EQ(inCall, (std::vector<std::string>{"[log] inCall:true", "[log] inCall:false"})) << running.transcript();

  CommandOutcome opened = sim("opened");
  ASSERT_EQ(opened.status, 0) << opened.out;
  EXPECT_EQ(opened.out, "tel:+81%203-1234-5678\n");
}

}  // namespace
