/*
 * Drives the command queue through the shared fixture: batches of JSON text go in, a run decodes
 * and executes them, and the Recorder plugin notes what was called. Short batches are decoded on
 * the spot and long ones in the background, and a run that takes too long yields and goes on at a
 * later turn of the main thread. The tests therefore pump the main thread until the expected calls
 * have arrived. A hook on the plugin lets a test slow an action down, start a nested run or throw.
 * Through all of this, commands have to keep the order in which they were handed over.
 */
#include <stdexcept>

#include "BridgeFixture.h"

using namespace bridgetest;
using lumora::LogCapture;
using lumora::dispatch::pumpUntil;

// The body fills the plugin's table of actions. An action that is not added here, such as the echo
// used further down, is reported as not defined.
LMR_REGISTER_PLUGIN(Recorder) { actions.add("record", &Recorder::record); }

TEST_F(BridgeTest, ShortBatchRunsAtOnceInOrderAndEmptyTextIsIgnored) {
  queue->enqueueCommandBatch("");
  EXPECT_FALSE(queue->hasQueuedBatches());

  queue->enqueueCommandBatch(batchOf({entry("a"), entry("b"), entry("c")}));
  queue->executePending();
  // Decoded and started on the spot; a slow machine (a sanitizer build) may make the
  // run yield after a command, and the rest follows at the next turns, in order.
  EXPECT_FALSE(Recorder::calls().empty());
  ASSERT_TRUE(pumpUntil([] { return Recorder::calls().size() == 3; }));
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(queue->hasQueuedBatches());
  EXPECT_FALSE(queue->currentlyExecuting());
}

TEST(CommandQueueLength, CountsUtf16CodeUnits) {
  // The four texts take 3, 2, 3 and 4 bytes but count as 3, 1, 1 and 2 units, the length that
  // script itself would report for them.
  EXPECT_EQ(LMRCommandQueue::utf16Length("abc"), 3u);
  EXPECT_EQ(LMRCommandQueue::utf16Length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(LMRCommandQueue::utf16Length("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(LMRCommandQueue::utf16Length("\xF0\x9F\x98\x80"), 2u);  // an emoji: a surrogate pair
  // The second argument caps the count: 10000 letters give 4096, which is enough to tell that a
  // text has reached that length.
  EXPECT_EQ(LMRCommandQueue::utf16Length(std::string(10000, 'a'), 4096), 4096u);
}

// A batch of exactly `units` UTF-16 code units whose UTF-8 text is longer (é is two bytes).
static std::string batchOfUnits(std::size_t units, const std::string& tag) {
  // Head and tail are measured in bytes, which equals their units as long as the tag is ASCII. The
  // units asked for must not be fewer than these two take, or the text comes out longer.
  std::string head = R"([["Rec1","Recorder","record",[")" + tag + R"(",")";
  std::string tail = R"("]]])";
  std::string text = head;
  // Each pass adds one unit but two bytes. For 4095 units and the tag "short", head and tail take
  // 39 + 4 = 43, so 4052 letters are added and the text is 43 + 8104 = 8147 bytes long.
  for (std::size_t n = head.size() + tail.size(); n < units; ++n) text += "\xC3\xA9";
  return text + tail;
}

TEST_F(BridgeTest, BatchLengthDecidesWhereItIsDecoded) {
  std::string shortBatch = batchOfUnits(4095, "short");
  ASSERT_EQ(LMRCommandQueue::utf16Length(shortBatch), 4095u);
  // The text is past 4096 in bytes but not in units. If the limit were compared with bytes, the
  // batch would go to the background, and the check right after executePending, made without
  // pumping, could find no call.
  ASSERT_GT(shortBatch.size(), 4096u);
  queue->enqueueCommandBatch(shortBatch);
  queue->executePending();
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"short"}));  // decoded on the spot

  // One unit more is enough: 4096 is the first length that is decoded in the background.
  std::string longBatch = batchOfUnits(4096, "long");
  ASSERT_EQ(LMRCommandQueue::utf16Length(longBatch), 4096u);
  bool onMain = false;
  // Decoding elsewhere must not take the action along with it, so the hook notes the thread on
  // which the command runs.
  Recorder::hook() = [&](Recorder&, const LMRInvokedUrlCommand&) { onMain = lumora::dispatch::isMainThread(); };
  queue->enqueueCommandBatch(longBatch);
  // The background decoder asks the main thread to run the queue by itself.
  ASSERT_TRUE(pumpUntil([] { return Recorder::calls().size() == 2; }));
  EXPECT_EQ(Recorder::calls().back(), "long");
  EXPECT_TRUE(onMain);
}

