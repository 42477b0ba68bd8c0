#include <atomic>
#include <thread>

#include "BridgeFixture.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "support/TempDir.h"

using namespace bridgetest;
using lumora::LogCapture;
using lumora::Value;
using lumora::dispatch::pumpUntil;

namespace {
const std::string kPrefix = "lumora.require('lumora/exec').nativeCallback(";

// A call as a joined evaluation holds it: in a try of its own.
std::string tried(const std::string& call) { return "(function(){try{return " + call + "}catch(e){}})()"; }

std::shared_ptr<LMRPluginResult> okResult() { return LMRPluginResult::messageAsString(LMRCommandStatusOK, "ok"); }
}  // namespace

TEST_F(BridgeTest, CallbackIdsAreCheckedBeforeAnythingIsSent) {
  struct Case {
    std::optional<std::string> id;
    bool sent;
  };
  const Case cases[] = {
      {std::string(100, 'a'), true},
      {"Aa0._-", true},
      {"", true},
      {std::string(101, 'a'), false},
      {"has space", false},
      {"quote'", false},
      {"x');alert(1);('", false},
      {"\xC3\xA9", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    engine->clearScripts();
    LogCapture log;
    delegate->sendPluginResult(okResult(), c.id);
    lumora::dispatch::pumpPending();
    EXPECT_EQ(engine->scripts().size(), c.sent ? 1u : 0u) << c.id.value_or("(absent)");
    EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), !c.sent);
  }
  // The reserved id is dropped silently.
  engine->clearScripts();
  LogCapture log;
  delegate->sendPluginResult(okResult(), "INVALID");
  lumora::dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(CommandDelegateScript, NativeCallbackText) {
  auto result = okResult();
  result->setKeepCallbackAsBool(true);
  EXPECT_EQ(LMRCommandDelegateImpl::nativeCallbackScript(*result, "Device1"),
            "lumora.require('lumora/exec').nativeCallback('Device1',1,\"ok\",1, 0)");
  EXPECT_EQ(LMRCommandDelegateImpl::nativeCallbackScript(LMRPluginResult(), "x"),
            "lumora.require('lumora/exec').nativeCallback('x',0,null,0, 0)");
  LogCapture log;
  LMRPluginResult unwritable(LMRCommandStatusError, Value::array({lumora::makeBytes("a")}));
  EXPECT_EQ(LMRCommandDelegateImpl::nativeCallbackScript(unwritable, "x"),
            "lumora.require('lumora/exec').nativeCallback('x',9,(null),0, 0)");
}

TEST_F(BridgeTest, ResultOutsideQueueRunWaitsForNextTurn) {
  delegate->sendPluginResult(okResult(), "Rec1");
  EXPECT_TRUE(engine->scripts().empty());
  ASSERT_TRUE(pumpUntil([&] { return engine->scripts().size() == 1; }));
  EXPECT_EQ(engine->scripts()[0], kPrefix + "'Rec1',1,\"ok\",0, 0)");
}

