/*
 * Checks the values that travel between script and plugins, with no engine or queue involved. A
 * command entry is read from JSON into a command, a plugin result is turned into the JSON text
 * that script receives, and the JSON helpers are tried by themselves. The tests share nothing but
 * the small json() helper, so they can run in any order. Refused input is checked twice, once by
 * the empty return and once by the log line that reports it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bridge/LMRInvokedUrlCommand.h"
#include "bridge/LMRJSON.h"
#include "bridge/LMRPluginResult.h"
#include "platform/foundation/Log.h"

using lumora::LogCapture;
using lumora::Value;

namespace {
// The parse result is dereferenced unchecked, so the text given here has to be valid JSON.
// Malformed text goes to the functions under test as a plain string instead.
Value json(std::string_view text) { return *lumora::parseJson(text); }
}  // namespace

TEST(InvokedUrlCommand, ReadsEntryAndNullCallbackId) {
  auto command = LMRInvokedUrlCommand::commandFromJson(json(R"(["Device1","Device","getInfo",[1,"a"]])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), "Device1");
  EXPECT_EQ(command->className(), "Device");
  EXPECT_EQ(command->methodName(), "getInfo");
  EXPECT_EQ(command->arguments(), json(R"([1,"a"])"));

  // A null in the first place is accepted and gives an absent id, which is not the same as an
  // empty one.
  auto noId = LMRInvokedUrlCommand::commandFromJson(json(R"([null,"Device","getInfo",[]])"));
  ASSERT_TRUE(noId);
  EXPECT_FALSE(noId->callbackId().has_value());
}

TEST(InvokedUrlCommand, RefusesEntriesOfOtherShapes) {
  // These texts are valid JSON, so it is the shape that gets refused. An entry is an array of
  // exactly four elements: an id that is a string or null, a string service, a string action and
  // an array of arguments.
  const char* cases[] = {
      R"({"a":1})",                       // not an array
      R"(["id","S","a"])",                // three elements
      R"(["id","S","a",[],5])",           // five elements
      R"([1,"S","a",[]])",                // callback id a number
      R"(["id",null,"a",[]])",            // service null
      R"(["id","S",7,[]])",               // action a number
      R"(["id","S","a",{"0":1}])",        // arguments a dictionary
      R"(["id","S","a","[]"])",           // arguments a string
      R"("text")",
  };
  for (const char* text : cases) {
    // A new capture per case keeps the line logged for one entry from satisfying the check of the
    // next.
    LogCapture log;
    EXPECT_FALSE(LMRInvokedUrlCommand::commandFromJson(json(text))) << text;
    EXPECT_TRUE(log.containsSubstring("ERROR: Invalid command entry")) << text;
  }
}

// A script message carries the entry itself or its JSON text.
TEST(InvokedUrlCommand, MessageBodyIsAnEntryOrItsText) {
  for (const Value& body : {json(R"(["Id1","S","a",[1,{"LMRType":"ArrayBuffer","data":"AAEC"}]])"),
                            Value(R"(["Id1","S","a",[1,{"LMRType":"ArrayBuffer","data":"AAEC"}]])")}) {
    auto command = LMRInvokedUrlCommand::commandFromMessageBody(body);
    ASSERT_TRUE(command) << body.dump();
    EXPECT_EQ(command->callbackId(), "Id1");
    EXPECT_EQ(command->methodName(), "a");
    // The byte buffer is decoded on both paths, so an action sees the same binary argument however
    // the entry arrived.
    EXPECT_TRUE(command->arguments()[1].is_binary());
  }
  // Text that does not parse, text of another shape and empty text end alike: no command and the
  // same log prefix. The last one is valid JSON, but for a string whose content is [].
  for (const char* text : {"not json", R"({"a":1})", R"(["id","S"])", "", "[[[[", "\"[]\""}) {
    LogCapture log;
    EXPECT_FALSE(LMRInvokedUrlCommand::commandFromMessageBody(Value(text))) << text;
    EXPECT_TRUE(log.containsSubstring("ERROR: Invalid command entry")) << text;
  }
}

TEST(InvokedUrlCommand, DecodesByteBufferArgumentsInPlace) {
  // An argument that cannot be decoded keeps its place as an object, so the positions after it do
  // not shift: seven go in and seven are counted below.
  auto command = LMRInvokedUrlCommand::commandFromJson(json(R"(["id","S","a",[
      "x",
      {"LMRType":"ArrayBuffer","data":"AAEC"},
      {"LMRType":"ArrayBuffer"},
      {"LMRType":"MultiPart","data":"AAEC"},
      {"LMRType":"ArrayBuffer","data":"AA EC"},
      {"LMRType":"ArrayBuffer","data":12},
      {"LMRType":"ArrayBuffer","data":""}]])"));
  ASSERT_TRUE(command);
  const Value& args = command->arguments();
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], "x");
  ASSERT_TRUE(args[1].is_binary());
  // The four base64 characters AAEC stand for the values 0, 0, 4 and 2 of six bits each, which
  // regroup into the three bytes 0, 1 and 2.
  EXPECT_EQ(static_cast<const lumora::Bytes&>(args[1].get_binary()), (lumora::Bytes{0, 1, 2}));
  EXPECT_TRUE(args[2].is_object());  // no data
  EXPECT_TRUE(args[3].is_object());  // another type
  EXPECT_TRUE(args[4].is_object());  // not strict base64: kept as it came
  EXPECT_TRUE(args[5].is_object());
  // Empty text is valid base64 for no bytes, so it gives an empty buffer, unlike the object that
  // has no data at all.
  ASSERT_TRUE(args[6].is_binary());
  EXPECT_TRUE(args[6].get_binary().empty());
}

TEST(InvokedUrlCommand, ArgumentAtIndexFallsBackToDefault) {
  // Positions 0 to 4 hold a text, a null, a number, a boolean and an array, so index 5 is the
  // first one past the end.
  LMRInvokedUrlCommand command(json(R"(["s",null,3,true,[1]])"), "id", "S", "a");
  EXPECT_EQ(command.argumentAtIndex(0), "s");
  EXPECT_TRUE(command.argumentAtIndex(5).is_null());
  EXPECT_EQ(command.argumentAtIndex(5, "d"), "d");  // index equal to the count
  EXPECT_EQ(command.argumentAtIndex(1, "d"), "d");  // null element
  // With a kind given, an element of another kind counts as missing. The text at 0 therefore gives
  // the default 7, while the number at 2 gives its own 3.
  EXPECT_EQ(command.argumentAtIndex(0, 7, LMRArgumentKind::Number), 7);
  EXPECT_EQ(command.argumentAtIndex(2, 7, LMRArgumentKind::Number), 3);
  EXPECT_EQ(command.argumentAtIndex(3, 7, LMRArgumentKind::Number), 7);  // a boolean is not a number
  EXPECT_EQ(command.argumentAtIndex(3, false, LMRArgumentKind::Boolean), true);
  EXPECT_EQ(command.argumentAtIndex(4, nullptr, LMRArgumentKind::Array), json("[1]"));

  // Arguments that are not an array are replaced by an empty one, so code that reads them by index
  // can rely on having an array.
  LMRInvokedUrlCommand notArray(Value("x"), std::nullopt, "S", "a");
  EXPECT_TRUE(notArray.arguments().is_array());
  EXPECT_TRUE(notArray.arguments().empty());
}

TEST(PluginResult, MessagesAsScriptReceivesThem) {
  struct Case {
    LMRPluginResult::Ptr result;
    std::string json;
  };
  Value dict = {{"a", 1}};
  // The large integers guard against narrowing: 1 << 40 does not fit in 32 bits, and
  // 18446744073709551615 fits neither a signed 64-bit integer nor, exactly, a double. In the
  // multipart case the byte buffer is wrapped as an ArrayBuffer object, while the text and the
  // number go through as they are.
  const Case cases[] = {
      {LMRPluginResult::resultWithStatus(LMRCommandStatusOK), "null"},
      {LMRPluginResult::messageAsString(LMRCommandStatusOK, "say \"hi\"\n"), R"("say \"hi\"\n")"},
      {LMRPluginResult::messageAsArray(LMRCommandStatusOK, json(R"([1,"a",null])")), R"([1,"a",null])"},
      {LMRPluginResult::messageAsInt(LMRCommandStatusOK, -5), "-5"},
      {LMRPluginResult::messageAsNSInteger(LMRCommandStatusOK, 1LL << 40), "1099511627776"},
      {LMRPluginResult::messageAsNSUInteger(LMRCommandStatusOK, 18446744073709551615ULL), "18446744073709551615"},
      {LMRPluginResult::messageAsDouble(LMRCommandStatusOK, 1.5), "1.5"},
      {LMRPluginResult::messageAsBool(LMRCommandStatusOK, true), "true"},
      {LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, dict), R"({"a":1})"},
      {LMRPluginResult::messageAsArrayBuffer(LMRCommandStatusOK, {0, 1, 2}),
       R"({"LMRType":"ArrayBuffer","data":"AAEC"})"},
      {LMRPluginResult::messageAsMultipart(LMRCommandStatusOK,
                                           Value::array({lumora::makeBytes("\x01\x02"), "x", 5})),
       R"({"LMRType":"MultiPart","messages":[{"LMRType":"ArrayBuffer","data":"AQI="},"x",5]})"},
      {LMRPluginResult::messageToErrorObject(LMRCommandStatusError, 3), R"({"code":3})"},
  };
  for (const auto& c : cases) {
    auto text = c.result->argumentsAsJSON();
    ASSERT_TRUE(text) << c.json;
    // Objects are compared as values: key order is not fixed.
    EXPECT_EQ(json(*text), json(c.json)) << *text;
    // The stored message is the same value, byte buffers with their data.
    EXPECT_EQ(c.result->message(), json(c.json)) << c.json;
    // The other texts must also match character for character, which pins what a comparison of
    // values cannot see, such as how quotes and the line break are escaped.
    if (c.json.front() != '{') {
      EXPECT_EQ(*text, c.json);
    }
  }
}

TEST(PluginResult, DefaultsAndStatusTexts) {
  LMRPluginResult result;
  EXPECT_EQ(result.status(), LMRCommandStatusNoResult);
  EXPECT_TRUE(result.message().is_null());
  EXPECT_FALSE(result.keepCallback());
  result.setKeepCallbackAsBool(true);
  EXPECT_TRUE(result.keepCallback());

  // The position in this table is the status code that script receives, so a text inserted in the
  // middle would shift the codes behind it.
  const char* texts[] = {"No result",     "OK",       "Class not found", "Illegal access", "Instantiation error",
                         "Malformed url", "IO error", "Invalid action",  "JSON error",     "Error"};
  for (unsigned code = 0; code < 10; ++code) EXPECT_EQ(LMRPluginResult::statusMessage(code), texts[code]);
  // Code 10 is the first past the table and gives an empty text.
  EXPECT_EQ(LMRPluginResult::statusMessage(10), "");
  // The names plugins use reach the texts (and script the codes) of the same row.
  EXPECT_EQ(LMRPluginResult::statusMessage(LMRCommandStatusIOError), "IO error");
  EXPECT_EQ(LMRPluginResult::statusMessage(LMRCommandStatusError), "Error");
}

TEST(PluginResult, UnwritableMessageGivesNothingAndLogs) {
  const Value messages[] = {
      Value::array({lumora::makeBytes("ab")}),                 // a byte buffer inside an array
      Value{{"k", lumora::makeBytes("ab")}},                   // ... or a dictionary
      Value(std::numeric_limits<double>::infinity()),          // not finite
      Value(std::nan("")),
      Value(std::string("\xff\xfe bad")),                      // not UTF-8
  };
  for (const auto& message : messages) {
    LogCapture log;
    LMRPluginResult result(LMRCommandStatusOK, message);
    EXPECT_FALSE(result.argumentsAsJSON());
    // The prefix names an array for the dictionary and the bare numbers too, so it does not tell
    // which kind of message failed.
    EXPECT_TRUE(log.containsSubstring("NSArray JSONString error: "));
  }
}

TEST(JSON, ConversionsAndTheirErrors) {
  EXPECT_EQ(lmr_JSONString(json(R"([1,{"a":"b"}])")), R"([1,{"a":"b"}])");
  // An object is written with line breaks, while the array above comes out compact, so the text is
  // parsed back before it is compared.
  auto pretty = lmr_JSONString(json(R"({"a":1,"b":2})"));
  ASSERT_TRUE(pretty);
  EXPECT_NE(pretty->find("\n"), std::string::npos);
  EXPECT_EQ(json(*pretty), json(R"({"a":1,"b":2})"));

  {
    LogCapture log;
    EXPECT_FALSE(lmr_JSONString(Value{{"a", lumora::makeBytes("x")}}));
    EXPECT_TRUE(log.containsSubstring("NSDictionary JSONString error: "));
  }
  {
    LogCapture log;
    // The text is valid JSON but neither an object nor an array. The single log line carries the
    // refused input, and lmr_JSONFragment accepts the same text below.
    EXPECT_FALSE(lmr_JSONObject("5"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("NSString JSONObject error: "));
    EXPECT_TRUE(log.lines()[0].ends_with(", Malformed Data: 5"));
  }
  EXPECT_EQ(lmr_JSONFragment("5"), Value(5));
  EXPECT_EQ(lmr_JSONFragment("\"s\""), Value("s"));
  {
    LogCapture log;
    EXPECT_FALSE(lmr_JSONFragment("[1,"));
    EXPECT_TRUE(log.containsSubstring("NSString JSONObject error: "));
    EXPECT_FALSE(log.containsSubstring("Malformed Data"));
  }
  // Objects and arrays are read whole; a bare value at the top is not an object.
  EXPECT_EQ(lmr_JSONObject(R"({"a":[1,{"b":null}]})"), json(R"({"a":[1,{"b":null}]})"));
  EXPECT_EQ(lmr_JSONObject("[true]"), json("[true]"));
  {
    LogCapture log;
    EXPECT_FALSE(lmr_JSONObject(R"("text")"));
    EXPECT_TRUE(log.containsSubstring("Malformed Data: \"text\""));
  }
}

TEST(JSON, QueueHelpers) {
  // The queue starts as null, not as an array. Reading from it gives nothing instead of failing,
  // and by the end it is an array that stays one when emptied.
  Value queue;
  EXPECT_FALSE(lmr_queueHead(queue));
  EXPECT_FALSE(lmr_dequeue(queue));
  lmr_enqueue(queue, 1);
  lmr_enqueue(queue, "two");
  // Looking at the head leaves it in place: the dequeue that follows still returns the same 1.
  EXPECT_EQ(lmr_queueHead(queue), Value(1));
  EXPECT_EQ(lmr_dequeue(queue), Value(1));
  EXPECT_EQ(lmr_pop(queue), Value("two"));
  EXPECT_FALSE(lmr_pop(queue));
  EXPECT_TRUE(queue.is_array());
}
