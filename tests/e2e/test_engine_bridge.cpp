// The command bridge end to end: script module -> message handler -> command queue
// -> plugin -> command delegate -> native callback, in the real web view.
#include "test_engine_fixture.h"

#include "bridge/LMRCommandDelegate.h"
#include "bridge/LMRInvokedUrlCommand.h"
#include "platform/webkit/Console.h"

#include <signal.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// Answers "echo" with its first argument (bytes as a byte buffer), "stream" with
// as many kept results as its first argument asks, then a last one, and "fail"
// with an error; "note" answers nothing and writes its first argument down; "mixed"
// sends results and plugin scripts that wait for the same turn (one of the scripts
// not JavaScript when its first argument is true).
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
  void mixed(const LMRInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    auto first = LMRPluginResult::messageAsString(LMRCommandStatusOK, "r1");
    first->setKeepCallback(true);
    delegate->sendPluginResult(first, command.callbackId());
    delegate->evalJs("seen.push('e1'); throw new Error('e1 throws');");
    if (command.argumentAtIndex(0, false).get<bool>()) delegate->evalJs("seen.push(");
    delegate->evalJs("seen.push('e2');");
    delegate->sendPluginResult(LMRPluginResult::messageAsString(LMRCommandStatusOK, "r2"), command.callbackId());
  }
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
  actions.add("mixed", &EngineTestEcho::mixed);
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

// Results and plugin scripts sent in one turn reach the page in one evaluation, in
// the order sent: a callback or a script that throws costs the others nothing, and
// a script that is not JavaScript (which would keep the whole evaluation from
// parsing) leaves the others to run, still in order.
TEST_F(EngineBridgeTest, WhatIsSentTogetherRunsInOrderWhateverOnePartDoes) {
  bundle.file("www/index.html", page("ready"));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  for (bool unparseable : {false, true}) {
    SCOPED_TRACE(unparseable ? "with a script that does not parse" : "every script parses");
    evaluate(std::string("window.seen = []; lumora.exec(function (v) { seen.push(v); if (v === 'r1') throw new Error('no'); },"
                         " null, 'Echo', 'mixed', [") + (unparseable ? "true" : "false") + "]);");
    ASSERT_TRUE(waitForScript("seen.length === 4"));
    EXPECT_EQ(evaluate("seen.join(',')"), Value("r1,e1,e2,r2"));
  }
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

// The pids of WebKit's web content processes below this process (comm names are cut
// at 15 characters).
std::vector<pid_t> webContentProcesses() {
  std::map<pid_t, std::pair<pid_t, std::string>> table;  // pid -> parent, name
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    pid_t pid = std::atoi(stat.c_str());
    pid_t parent = std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    table[pid] = {parent, stat.substr(open + 1, close - open - 1)};
  }
  std::set<pid_t> ours{getpid()};
  std::vector<pid_t> found;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, info] : table) {
      if (ours.count(pid) || !ours.count(info.first)) continue;
      ours.insert(pid);
      grew = true;
      if (info.second.rfind("WebKitWebProces", 0) == 0) found.push_back(pid);
    }
  }
  return found;
}

// WebKit's web content process killed from outside: the page loads again, the
// bridge answers, and the plugins are the same objects with what they kept.
TEST_F(EngineBridgeTest, AKilledWebProcessReloadsAndTheBridgeAnswersAgain) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  EngineTestEcho::notes().clear();
  evaluate("lumora.exec(record('ok'), record('fail'), 'Echo', 'note', ['kept']);"
           "lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', ['before']); window.marker = 1;");
  ASSERT_TRUE(waitForScript("got.length === 1"));
  auto plugin = viewController->getCommandInstance("Echo");
  ASSERT_TRUE(plugin);

  auto processes = webContentProcesses();
  ASSERT_FALSE(processes.empty()) << "no web content process found below this process";
  for (pid_t pid : processes) kill(pid, SIGKILL);
  ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady() && !window.marker"));
  evaluate("lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', ['after']);");
  ASSERT_TRUE(waitForScript("got.length === 1"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"([["ok","after"]])"));
  EXPECT_EQ(viewController->getCommandInstance("Echo"), plugin);
  EXPECT_EQ(EngineTestEcho::notes(), std::vector<std::string>{"kept"});
}

// Resident memory of this process, in MB.
long residentMB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  }
  return 0;
}