// What the actions of one queue run send reaches the engine when the run ends, in one
// evaluation and in order, before anything evaluated later; a script asked for at
// once still comes behind what the run sent before it.
TEST_F(BridgeTest, ResultsFromOneRunAreEvaluatedTogetherWhenItEnds) {
  std::vector<std::size_t> seenBefore;
  Recorder::hook() = [&](Recorder& plugin, const LMRInvokedUrlCommand& command) {
    seenBefore.push_back(engine->evaluations().size());
    plugin.commandDelegate()->sendPluginResult(okResult(), command.callbackId());
    if (command.callbackId() == "C1") plugin.commandDelegate()->evalJs("now()", false);
  };
  queue->enqueueCommandBatch(batchOf({entry("a", "A1"), entry("b", "B1")}));
  queue->executePending();
  // On a busy machine the run may yield after the first command; the second then
  // runs at a later turn, after the first result was handed over.
  ASSERT_TRUE(pumpUntil([&] { return seenBefore.size() == 2; }));
  lumora::dispatch::pumpPending();
  const std::vector<std::string> calls{kPrefix + "'A1',1,\"ok\",0, 0)", kPrefix + "'B1',1,\"ok\",0, 0)"};
  EXPECT_EQ(engine->scripts(), calls);
  if (seenBefore == std::vector<std::size_t>{0, 0}) {
    // One run: its results left together when it ended.
    EXPECT_EQ(engine->evaluations(), std::vector<std::string>{"[" + tried(calls[0]) + "," + tried(calls[1]) + "]"});
  } else {
    // The run yielded after the first command: what it had sent left then, before the
    // second command ran, and the second result left when the rest of the run ended.
    EXPECT_EQ(seenBefore, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(engine->evaluations(), calls);
  }

  engine->clearScripts();
  queue->enqueueCommandBatch(batchOf({entry("c", "C1")}));
  queue->executePending();
  ASSERT_EQ(engine->scripts().size(), 2u);
  EXPECT_EQ(engine->scripts()[0], kPrefix + "'C1',1,\"ok\",0, 0)");
  EXPECT_NE(engine->scripts()[1].find("function(){now()}"), std::string::npos);
}

TEST_F(BridgeTest, DelayedFlushDefersEvaluations) {
  Recorder::hook() = [&](Recorder& plugin, const LMRInvokedUrlCommand& command) {
    plugin.commandDelegate()->sendPluginResult(okResult(), command.callbackId());
  };
  queue->enqueueCommandBatch(batchOf({entry("a")}));
  delegate->flushCommandQueueWithDelayedJs();
  EXPECT_EQ(Recorder::calls().size(), 1u);
  EXPECT_TRUE(engine->scripts().empty());
  ASSERT_TRUE(pumpUntil([&] { return engine->scripts().size() == 1; }));
}

// Results that wait for the same turn go to script in one evaluation: an array of
// the native-callback calls, in the order they were sent.
TEST_F(BridgeTest, ResultsFromOtherThreadsAreEvaluatedOnMainInOrder) {
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      delegate->sendPluginResult(LMRPluginResult::messageAsInt(LMRCommandStatusOK, i), "W1");
    }
  });
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return !engine->evaluations().empty(); }));
  lumora::dispatch::pumpPending();
  EXPECT_TRUE(engine->evaluatedOnMainThreadOnly());
  std::string expected = "[";
  for (int i = 0; i < 50; ++i) expected += (i ? "," : "") + tried(kPrefix + "'W1',1," + std::to_string(i) + ",0, 0)");
  EXPECT_EQ(engine->evaluations(), std::vector<std::string>{expected + "]"});
  ASSERT_EQ(engine->scripts().size(), 50u);  // the recorder lists the calls one by one
  EXPECT_EQ(engine->scripts()[49], kPrefix + "'W1',1,49,0, 0)");
}

// Plugin scripts (evalJs) wait with the results and join them, in order; only a
// large script goes alone.
TEST_F(BridgeTest, WaitingScriptsKeepTheirOrderAndLargeScriptsStandAlone) {
  const std::string big(70 * 1024, 'x');
  delegate->sendPluginResult(okResult(), "A1");
  delegate->sendPluginResult(okResult(), "A2");
  delegate->evalJs("step()");
  delegate->sendPluginResult(okResult(), "A3");
  delegate->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusOK, big), "A4");
  delegate->sendPluginResult(okResult(), "A5");
  ASSERT_TRUE(pumpUntil([&] { return engine->evaluations().size() == 3; }));
  const auto& evaluations = engine->evaluations();
  EXPECT_EQ(evaluations[0], "[" + tried(kPrefix + "'A1',1,\"ok\",0, 0)") + "," + tried(kPrefix + "'A2',1,\"ok\",0, 0)") +
                                ",(function(){try{return lumora.require('lumora/exec').nativeEvalAndFetch(function(){step()})}"
                                "catch(e){try{console.log('exception nativeEvalAndFetch : '+e)}catch(f){}}})()," +
                                tried(kPrefix + "'A3',1,\"ok\",0, 0)") + "]");
  EXPECT_EQ(evaluations[1].rfind(kPrefix + "'A4'", 0), 0u);
  EXPECT_EQ(evaluations[2], kPrefix + "'A5',1,\"ok\",0, 0)");
  ASSERT_EQ(engine->scripts().size(), 6u);  // each as it would be evaluated alone
  EXPECT_EQ(engine->scripts()[2],
            "try{lumora.require('lumora/exec').nativeEvalAndFetch(function(){step()})}"
            "catch(e){console.log('exception nativeEvalAndFetch : '+e);};");
}

// A joined evaluation that does not parse (a plugin's script that is not JavaScript)
// ran nothing: its parts are then evaluated one by one, so the others still run.
TEST_F(BridgeTest, AJoinedEvaluationThatDoesNotParseIsEvaluatedPartByPart) {
  LogCapture log;
  engine->queueAnswer(nullptr, "SyntaxError: Unexpected end of script");
  delegate->sendPluginResult(okResult(), "A1");
  delegate->evalJs("(");
  delegate->sendPluginResult(okResult(), "A2");
  ASSERT_TRUE(pumpUntil([&] { return engine->evaluations().size() == 4; }));
  EXPECT_EQ(engine->evaluations()[1], kPrefix + "'A1',1,\"ok\",0, 0)");
  EXPECT_NE(engine->evaluations()[2].find("function(){(})"), std::string::npos);
  EXPECT_EQ(engine->evaluations()[3], kPrefix + "'A2',1,\"ok\",0, 0)");
  EXPECT_TRUE(log.containsSubstring("A joined evaluation did not parse"));
}