TEST_F(BridgeTest, ShortBatchWaitsBehindLongOneStillDecoding) {
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back(entry("long" + std::to_string(i)));
  queue->enqueueCommandBatch(batchOf(many));
  // This batch could be decoded at once, but running it first would overturn the order in which
  // the two were enqueued.
  queue->enqueueCommandBatch(batchOf({entry("short")}));
  queue->executePending();
  ASSERT_TRUE(pumpUntil([] { return Recorder::calls().size() == 201; }));
  EXPECT_EQ(Recorder::calls().front(), "long0");
  EXPECT_EQ(Recorder::calls()[199], "long199");
  EXPECT_EQ(Recorder::calls().back(), "short");
}

TEST_F(BridgeTest, LongRunYieldsAfterEightMillisecondsAndGoesOnLater) {
  // At 3 ms a command, the limit of 8 ms is passed after the third one, at 9 ms, far from the
  // tenth. The checks below use bounds and not an exact count because a busy machine may yield
  // earlier.
  Recorder::hook() = [](Recorder&, const LMRInvokedUrlCommand&) { busyFor(3); };
  std::vector<std::string> entries;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    entries.push_back(entry(std::to_string(i)));
    expected.push_back(std::to_string(i));
  }
  queue->enqueueCommandBatch(batchOf(entries));
  queue->executePending();
  EXPECT_GE(Recorder::calls().size(), 1u);
  EXPECT_LT(Recorder::calls().size(), 10u);
  // After a yield the rest stays queued, yet the queue no longer counts as executing. Nothing here
  // calls executePending again: the queue arranges its own next turn, and pumping is enough to
  // finish the batch.
  EXPECT_TRUE(queue->hasQueuedBatches());
  EXPECT_FALSE(queue->currentlyExecuting());
  ASSERT_TRUE(pumpUntil([] { return Recorder::calls().size() == 10; }));
  EXPECT_EQ(Recorder::calls(), expected);
}

// A command that arrives on its own (a script message) runs at once when nothing
// waits, and behind the waiting batches otherwise: a run that yielded, a batch still
// being decoded.
TEST_F(BridgeTest, SubmittedCommandRunsBehindWaitingBatches) {
  // The command is handed over ready made, with no text to decode, so the first call below has
  // already run when submit returns.
  auto submit = [&](const std::string& tag) {
    queue->submit(LMRInvokedUrlCommand(lumora::Value::array({tag}), "Rec1", "Recorder", "record"));
  };
  submit("alone");
  EXPECT_EQ(Recorder::calls(), std::vector<std::string>{"alone"});

  Recorder::hook() = [](Recorder&, const LMRInvokedUrlCommand&) { busyFor(3); };
  std::vector<std::string> entries, expected{"alone"};
  for (int i = 0; i < 10; ++i) {
    entries.push_back(entry(std::to_string(i)));
    expected.push_back(std::to_string(i));
  }
  queue->enqueueCommandBatch(batchOf(entries));
  queue->executePending();
  ASSERT_TRUE(queue->hasQueuedBatches());  // yielded
  // The queue is idle between two slices at this point. It is the waiting rest of the batch, not a
  // run in progress, that keeps this command from going first.
  submit("after the yield");
  expected.push_back("after the yield");
  ASSERT_TRUE(pumpUntil([&] { return Recorder::calls().size() == expected.size(); }));
  EXPECT_EQ(Recorder::calls(), expected);

  // Without the delay the 200 commands below need not take 3 ms each.
  Recorder::hook() = nullptr;
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back(entry("long" + std::to_string(i)));
  queue->enqueueCommandBatch(batchOf(many));  // decoded in the background
  submit("after the long batch");
  // By now 12 calls are expected: one alone, ten from the batch and one after the yield. The wait
  // is for 12 + 201 = 213, and index 12 is the first command of the long batch.
  ASSERT_TRUE(pumpUntil([&] { return Recorder::calls().size() == expected.size() + 201; }));
  EXPECT_EQ(Recorder::calls()[expected.size()], "long0");
  EXPECT_EQ(Recorder::calls().back(), "after the long batch");
}

TEST_F(BridgeTest, NestedRunReturnsAtOnce) {
  std::vector<std::string> events;
  // Events are noted on both sides of the nested call. If that call picked up the next command,
  // "start b" would appear before "end a".
  Recorder::hook() = [&](Recorder&, const LMRInvokedUrlCommand& command) {
    std::string tag = command.argumentAtIndex(0).get<std::string>();
    events.push_back("start " + tag);
    queue->executePending();  // as when the action's result makes script hand back a batch
    events.push_back("end " + tag);
  };
  queue->enqueueCommandBatch(batchOf({entry("a"), entry("b")}));
  queue->executePending();
  EXPECT_EQ(events, (std::vector<std::string>{"start a", "end a", "start b", "end b"}));
}

