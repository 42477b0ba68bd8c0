// The command bridge end to end: script module -> message handler -> command queue
// -> plugin -> command delegate -> native callback, in the real web view.
#include "test_engine_fixture.h"

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRInvokedUrlCommand.h"
#include "platform/webkit/Console.h"

#include <string>
#include <vector>

// Answers "echo" with its first argument (bytes as a byte buffer), "stream" with
// as many kept results as its first argument asks, then a last one, and "fail"
// with an error; "note" answers nothing and writes its first argument down.
class EngineTestEcho : public LMRPlugin {
 public:
  void echo(const LMRInvokedUrlCommand& command) {
    lumora::Value value = command.argumentAtIndex(0);
    LMRPluginResult::Ptr result =
        lumora::isBytes(value) ? LMRPluginResult::messageAsArrayBuffer(LMRCommandStatusOK, value.get_binary())
                               : std::make_shared<LMRPluginResult>(LMRCommandStatusOK, value);
    commandDelegate()->sendPluginResult(result, command.callbackId());
  }
  void stream(const LMRInvokedUrlCommand& command) {
    int count = command.argumentAtIndex(0, 0).get<int>();
    for (int i = 0; i < count; ++i) {
      auto result = LMRPluginResult::messageAsInt(LMRCommandStatusOK, i);
      result->setKeepCallback(true);
      commandDelegate()->sendPluginResult(result, command.callbackId());
    }
    commandDelegate()->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusOK, "end"),
                                        command.callbackId());
  }
  void fail(const LMRInvokedUrlCommand& command) {
    commandDelegate()->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusError, "no"),
                                        command.callbackId());
  }
  void note(const LMRInvokedUrlCommand& command) { notes().push_back(command.argumentAtIndex(0, "").get<std::string>()); }
  static std::vector<std::string>& notes() {
    static std::vector<std::string> list;
    return list;
  }
};

LMR_REGISTER_PLUGIN(EngineTestEcho) {
  actions.add("echo", &EngineTestEcho::echo);
  actions.add("stream", &EngineTestEcho::stream);
  actions.add("fail", &EngineTestEcho::fail);
  actions.add("note", &EngineTestEcho::note);
}

namespace lumora::engine_test {
namespace {

constexpr const char* kRecorder =
    "<script>window.got = []; function record(kind) { return function () {"
    " got.push([kind].concat(Array.prototype.slice.call(arguments))); }; }</script>";

class EngineBridgeTest : public EngineTest {};

TEST_F(EngineBridgeTest, RoundTripsValuesStreamsAndFailures) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  evaluate(
      "lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', [{a: [1, 'x', true, null]}]);"
      "lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', ['text \\u00e9\\u2028']);"
      "lumora.exec(record('ok'), record('fail'), 'Echo', 'fail', []);");
  ASSERT_TRUE(waitForScript("got.length === 3"));
  EXPECT_EQ(evaluate("JSON.stringify([got[0], got[2]])"), Value(R"([["ok",{"a":[1,"x",true,null]}],["fail","no"]])"));
  EXPECT_EQ(evaluate("got[1][1] === 'text \\u00e9\\u2028'"), Value(true));

  // A kept callback hears every result of the stream, in order, and is dropped after the last.
  evaluate("window.id = lumora.exec(record('s'), record('f'), 'Echo', 'stream', [5]);");
  ASSERT_TRUE(waitForScript("got.length === 9"));
  EXPECT_EQ(evaluate("JSON.stringify(got.slice(3))"), Value(R"([["s",0],["s",1],["s",2],["s",3],["s",4],["s","end"]])"));
  EXPECT_EQ(evaluate("lumora.require('lumora/exec').hasCallback(id)"), Value(false));
}

// Commands issued inside a callback go back as the callback's answer; results that
// wait together come in one evaluation. Both keep the order in which script asked.
TEST_F(EngineBridgeTest, CommandsIssuedInCallbacksKeepTheirOrder) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  evaluate(
      "window.order = [];"
      "(function step(n) { if (n === 0) return;"
      "  lumora.exec(function (v) { order.push(v); step(n - 1); }, record('f'), 'Echo', 'echo', [n]); })(20);");
  ASSERT_TRUE(waitForScript("order.length === 20"));
  EXPECT_EQ(evaluate("order.join(',')"), Value("20,19,18,17,16,15,14,13,12,11,10,9,8,7,6,5,4,3,2,1"));

