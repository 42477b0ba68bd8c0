// The telephony plugins driven through the bridge against the simulated device:
// call placement, call-state events, the in-call and installer tests, and the
// script wrappers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "bridge/LMRCommandQueue.h"
#include "bridge/LMRViewController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/services/DeviceURLOpener.h"
#include "platform/uikit/Application.h"
#include "plugins/telephony/CallKitController.h"
#include "plugins/telephony/LMRCallObserver.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

using lumora::Call;
using lumora::Device;
using lumora::LogCapture;
using lumora::Value;
namespace dispatch = lumora::dispatch;
namespace ui = lumora::ui;

namespace {

// A system that says it can open telephone URLs but then refuses them.
class RefusingOpener : public ui::URLOpener {
 public:
  // Saying yes here gets a call past the support test, so that the refusal comes from openURL and
  // leads to the other error message.
  bool canOpenURL(const lumora::URL&) override { return true; }
  // Completes with false before returning, and keeps the URL so a test can tell a refused attempt
  // from one never made.
  void openURL(const lumora::URL& url, std::function<void(bool)> completion) override {
    opened.push_back(url.absoluteString());
    completion(false);
  }
  std::vector<std::string> opened;
};

// What the command delegate evaluates to deliver a result.
std::string callback(const std::string& id, int status, const std::string& messageJson, bool keep = false) {
  // The tests compare whole scripts, so this must match the delegate's text to the last space. The
  // message has to be JSON already: text needs its own quotes. With id "x", status 1, message true
  // and keep set, the script ends in nativeCallback('x',1,true,1, 0).
  return "lumora.require('lumora/exec').nativeCallback('" + id + "'," + std::to_string(status) + "," + messageJson +
         (keep ? ",1, 0)" : ",0, 0)");
}

// Drives the plugins as script would: exec() puts a command on the controller's queue, the plugin
// acts on the simulated device, and the answer returns as a script in the recording engine.
// Answers and device changes arrive through the main loop, so a test must wait for scripts or pump
// before it looks at the outcome.
class Telephony : public ::testing::Test {
 protected:
  void SetUp() override {
    // Device and application are shared by the process, so calls, opened URLs, receipts and
    // openers from an earlier test are cleared first. The opener is then set again, since the
    // application needs one to open anything on the device.
    Device::current().reset();
    ui::Application::sharedApplication().reset();
    ui::Application::sharedApplication().setURLOpener(std::make_shared<lumora::DeviceURLOpener>());
    controller = LMRViewController::create();
    controller->setWebViewEngine(engine);
    // The keys are in lower case while commands name the service in mixed case, such as
    // "CFCallNumber", and the lookup has to bring the two together. The second argument is the
    // class to create.
    controller->mapPluginName("cfcallnumber", "CFCallNumber");
    controller->mapPluginName("callobserver", "LMRCallObserver");
    controller->mapPluginName("inappupdate", "LMRInAppUpdate");
    controller->mapPluginName("overlayview", "LMROverlayView");
  }

  void TearDown() override {
    // Releasing the controller first means that blocks still queued run without it, and before the
    // shared device and application are reset.
    controller.reset();
    dispatch::pumpPending();
    ui::Application::sharedApplication().reset();
    Device::current().reset();
  }

  void exec(const std::string& service, const std::string& action, Value args, const std::string& id) {
    // A failed assertion ends this helper only, not the test that called it.
    ASSERT_TRUE(controller->commandQueue()->execute(LMRInvokedUrlCommand(std::move(args), id, service, action)));
  }

  // Turns the main loop until `count` scripts were evaluated.
  bool waitForScripts(std::size_t count) {
    // The count is a running total since the scripts were last cleared, not the number of new
    // ones.
    return dispatch::pumpUntil([&] { return engine->scripts().size() >= count; });
  }

  // Runs one command and returns the one script that answers it.
  std::string answer(const std::string& service, const std::string& action, Value args, const std::string& id) {
    // Clearing first makes the wait for one script refer to this command. Without an answer the
    // returned text equals no callback script, so the caller's comparison fails and says why.
    engine->clearScripts();
    exec(service, action, std::move(args), id);
    if (!waitForScripts(1)) return "<no answer>";
    return engine->scripts().back();
  }