TEST_F(BridgeTest, BatchesThatYieldNoCommandsAreRetired) {
  LogCapture log;
  // These are text that does not parse, an object, an empty array, a bare number, an array of
  // things that are not entries, and bytes that are not UTF-8. Each has to leave the queue without
  // a command, or the batch behind them would never be reached.
  const char* bad[] = {"not json", R"({"a":1})", "[]", "5", "[1,2]", "\xff\xfe[]"};
  for (const char* text : bad) queue->enqueueCommandBatch(text);
  // Entries that are not commands are skipped, the others run.
  queue->enqueueCommandBatch(batchOf({"[1]", entry("ok1"), R"(["id","Recorder","record"])", entry("ok2")}));
  queue->executePending();
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"ok1", "ok2"}));
  EXPECT_FALSE(queue->hasQueuedBatches());
  EXPECT_TRUE(log.containsSubstring("Malformed Data: not json"));
  // The two lines belong to the entry with one element and the one with three. The bare numbers in
  // [1,2] do not add to this count.
  EXPECT_EQ(log.count("ERROR: Invalid command entry: not four elements."), 2u);
}

TEST_F(BridgeTest, DeeplyNestedAndHugeBatchesDoNotStopTheQueue) {
  LogCapture log;
  // A parser that recurses once per bracket could exhaust the stack at this depth. The batch is
  // refused with a log line, and the queue goes on to the next one.
  queue->enqueueCommandBatch(std::string(100000, '[') + std::string(100000, ']'));
  // Size alone is no reason to refuse: the argument of 2 << 20 = 2097152 characters has to arrive
  // whole, as its length below confirms.
  queue->enqueueCommandBatch(R"([["id","Recorder","record",[")" + std::string(2 << 20, 'x') + R"("]]])");
  queue->enqueueCommandBatch(batchOf({entry("after")}));
  queue->executePending();
  ASSERT_TRUE(pumpUntil([] { return !Recorder::calls().empty() && Recorder::calls().back() == "after"; }));
  EXPECT_EQ(Recorder::calls().size(), 2u);
  EXPECT_EQ(Recorder::calls()[0].size(), 2u << 20);
  EXPECT_TRUE(log.containsSubstring("nested too deeply"));
}