TEST_F(BridgeTest, EvaluationAnswerFeedsTheQueue) {
  // Alone, a text answer is a batch and anything else is ignored.
  engine->queueAnswer(batchOf({entry("alone")}));
  delegate->sendPluginResult(okResult(), "A1");
  ASSERT_TRUE(pumpUntil([&] { return !Recorder::calls().empty(); }));
  engine->queueAnswer(Value::array({"x"}));  // an array from a lone script is not a list of batches
  delegate->sendPluginResult(okResult(), "A2");
  ASSERT_TRUE(pumpUntil([&] { return engine->evaluations().size() == 2; }));
  // Joined, every text element of the answer is a batch of its own.
  engine->queueAnswer(Value::array({"", batchOf({entry("joined")}), 5}));
  delegate->sendPluginResult(okResult(), "A3");
  delegate->sendPluginResult(okResult(), "A4");
  delegate->sendPluginResult(okResult(), "A5");
  ASSERT_TRUE(pumpUntil([&] { return engine->evaluations().size() == 3 && Recorder::calls().size() == 2; }));
  lumora::dispatch::pumpPending();
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"alone", "joined"}));
  EXPECT_FALSE(queue->hasQueuedBatches());
}

TEST_F(BridgeTest, EvalJsWrapsScriptAndCanRunAtOnce) {
  const std::string wrapped =
      "try{lumora.require('lumora/exec').nativeEvalAndFetch(function(){lumora.fireDocumentEvent('pause',null,true);})}"
      "catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
  delegate->evalJs("lumora.fireDocumentEvent('pause',null,true);", false);
  EXPECT_EQ(engine->scripts(), std::vector<std::string>{wrapped});
  delegate->evalJs("lumora.fireDocumentEvent('pause',null,true);");
  EXPECT_EQ(engine->scripts().size(), 1u);
  ASSERT_TRUE(pumpUntil([&] { return engine->scripts().size() == 2; }));
  EXPECT_EQ(engine->scripts()[1], wrapped);
}

// Only the main thread may drive the web view: a script a plugin asks for at once
// from its background work is evaluated on the main thread, in order with the others.
TEST_F(BridgeTest, EvalJsFromAnotherThreadIsEvaluatedOnTheMainThread) {
  delegate->runInBackground([this] {
    delegate->evalJs("a()", false);
    delegate->evalJs("b()");
  });
  ASSERT_TRUE(pumpUntil([&] { return engine->scripts().size() == 2; }));
  EXPECT_TRUE(engine->evaluatedOnMainThreadOnly());
  EXPECT_NE(engine->scripts()[0].find("function(){a()}"), std::string::npos);
  EXPECT_NE(engine->scripts()[1].find("function(){b()}"), std::string::npos);
}

TEST_F(BridgeTest, NothingHappensOnceTheViewControllerIsGone) {
  std::weak_ptr<LMRViewController> weak = controller;
  controller.reset();
  ASSERT_TRUE(weak.expired());
  delegate->sendPluginResult(okResult(), "A1");
  delegate->evalJs("x()", false);
  lumora::dispatch::pumpPending();
  EXPECT_TRUE(engine->scripts().empty());
  EXPECT_TRUE(delegate->settings().is_null());
  EXPECT_FALSE(delegate->getCommandInstance("Recorder"));
}

TEST_F(BridgeTest, RunInBackgroundLeavesTheMainThread) {
  std::atomic<int> onMain{-1};
  delegate->runInBackground([&] { onMain = lumora::dispatch::isMainThread() ? 1 : 0; });
  ASSERT_TRUE(pumpUntil([&] { return onMain != -1; }));
  EXPECT_EQ(onMain, 0);
}

TEST_F(BridgeTest, PathForResourceLooksInTheWebFolder) {
  lumora::test::TempDir dir;
  std::string bundlePath = lumora::test::AppBundleBuilder(dir)
                               .file("www/index.html", "<html>")
                               .file("www/css/app.css", "body{}")
                               .file("site/index.html", "<html>")
                               .build();
  lumora::AppSession session;
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(bundlePath));
  EXPECT_EQ(delegate->pathForResource("index.html"), bundlePath + "/www/index.html");
  EXPECT_EQ(delegate->pathForResource("css/app.css"), bundlePath + "/www/css/app.css");
  EXPECT_EQ(delegate->pathForResource("app.css"), std::nullopt);
  EXPECT_EQ(delegate->pathForResource("missing.html"), std::nullopt);
  controller->setWwwFolderName("site");
  EXPECT_EQ(delegate->pathForResource("index.html"), bundlePath + "/site/index.html");
}