  // Made with the fixture object, so it already exists when SetUp hands it to the controller.
  std::shared_ptr<lumora::test::RecordingEngine> engine = std::make_shared<lumora::test::RecordingEngine>();
  std::shared_ptr<LMRViewController> controller;
};

// ---- Call placement ----

TEST_F(Telephony, CallNumberOpensThePercentEncodedTelephoneURL) {
  struct Case {
    Value number;
    std::string url;
  };
  // Text without the exact prefix "tel:" gets it added, and characters not allowed in a URL are
  // replaced byte by byte. "0120#99" becomes "tel:0120%2399", and the first character of the last
  // case turns into its three UTF-8 bytes, E6 9D B1.
  const std::vector<Case> cases = {
      {"+81 3-1234-5678", "tel:+81%203-1234-5678"},
      {"tel:0312345678", "tel:0312345678"},    // already a telephone URL
      {"tel://0312345678", "tel://0312345678"},
      {"TEL:0312", "tel:TEL:0312"},            // the prefix test is case-sensitive
      {"0120#99", "tel:0120%2399"},
      {"03%20", "tel:03%2520"},                // a percent sign is always encoded
      {"*67,!$&'()=;:@/?_~.", "tel:*67,!$&'()=;:@/?_~."},
      {"<1> [2] \"3\" {4}|^`\\", "tel:%3C1%3E%20%5B2%5D%20%223%22%20%7B4%7D%7C%5E%60%5C"},
      {"東京", "tel:%E6%9D%B1%E4%BA%AC"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].number.dump());
    // An id of its own for each case keeps a late answer to an earlier call from being taken for
    // this one.
    const std::string id = "CFCallNumber" + std::to_string(i);
    engine->clearScripts();
    exec("CFCallNumber", "callNumber", {cases[i].number, "ignored"}, id);
    // The work happens off the action: nothing is opened before the loop turns.
    EXPECT_EQ(Device::current().openedURLs().size(), i);
    ASSERT_TRUE(waitForScripts(1));
    EXPECT_EQ(engine->scripts().back(), callback(id, LMRCommandStatusOK, "null"));
    // The device's list is not cleared between cases, so it holds i entries before the call and i
    // + 1 after it.
    const auto opened = Device::current().openedURLs();
    ASSERT_EQ(opened.size(), i + 1);
    EXPECT_EQ(opened.back().url, cases[i].url);
    EXPECT_TRUE(opened.back().accepted);
  }
  // One more turn of the loop would bring out a second answer to the last call.
  dispatch::pumpPending();
  EXPECT_EQ(engine->scripts().size(), 1u);  // each call answers once
  EXPECT_TRUE(engine->evaluatedOnMainThreadOnly());
}

TEST_F(Telephony, WithoutAPhoneNothingIsCalledAndSupportIsFalse) {
  EXPECT_EQ(answer("CFCallNumber", "isCallSupported", Value::array(), "Supported1"),
            callback("Supported1", LMRCommandStatusOK, "true"));

  Device::current().setPhoneAvailable(false);
  EXPECT_EQ(answer("CFCallNumber", "isCallSupported", Value::array(), "Supported2"),
            callback("Supported2", LMRCommandStatusOK, "false"));
  // Even a null number gets the message about missing support, which shows that support is tested
  // before the number is looked at.
  for (Value number : {Value("+81 3-1234-5678"), Value("tel:110"), Value(nullptr)}) {
    EXPECT_EQ(answer("CFCallNumber", "callNumber", Value::array({number}), "Call1"),
              callback("Call1", LMRCommandStatusError, "\"NoFeatureCallSupported\""));
  }
  // Without any opener at all the application can open nothing either.
  ui::Application::sharedApplication().setURLOpener(nullptr);
  EXPECT_EQ(answer("CFCallNumber", "callNumber", Value::array({"110"}), "Call2"),
            callback("Call2", LMRCommandStatusError, "\"NoFeatureCallSupported\""));
  EXPECT_EQ(answer("CFCallNumber", "isCallSupported", Value::array(), "Supported3"),
            callback("Supported3", LMRCommandStatusOK, "false"));

  // Opening happens from the main loop, so an empty list proves something only after the queue has
  // run dry.
  dispatch::pumpPending();
  EXPECT_TRUE(Device::current().openedURLs().empty());
}