TEST_F(BridgeTest, ExecuteReportsWhatIsMissing) {
  struct Case {
    LMRInvokedUrlCommand command;
    std::string line;
  };
  // The cases follow the order of the lookups: first the two names, then the plugin, then the
  // action.
  const Case cases[] = {
      {{lumora::Value::array(), "id", "", "record"}, "ERROR: Classname and/or methodName not found for command."},
      {{lumora::Value::array(), "id", "Recorder", ""}, "ERROR: Classname and/or methodName not found for command."},
      {{lumora::Value::array(), "id", "Device", "echo"},
       "ERROR: Plugin 'Device' not found, or is not a LMRPlugin. Check your plugin mapping in config.xml."},
      {{lumora::Value::array(), "id", "Recorder", "echo"}, "ERROR: Method 'echo:' not defined in Plugin 'Recorder'"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_FALSE(queue->execute(c.command));
    // The whole log is compared, so a failed step must end the lookup. For Device and echo, the
    // missing plugin is reported and nothing is said about the action.
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
  // The service name is matched without regard to case.
  EXPECT_TRUE(queue->execute(LMRInvokedUrlCommand(lumora::Value::array({"x"}), "id", "RECORDER", "record")));
}

TEST_F(BridgeTest, SlowActionLogsThreadWarning) {
  Recorder::hook() = [](Recorder&, const LMRInvokedUrlCommand&) { busyFor(15); };
  LogCapture log;
  EXPECT_TRUE(queue->execute(LMRInvokedUrlCommand(lumora::Value::array({"x"}), "id", "Recorder", "record")));
  ASSERT_EQ(log.lines().size(), 1u);
  std::string line = log.lines()[0];
  EXPECT_TRUE(line.starts_with("THREAD WARNING: ['Recorder'] took '")) << line;
  EXPECT_TRUE(line.ends_with("' ms. Plugin should use a background thread.")) << line;
  // Six decimals, as in '15.123456'.
  auto open = line.find("took '") + 6;
  // The start was moved past the six characters of the searched text, onto the first digit.
  // Searching from there finds the closing quote and not the ones around the plugin's name.
  auto close = line.find('\'', open);
  std::string number = line.substr(open, close - open);
  ASSERT_NE(number.find('.'), std::string::npos);
  // For 15.123456 the size is 9 and the point is at 2, which leaves 9 - 2 - 1 = 6 decimals.
  EXPECT_EQ(number.size() - number.find('.') - 1, 6u);
  EXPECT_GE(std::stod(number), 15.0);
}

// An exception that escapes an action is logged with the service and action, answers
// the command's callback with an error, and the run goes on with the next command.
TEST_F(BridgeTest, ExceptionEscapingAnActionIsAnsweredAndTheRunGoesOn) {
  // One exception derives from std::exception and brings its own text. The thrown int has none to
  // offer, so it is reported as "unknown exception".
  Recorder::hook() = [](Recorder&, const LMRInvokedUrlCommand& command) {
    if (command.argumentAtIndex(0) == "boom") throw std::runtime_error("bad argument");
    if (command.argumentAtIndex(0) == "odd") throw 42;
  };
  LogCapture log;
  queue->enqueueCommandBatch(batchOf({entry("boom", "Rec7"), entry("odd", "Rec8"), entry("next")}));
  queue->executePending();
  // A first exception can be slow to unwind (a loaded machine, a sanitizer build): the run
  // may then go on in the queue's next slice, after a thread warning.
  pumpUntil([&] { return Recorder::calls().size() >= 3 && !queue->currentlyExecuting(); });
  // Thread warnings depend on how fast the machine is, so they are left out, and the remaining
  // lines can be compared exactly.
  auto errors = [&] {
    std::vector<std::string> lines;
    for (auto& line : log.lines()) {
      if (!line.starts_with("THREAD WARNING")) lines.push_back(line);
    }
    return lines;
  };
  // The two failed commands are listed as well, because the plugin notes a call before the hook
  // throws.
  EXPECT_EQ(Recorder::calls(), (std::vector<std::string>{"boom", "odd", "next"}));
  EXPECT_EQ(errors(),
            (std::vector<std::string>{
                "ERROR: Action 'record:' of Plugin 'Recorder' failed with an exception: bad argument",
                "ERROR: Action 'record:' of Plugin 'Recorder' failed with an exception: unknown exception"}));
  pumpUntil([&] { return engine->scripts().size() >= 2; });
  // The 9 is the error status, and the 0 after the message says that the callback is not kept: to
  // script this is an ordinary error result.
  EXPECT_EQ(engine->scripts(),
            (std::vector<std::string>{"lumora.require('lumora/exec').nativeCallback('Rec7',9,\"bad argument\",0, 0)",
                                      "lumora.require('lumora/exec').nativeCallback('Rec8',9,\"unknown exception\",0, 0)"}));

  // A command without a callback id is only logged; one sent on its own is caught too.
  EXPECT_TRUE(queue->execute(LMRInvokedUrlCommand(lumora::Value::array({"boom"}), std::nullopt, "Recorder", "record")));
  // Waiting work is pumped first, so a result sent for the absent id would show up in the count.
  // The two scripts are those from before, and the third error line is the new one.
  lumora::dispatch::pumpPending();
  EXPECT_EQ(engine->scripts().size(), 2u);
  EXPECT_EQ(errors().size(), 3u);
}

TEST_F(BridgeTest, FetchCommandsFromJsRunsWhatScriptReturns) {
  engine->queueAnswer(batchOf({entry("fetched")}));
  queue->fetchCommandsFromJs();
  ASSERT_TRUE(pumpUntil([] { return !Recorder::calls().empty(); }));
  EXPECT_EQ(engine->scripts(), std::vector<std::string>{"lumora.require('lumora/exec').nativeFetchMessages()"});
  EXPECT_EQ(Recorder::calls(), std::vector<std::string>{"fetched"});

  // The text is a valid batch that would otherwise run, so it is the error beside it that makes
  // the queue ignore the answer.
  engine->queueAnswer(batchOf({entry("ignored")}), "an error");
  queue->fetchCommandsFromJs();
  lumora::dispatch::pumpPending();
  EXPECT_EQ(Recorder::calls().size(), 1u);
}

TEST_F(BridgeTest, DisposedQueueReachesNothing) {
  // The same service and action succeed on a live queue in the tests above, so the false below
  // comes from the disposal.
  queue->dispose();
  LogCapture log;
  EXPECT_FALSE(queue->execute(LMRInvokedUrlCommand(lumora::Value::array({"x"}), "id", "Recorder", "record")));
  queue->fetchCommandsFromJs();
  EXPECT_TRUE(engine->scripts().empty());
}