  // One command too large for an answer: those before it are posted first.
  evaluate(
      "window.burst = [];"
      "lumora.exec(function () {"
      "  lumora.exec(function (v) { burst.push(v); }, null, 'Echo', 'echo', ['a']);"
      "  lumora.exec(function (v) { burst.push(v.length); }, null, 'Echo', 'echo', ['x'.repeat(6000)]);"
      "  lumora.exec(function (v) { burst.push(v); }, null, 'Echo', 'echo', ['c']);"
      "}, null, 'Echo', 'echo', [0]);"
      "lumora.exec(record('s'), null, 'Echo', 'stream', [3]);");
  ASSERT_TRUE(waitForScript("burst.length === 3 && got.length === 4"));
  EXPECT_EQ(evaluate("JSON.stringify(burst)"), Value(R"(["a",6000,"c"])"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"([["s",0],["s",1],["s",2],["s","end"]])"));
}

// Commands issued after a callback has returned (after an `await`, in a `then`) take
// effect in the order script issued them, behind those the callback issued itself:
// the native side sees exactly the page's own list, round after round. Results that
// reach script together (a stream) interleave their continuations the same way.
TEST_F(EngineBridgeTest, CommandsIssuedAfterACallbackReturnsKeepTheirOrder) {
  bundle.file("www/index.html", page("ready", R"(<script>
    window.issued = [];
    function note(tag) { issued.push(tag); lumora.exec(null, null, 'Echo', 'note', [tag]); }
    function react(name) {
      note('A' + name);
      return (async function () { await null; note('B' + name); })().then(function () { note('C' + name); });
    }
    window.rounds = function (n, r) {
      r = r || 0;
      if (r === n) return;
      lumora.exec(function () { react(r).then(function () { rounds(n, r + 1); }); }, null, 'Echo', 'echo', [r]);
    };
    window.stream = function (count) {
      lumora.exec(function (v) { react('s' + v); }, null, 'Echo', 'stream', [count]);
    };
  </script>)"));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  auto& notes = EngineTestEcho::notes();
  notes.clear();

  evaluate("rounds(20)");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return notes.size() >= 60; }, kTimeout)) << notes.size();
  ASSERT_TRUE(waitForScript("issued.length === 60"));
  std::vector<std::string> expected;
  for (int r = 0; r < 20; ++r) {
    for (const char* step : {"A", "B", "C"}) expected.push_back(step + std::to_string(r));
  }
  EXPECT_EQ(notes, expected);

  notes.clear();
  evaluate("issued = []; stream(4)");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return notes.size() >= 15; }, kTimeout)) << notes.size();
  Value issued = evaluate("issued");
  ASSERT_EQ(issued.size(), 15u);
  EXPECT_EQ(notes, issued.get<std::vector<std::string>>());
}

TEST_F(EngineBridgeTest, ByteBuffersTravelBothWays) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  // All 256 byte values out as an ArrayBuffer, back as an ArrayBuffer.
  evaluate(
      "var bytes = new Uint8Array(256); for (var i = 0; i < 256; i++) bytes[i] = 255 - i;"
      "lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', [bytes.buffer]);");
  ASSERT_TRUE(waitForScript("got.length === 1"));
  EXPECT_EQ(evaluate("got[0][1] instanceof ArrayBuffer && got[0][1].byteLength"), Value(256));
  EXPECT_EQ(evaluate("Array.prototype.every.call(new Uint8Array(got[0][1]), function (b, i) { return b === 255 - i; })"),
            Value(true));
}

TEST_F(EngineBridgeTest, MessagesUnderOtherNamesAndBadEntriesDoNothing) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  // Another handler name reaches the engine only through its forwarder's name.
  webkit::ScriptMessage other{"other", Value::array({"cb1", "Echo", "echo", Value::array({1})})};
  engine->didReceiveScriptMessage(*engine->webView()->configuration()->userContentController(), other);
  evaluate("window.webkit.messageHandlers.lumora.postMessage(['x', 'Echo']);");
  evaluate("lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', ['after']);");
  ASSERT_TRUE(waitForScript("got.length === 1"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"([["ok","after"]])"));
}

}  // namespace
}  // namespace lumora::engine_test

namespace lumora::engine_test {
namespace {

TEST_F(EngineBridgeTest, ThePagesConsoleReachesTheConsoleSink) {
  bundle.file("www/index.html", page("ready"));
  std::vector<std::string> lines;
  setConsoleSink([&](std::string level, std::string text) { lines.push_back("[" + level + "] " + text); });
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  evaluate("console.log('hello', 2, {a: 1}); console.warn('careful'); console.error(new Error('bad'));");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return lines.size() >= 3; }, kTimeout));
  setConsoleSink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"[log] hello 2 {\"a\":1}", "[warn] careful", "[error] Error: bad"}));
}

}  // namespace
}  // namespace lumora::engine_test