TEST_F(Telephony, RefusedOrMissingNumbersAnswerCouldNotCall) {
  auto refusing = std::make_shared<RefusingOpener>();
  ui::Application::sharedApplication().setURLOpener(refusing);
  EXPECT_EQ(answer("CFCallNumber", "callNumber", Value::array({"110"}), "Refused"),
            callback("Refused", LMRCommandStatusError, "\"CouldNotCallPhoneNumber\""));
  // The URL was handed over exactly once; the error therefore comes from the refusal and not from
  // the support test.
  EXPECT_EQ(refusing->opened, std::vector<std::string>{"tel:110"});

  // A number that is missing, null or not text, or one that makes no URL (a
  // port that is not a number), opens nothing and still answers its own callback.
  ui::Application::sharedApplication().setURLOpener(std::make_shared<lumora::DeviceURLOpener>());
  // The number 110 is not turned into text, so it fails like a missing argument. The last entry
  // already has the "tel:" prefix and passes unchanged, then fails as a URL.
  const std::vector<Value> argumentLists = {Value::array(), Value::array({nullptr}), Value::array({110}),
                                            Value::array({{{"number", "110"}}}), Value::array({true}),
                                            Value::array({"tel://host:port"})};
  for (std::size_t i = 0; i < argumentLists.size(); ++i) {
    SCOPED_TRACE(argumentLists[i].dump());
    const std::string id = "Missing" + std::to_string(i);
    EXPECT_EQ(answer("CFCallNumber", "callNumber", argumentLists[i], id),
              callback(id, LMRCommandStatusError, "\"CouldNotCallPhoneNumber\""));
  }
  dispatch::pumpPending();
  EXPECT_TRUE(Device::current().openedURLs().empty());
}

// ---- Call-state announcements ----

// Every change a call can report, with the announcements and the outgoing flag
// it leaves, and the lines written to standard output.
TEST(CallKitController, AnnouncesStatesForEachCallChange) {
  // These are the exact lines the controller prints. The first one is written for every change,
  // and the others name the state; `skipped` replaces the incoming line while the outgoing flag is
  // set.
  const std::string changed = "通知発生";
  const std::string dialing = "発信:Dialing";
  const std::string incoming = "着信:Incoming";
  const std::string skipped = "着信:Incoming(発信の処理過程なのでスキップ)";
  const std::string connected = "受話:Connected";
  const std::string disconnected = "切断:Disconnected";
  struct Case {
    bool outgoing, hasConnected, hasEnded, flagBefore;
    std::vector<std::string> announced;
    bool flagAfter;
    std::vector<std::string> lines;
  };
  // An unconnected outgoing call announces dialing and sets the flag. If it has not ended, the
  // incoming step then finds the flag set, prints the skipped line and clears it, so the first row
  // ends with false. An ended call misses that step, and in the third row the flag stays true.
  // Connecting leaves the flag alone, and ending a connected call clears it. An unconnected
  // incoming call that ends announces nothing.
  const std::vector<Case> cases = {
      {true, false, false, false, {"dialing"}, false, {changed, dialing, skipped}},
      {true, false, false, true, {"dialing"}, false, {changed, dialing, skipped}},
      {true, false, true, false, {"dialing"}, true, {changed, dialing}},
      {true, false, true, true, {"dialing"}, true, {changed, dialing}},
      {false, false, false, false, {"incoming"}, false, {changed, incoming}},
      {false, false, false, true, {}, false, {changed, skipped}},
      {false, false, true, false, {}, false, {changed}},
      {false, false, true, true, {}, true, {changed}},
      {false, true, false, false, {"connected"}, false, {changed, connected}},
      {true, true, false, true, {"connected"}, true, {changed, connected}},
      {false, true, true, true, {"disconnected"}, false, {changed, disconnected}},
      {true, true, true, false, {"disconnected"}, false, {changed, disconnected}},
  };

  // A device of its own keeps this test apart from the shared one; changes are passed to the
  // controller by hand below.
  Device device;
  auto controller = CallKitController::create(device);
  EXPECT_FALSE(controller->isOutgoing());
  std::vector<std::string> announced;
  // Only the address matters: it identifies the observer when it is removed.
  int owner = 0;
  lumora::NotificationCenter::defaultCenter().addObserver(
      &owner, kCallStateNotification, nullptr, [&](const lumora::Notification& n) {
        const std::string* state = n.objectAs<std::string>();
        announced.push_back(state ? *state : "<not text>");
      });

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "outgoing " << c.outgoing << " connected " << c.hasConnected << " ended "
                                    << c.hasEnded << " flag " << c.flagBefore);
    announced.clear();
    controller->setIsOutgoing(c.flagBefore);
    // The capture ends before the expectations run, because their failure messages go to standard
    // output too.
    testing::internal::CaptureStdout();
    controller->callObserver(*controller->observer(),
                             Call{"call", c.outgoing, false, c.hasConnected, c.hasEnded});
    const std::string out = testing::internal::GetCapturedStdout();
    std::string expectedOut;
    for (const std::string& line : c.lines) expectedOut += line + "\n";
    EXPECT_EQ(announced, c.announced);  // already delivered when the change returns
    EXPECT_EQ(controller->isOutgoing(), c.flagAfter);
    EXPECT_EQ(out, expectedOut);
  }
  // The notification center outlives this test, and the observer refers to a local variable, so it
  // must not stay registered.
  lumora::NotificationCenter::defaultCenter().removeObserver(&owner);
}