TEST_F(BridgeTest, SettingsAndUrlTransformer) {
  controller->setSetting("lumorawebviewengine", "X");
  EXPECT_EQ(delegate->settings()["lumorawebviewengine"], "X");
  // A plugin stores through the delegate into the controller's one settings object.
  delegate->setSetting("FromPlugin", "yes");
  EXPECT_EQ(controller->settings()["fromplugin"], "yes");
  // The transformer is a value: a plugin that read it keeps the one it read, while later
  // readers get the one stored since.
  EXPECT_FALSE(delegate->urlTransformer());
  auto withPath = [](std::string path) {
    return [path](const lumora::URL& url) { return *lumora::URL::parse(url.scheme() + "://x" + path); };
  };
  delegate->setUrlTransformer(withPath("/one"));
  auto first = delegate->urlTransformer();
  delegate->setUrlTransformer(withPath("/two"));
  const auto url = *lumora::URL::parse("file:///a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first(url).absoluteString(), "file://x/one");
  EXPECT_EQ(delegate->urlTransformer()(url).absoluteString(), "file://x/two");
  delegate->setUrlTransformer(nullptr);
  EXPECT_FALSE(delegate->urlTransformer());
}

namespace {
// An engine that takes bytes apart from the script, as the web view engines do.
class BytesEngine : public lumora::test::RecordingEngine, public LMRWebViewEngineByteHandOff {
 public:
  std::optional<std::string> URLForBytes(std::shared_ptr<const lumora::ByteBuffer> bytes) override {
    held.push_back(std::move(bytes));
    return "lmrbytes://localhost/" + std::to_string(held.size());
  }
  std::vector<std::shared_ptr<const lumora::ByteBuffer>> held;
};
}  // namespace

// A byte buffer stays bytes from the plugin to the engine: no base64 on the way,
// the same bytes (zero bytes included) in the engine's hands, and the callback's
// place among the other results kept. An engine that cannot take bytes gets the
// base64 form.
TEST_F(BridgeTest, ByteBuffersReachTheEngineAsBytesInOrder) {
  lumora::Bytes data(70 * 1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i * 7);
  auto result = LMRPluginResult::messageAsArrayBuffer(LMRCommandStatusOK, data);
  ASSERT_TRUE(result->bytes());
  EXPECT_TRUE(result->message() == (Value{{"LMRType", "ArrayBuffer"}, {"data", lumora::base64Encode(data)}}));
  EXPECT_TRUE(lumora::Bytes(result->bytes()->data(), result->bytes()->data() + result->bytes()->size()) == data);

  auto bytesEngine = std::make_shared<BytesEngine>();
  controller->setWebViewEngine(bytesEngine);
  delegate->sendPluginResult(okResult(), "B1");
  std::thread([&] { delegate->sendPluginResult(result, "B2"); }).join();
  delegate->sendPluginResult(okResult(), "B3");
  ASSERT_TRUE(pumpUntil([&] { return bytesEngine->evaluations().size() == 1; }));
  ASSERT_EQ(bytesEngine->held.size(), 1u);
  EXPECT_EQ(bytesEngine->held[0], result->bytes());  // handed over, not copied
  EXPECT_EQ(bytesEngine->scripts(), (std::vector<std::string>{
                                        kPrefix + "'B1',1,\"ok\",0, 0)",
                                        kPrefix + R"('B2',1,{"LMRType":"ArrayBuffer","url":"lmrbytes://localhost/1"},0, 0))",
                                        kPrefix + "'B3',1,\"ok\",0, 0)"}));

  // Without an engine that takes bytes: the text form, alone as it is large.
  delegate->sendPluginResult(result, "C1");
  delegate->sendPluginResult(LMRPluginResult::messageAsArrayBuffer(LMRCommandStatusOK, lumora::Bytes{0, 1, 2}), "C2");
  controller->setWebViewEngine(engine);
  ASSERT_TRUE(pumpUntil([&] { return engine->evaluations().size() == 2; }));
  EXPECT_EQ(engine->evaluations()[0],
            kPrefix + R"('C1',1,{"LMRType":"ArrayBuffer","data":")" + lumora::base64Encode(data) + R"("},0, 0))");
  EXPECT_EQ(engine->evaluations()[1], kPrefix + R"('C2',1,{"LMRType":"ArrayBuffer","data":"AAEC"},0, 0))");
}