// A hostile page: malformed entries, a 100 MB entry, nesting far past the limit and
// unknown services and actions in a tight loop. The app keeps answering and its
// memory stays bounded.
TEST_F(EngineBridgeTest, AHostilePageCannotStopTheBridge) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  long before = residentMB();
  const char* attacks[] = {
      R"(var h = {postMessage: function (m) {
           document.dispatchEvent(new CustomEvent('lumora-bridge-message', {detail: m, cancelable: true})); }};
         var bad = [null, 1, 'text', [], [1, 2, 3, 4], {a: 1}, ['cb', 5, 'echo', []], ['cb', 'Echo', null, 7],
                    [['nested']], ['cb', 'Echo', 'echo', 'not a list'], [null, null, null, null]];
         for (var round = 0; round < 200; ++round) bad.forEach(function (entry) { h.postMessage(entry); }); 0)",
      R"(for (var i = 0; i < 5000; ++i) {
           h.postMessage(['x' + i, 'NoSuchService' + i, 'act', []]);
           h.postMessage(['y' + i, 'Echo', 'noSuchAction' + i, []]);
         } 0)",
      R"(var deep = []; for (var d = 0; d < 100000; ++d) deep = [deep];
         try { h.postMessage(['deep', 'Echo', 'echo', [deep]]); } catch (e) {} 0)",
      R"(var text = '1'; for (var d = 0; d < 100000; ++d) text = '[' + text + ']'; h.postMessage(text); 0)",
      R"(h.postMessage(['huge', 'NoSuchService', 'act', ['x'.repeat(100 * 1024 * 1024)]]); 0)",
  };
  // The app has to outlive these, not answer them fast: a sanitizer build on a busy
  // machine takes longer than the usual wait to decode the 100 MB entry.
  for (const char* attack : attacks) evaluate(attack, std::chrono::minutes(2));
  evaluate("lumora.exec(record('ok'), record('fail'), 'Echo', 'echo', ['alive']);");
  ASSERT_TRUE(waitForScript("got.length === 1"));
  EXPECT_EQ(evaluate("JSON.stringify(got)"), Value(R"([["ok","alive"]])"));
  EXPECT_LT(residentMB() - before, 400) << "resident memory grew from " << before << " MB";
}

TEST_F(EngineBridgeTest, MessagesUnderOtherNamesAndBadEntriesDoNothing) {
  bundle.file("www/index.html", page("ready", kRecorder));
  start();
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));
  // Another handler name reaches the engine only through its forwarder's name.
  webkit::ScriptMessage other{"other", Value::array({"cb1", "Echo", "echo", Value::array({1})})};
  engine->didReceiveScriptMessage(*engine->webView()->configuration()->userContentController(), other);
  // The page's own world has no handler of that name; what it hands the bridge's
  // event is a message like any other.
  EXPECT_EQ(evaluate("typeof window.webkit.messageHandlers.lumora"), Value("undefined"));
  evaluate("document.dispatchEvent(new CustomEvent('lumora-bridge-message', {detail: ['x', 'Echo']}));");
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
  EXPECT_EQ(lines, (std::vector<std::string>{"[log] hello 2 {\"a\":1}", "[warn] careful", "[error] Error: bad"}));

  // The lines of one turn cross together, yet what was logged before a command or a
  // dialog reaches native code before it.
  struct Dialogs : webkit::UIDelegate {
    std::vector<std::string>* lines = nullptr;
    void runJavaScriptAlertPanel(webkit::WebView&, const std::string& message, const webkit::FrameInfo&,
                                 std::function<void()> done) override {
      lines->push_back("alert " + message);
      done();
    }
  };
  auto dialogs = std::make_shared<Dialogs>();
  dialogs->lines = &lines;
  engine->webView()->setUIDelegate(dialogs);
  lines.clear();
  EngineTestEcho::notes().clear();
  // Each line says how many commands native code had seen when it arrived.
  setConsoleSink([&](std::string level, std::string text) {
    lines.push_back("[" + level + "] " + text + " @" + std::to_string(EngineTestEcho::notes().size()));
  });
  evaluate("console.log('one'); lumora.exec(null, null, 'Echo', 'note', ['command']); console.log('two');"
           "alert('dialog'); console.log('three');");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return lines.size() >= 4 && !EngineTestEcho::notes().empty(); }, kTimeout));
  EXPECT_EQ(lines, (std::vector<std::string>{"[log] one @0", "[log] two @1", "alert dialog", "[log] three @1"}));

  // A turn that logs more than one message carries arrives whole and in order.
  lines.clear();
  evaluate("for (var i = 0; i < 2500; i++) console.log('n' + i);");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return lines.size() >= 2500; }, kTimeout)) << lines.size();
  setConsoleSink(nullptr);
  ASSERT_EQ(lines.size(), 2500u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "[log] n" + std::to_string(i) + " @1") {
      ADD_FAILURE() << "line " << i << ": " << lines[i];
      break;
    }
  }
}

}  // namespace
}  // namespace lumora::engine_test