TEST_F(Telephony, CallStatesReachTheirOwnCallbacks) {
  for (const char* state : {"dialing", "incoming", "connected", "disconnected"}) {
    // Each state gets its own id, such as "On-dialing", so a script shows which registration it
    // was sent to.
    exec("CallObserver", "on", Value::array({state}), std::string("On-") + state);
  }
  dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());  // registering answers nothing
  auto& device = Device::current();
  // The callback is kept after each result, since one registration serves many calls.
  auto state = [](const std::string& name) { return callback("On-" + name, LMRCommandStatusOK, '"' + name + '"', true); };

  testing::internal::CaptureStdout();
  // An incoming call that is answered and hung up.
  ASSERT_FALSE(device.startCall(false, "in"));
  // Waiting after each step ties one script to one change; the counts add up until the scripts are
  // cleared. The device functions return something false on success, hence the negated assertions.
  ASSERT_TRUE(waitForScripts(1));
  ASSERT_FALSE(device.connectCall("in"));
  ASSERT_TRUE(waitForScripts(2));
  ASSERT_FALSE(device.endCall("in"));
  ASSERT_TRUE(waitForScripts(3));
  EXPECT_EQ(engine->scripts(), (std::vector<std::string>{state("incoming"), state("connected"), state("disconnected")}));

  // An outgoing call: dialling, never incoming, then answered and hung up.
  engine->clearScripts();
  // The three changes are made without waiting in between, so this also checks that they are
  // delivered in order and none is merged away.
  ASSERT_FALSE(device.startCall(true, "out"));
  ASSERT_FALSE(device.connectCall("out"));
  ASSERT_FALSE(device.endCall("out"));
  ASSERT_TRUE(waitForScripts(3));
  EXPECT_EQ(engine->scripts(), (std::vector<std::string>{state("dialing"), state("connected"), state("disconnected")}));

  // A declined incoming call: it rang, and its end is not announced.
  engine->clearScripts();
  ASSERT_FALSE(device.startCall(false, "declined"));
  ASSERT_TRUE(waitForScripts(1));
  ASSERT_FALSE(device.endCall("declined"));
  ASSERT_FALSE(device.startCall(true, "next"));  // changes arrive in order: its end came first
  ASSERT_TRUE(waitForScripts(2));
  EXPECT_EQ(engine->scripts(), (std::vector<std::string>{state("incoming"), state("dialing")}));
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the lines of the first call are looked for, as the output also holds those of the two
  // later scenarios.
  EXPECT_NE(out.find("通知発生\n着信:Incoming\n通知発生\n受話:Connected\n通知発生\n切断:Disconnected\n"), std::string::npos)
      << out;
}

TEST_F(Telephony, LaterRegistrationReplacesTheCallbackAndUnknownStatesAreIgnored) {
  auto& device = Device::current();
  ASSERT_FALSE(device.startCall(false, "early"));  // before any `on`: never seen
  dispatch::pumpPending();

  // The first `on` starts observing even when its state is not a known one.
  exec("CallObserver", "on", Value::array({"Disconnected"}), "Capital");
  // The cast gives access to the observer, which the base type returned by the controller does not
  // offer here.
  auto plugin = std::dynamic_pointer_cast<LMRCallObserver>(controller->getCommandInstance("CallObserver"));
  ASSERT_TRUE(plugin);
  auto observing = plugin->callObserver();
  ASSERT_TRUE(observing);
  for (Value args : {Value::array(), Value::array({nullptr}), Value::array({7}), Value::array({"ringing"})}) {
    exec("CallObserver", "on", args, "Odd");
  }
  // A second observer would announce each change twice, so later registrations, even odd ones,
  // must leave the first in place.
  EXPECT_EQ(plugin->callObserver(), observing);  // made once
  exec("CallObserver", "on", Value::array({"connected"}), "First");
  exec("CallObserver", "on", Value::array({"connected"}), "Second");

  testing::internal::CaptureStdout();
  LogCapture log;
  // The call began before anything observed, yet its connection is reported. It goes to "Second"
  // alone, because a state holds one callback id.
  ASSERT_FALSE(device.connectCall("early"));
  ASSERT_TRUE(waitForScripts(1));
  EXPECT_EQ(engine->scripts().back(), callback("Second", LMRCommandStatusOK, "\"connected\"", true));
  // "disconnected" was never registered: the delegate refuses the result.
  ASSERT_FALSE(device.endCall("early"));
  // No script is evaluated for a refused result, so the log line is the one thing to wait for.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return log.contains("Invalid callback id received by sendPluginResult"); }));
  testing::internal::GetCapturedStdout();

  // Announcements of other states or with other objects are ignored.
  auto& center = lumora::NotificationCenter::defaultCenter();
  center.post(kCallStateNotification, std::string("ringing"));
  center.post(kCallStateNotification, 5);
  center.post(kCallStateNotification);
  dispatch::pumpPending();
  EXPECT_EQ(engine->scripts().size(), 1u);
  // Still one line: the three posts above did not even try to send a result.
  EXPECT_EQ(log.count("Invalid callback id received by sendPluginResult"), 1u);
}

// ---- In-call test, installer and updates ----

TEST_F(Telephony, IsInCallFollowsTheDevicesCalls) {
  auto& device = Device::current();
  auto inCall = [&](const std::string& id) { return answer("InAppUpdate", "isInCall", Value::array(), id); };
  EXPECT_EQ(inCall("A"), callback("A", LMRCommandStatusOK, "false"));
  // A ringing call already counts, before it is answered. Ending it while another is dialling
  // keeps the answer true, as does putting that one on hold; it turns false once the last call has
  // ended.
  ASSERT_FALSE(device.startCall(false, "ringing"));
  EXPECT_EQ(inCall("B"), callback("B", LMRCommandStatusOK, "true"));
  ASSERT_FALSE(device.startCall(true, "dialling"));
  ASSERT_FALSE(device.endCall("ringing"));
  EXPECT_EQ(inCall("C"), callback("C", LMRCommandStatusOK, "true"));
  ASSERT_FALSE(device.connectCall("dialling"));
  ASSERT_FALSE(device.setCallOnHold("dialling", true));
  EXPECT_EQ(inCall("D"), callback("D", LMRCommandStatusOK, "true"));
  ASSERT_FALSE(device.endCall("dialling"));
  EXPECT_EQ(inCall("E"), callback("E", LMRCommandStatusOK, "false"));
}

TEST_F(Telephony, InstallerPackageComesFromTheReceipt) {
  struct Case {
    lumora::ReceiptKind receipt;
    std::string message;
  };
  const std::vector<Case> cases = {
      {lumora::ReceiptKind::None, "null"},
      {lumora::ReceiptKind::Store, "\"com.apple.AppStore\""},
      {lumora::ReceiptKind::Sandbox, "\"com.apple.TestFlight\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The receipt changes between commands on the same controller, so the plugin has to read it
    // anew for each answer. Without a receipt the result is still OK, with null as its message.
    Device::current().setReceipt(c.receipt);
    EXPECT_EQ(answer("InAppUpdate", "getInstallerPackage", Value::array(), "Installer"),
              callback("Installer", LMRCommandStatusOK, c.message));
  }
}

TEST_F(Telephony, UpdateActionsAreNotSupportedAndOverlayViewHasNoActions) {
  for (const char* action : {"startUpdate", "checkForUpdate", "completeUpdate"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(answer("InAppUpdate", action, Value::array({"ignored"}), "Update"),
              callback("Update", LMRCommandStatusError, "\"not supported on iOS\""));
  }
  auto overlay = controller->getCommandInstance("OverlayView");
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->className(), "LMROverlayView");
  // The class can be loaded by name, but looking up an action it does not have gives a null
  // pointer.
  EXPECT_EQ(overlay->actionNamed("show"), nullptr);
}

// ---- Script wrappers ----

// Each wrapper function sends the service and action that the native plugin
// answers, with the arguments it was given.
TEST_F(Telephony, ScriptWrappersReachTheNativeActions) {
  // The shell's exit status tells whether node can be found; without it the test is skipped and
  // not failed.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const std::filesystem::path js = std::filesystem::path(LUMORA_SOURCE_DIR) / "js" / "plugins";
  lumora::test::TempDir dir;
  // The driver replaces lumora.exec with a recorder, loads the wrappers from the directory in its
  // first argument and calls each function once. The two callbacks are left out of the record,
  // which is printed as one JSON array.
  const std::string script = dir.write("drive.js", R"(
var sent = [];
globalThis.lumora = { exec: function (s, f, service, action, args) { sent.push([service, action, args]); } };
['CFCallNumber', 'CallObserver', 'InAppUpdate'].forEach(function (name) { require(process.argv[2] + '/' + name + '.js'); });
var p = globalThis.plugins, ok = function () {}, fail = function () {};
p.CallNumber.callNumber(ok, fail, '+81 3-1234-5678');
p.CallNumber.isCallSupported(ok, fail);
p.CallObserver.STATES.forEach(function (state) { p.CallObserver.on(state, ok, fail); });
['isInCall', 'getInstallerPackage', 'startUpdate', 'checkForUpdate', 'completeUpdate'].forEach(function (a) { p.InAppUpdate[a](ok, fail); });
process.stdout.write(JSON.stringify(sent));
)");
  // The quotes keep paths that contain spaces together as single arguments.
  const std::string command = "node '" + script + "' '" + js.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buffer[4096];
  // The output can come in several pieces, so it is gathered until a read returns nothing.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // An error thrown in the driver makes node exit with a status other than 0, which stops the test
  // before it parses partial output.
  ASSERT_EQ(pclose(pipe), 0) << out;

  const Value expected = Value::parse(R"([
    ["CFCallNumber","callNumber",["+81 3-1234-5678"]], ["CFCallNumber","isCallSupported",[]],
    ["CallObserver","on",["dialing"]], ["CallObserver","on",["incoming"]],
    ["CallObserver","on",["connected"]], ["CallObserver","on",["disconnected"]],
    ["InAppUpdate","isInCall",[]], ["InAppUpdate","getInstallerPackage",[]], ["InAppUpdate","startUpdate",[]],
    ["InAppUpdate","checkForUpdate",[]], ["InAppUpdate","completeUpdate",[]]])");
  const Value sent = Value::parse(out);
  // The order counts as well: it follows the driver's calls, and for CallObserver the order of
  // STATES.
  EXPECT_EQ(sent, expected);
  // The comparison covers the script side only. This loop takes the service and action from each
  // entry and checks that the native plugin exists and has that action, so a name changed on one
  // side is noticed.
  for (const Value& entry : sent) {
    auto plugin = controller->getCommandInstance(entry[0].get<std::string>());
    ASSERT_TRUE(plugin) << entry.dump();
    EXPECT_TRUE(plugin->actionNamed(entry[1].get<std::string>())) << entry.dump();
  }
}

}  // namespace
