/*
 * Turns the words of a `lumora sim` command into a JSON request and shows the app's answer as
 * text. makeTable ties each name to a parse function and, where the plain answer line is not
 * enough, to a print or run function; simCommands keeps that table and findSimCommand searches it.
 * The parse functions share small checks for word count, options and JSON, and report bad input as
 * a usage error. A refused request may be left half filled, so it has meaning only when parsing
 * succeeded. Only analytics talks to the app itself, through runAnalytics, because it may ask many
 * times.
 */
#include "platform/sim/SimCommandTable.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <thread>

#include <fmt/format.h>

#include "platform/foundation/PropertyList.h"
#include "platform/sim/FirestoreSimHandlers.h"
#include "platform/sim/SimClient.h"
#include "platform/sim/SimHandlers.h"

namespace lumora {

// `name` includes its dashes, as in "--id". The pointer leads into the `options` map, so it is
// good only while this SimWords lives and keeps that entry. An option given with empty text still
// yields a pointer, which is how callers tell it from a missing one.
const std::string* SimWords::option(const std::string& name) const {
  auto found = options.find(name);
  return found == options.end() ? nullptr : &found->second;
}

namespace simtable {
namespace {

using Options = std::initializer_list<std::string_view>;

// The Failure converts to whichever Expected the caller returns, so checks that yield nothing and
// checks that yield a Value can both end with `return usage(...)`.
Failure usage(std::string message) { return Failure{kSimUsageError, std::move(message)}; }

// Refuses an option the command (or its action) does not take.
Expected<void> onlyOptions(const SimWords& words, Options allowed) {
  // The map is sorted by name, so with several wrong options the first in that order is reported,
  // not the first typed: `rotate portrait --zoom 1 --fast 1` complains about --fast.
  for (const auto& [name, value] : words.options) {
    // --app says which app to talk to and is no part of what the command asks, so the allowed
    // lists leave it out and it has to be let through here.
    if (name == "--app") continue;
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      // front() needs at least the command's name in `positional`; SimWords promises that, and
      // nothing here checks it.
      return usage(fmt::format("{} does not go with '{}'", name, words.positional.front()));
    }
  }
  return {};
}

// Refuses fewer or more words than `count` (the command's name included).
Expected<void> arity(const SimWords& words, std::size_t count) {
  if (words.positional.size() == count) return {};
  // With too many words, positional[count] is the first surplus one. For `call incoming now` and a
  // count of 2 that is index 2, "now". With too few words that index would not exist, so the
  // command's name is reported instead.
  return usage(words.positional.size() < count ? fmt::format("'{}' needs more arguments", words.positional.front())
                                               : fmt::format("unexpected argument '{}'", words.positional[count]));
}

// Both of the above, in that order.
Expected<void> shape(const SimWords& words, std::size_t count, Options allowed) {
  // The count goes first, so `rotate --zoom 1` is told about the missing argument rather than the
  // option. Once shape has passed, callers may index `positional` up to count - 1 without another
  // check.
  if (auto counted = arity(words, count); !counted) return counted;
  return onlyOptions(words, allowed);
}

// The comparison is exact and case-sensitive: "Incoming" does not match "incoming".
bool oneOf(const std::string& word, Options choices) {
  return std::find(choices.begin(), choices.end(), word) != choices.end();
}

// A JSON object given on the command line, or what is wrong with it ("the payload
// must be a JSON object", "the payload is not JSON: ...").
Expected<Value> jsonObject(const std::string& text, std::string_view what) {
  // Filled by parseJson when the text does not parse; its description becomes the end of the
  // message. Text that parses but is an array, number or string gets the second message instead.
  JsonError jsonError;
  auto parsed = parseJson(text, false, &jsonError);
  if (!parsed) return usage(fmt::format("the {} is not JSON: {}", what, jsonError.description));
  if (!parsed->is_object()) return usage(fmt::format("the {} must be a JSON object", what));
  return std::move(*parsed);
}

// --- Calls, the application and the device ----------------------------------------

Expected<void> parseCall(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {"--id"}); !ok) return ok;
  const std::string& action = words.positional[1];
  const std::string* id = words.option("--id");
  // These four act on a call that already exists, so they must say which one. The other two start
  // a call and may leave the id out, in which case the request carries no "id" key. An action in
  // neither list is refused before anything is written to the request.
  if (oneOf(action, {"connect", "end", "hold", "resume"})) {
    if (!id) return usage(fmt::format("call {} needs --id ID", action));
  } else if (!oneOf(action, {"incoming", "outgoing"})) {
    return usage(fmt::format("unknown call action '{}'", action));
  }
  request["action"] = action;
  if (id) request["id"] = *id;
  return {};
}

// The URL is passed on as typed; nothing here checks its form. Without --source the key is absent
// rather than empty, so the app can tell the two cases apart.
Expected<void> parseOpenURL(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {"--source"}); !ok) return ok;
  request["url"] = words.positional[1];
  if (const std::string* source = words.option("--source")) request["source"] = *source;
  return {};
}

// The state word itself goes into the request, so a new state needs a place in this list, in the
// help line and in the app's handling of "state".
Expected<void> parseApp(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  const std::string& state = words.positional[1];
  if (!oneOf(state, {"background", "foreground", "active", "resign", "terminate"})) {
    return usage(fmt::format("unknown app state '{}'", state));
  }
  request["state"] = state;
  return {};
}

// A command of its name alone.
Expected<void> parseBare(const SimWords& words, Value&) { return shape(words, 1, {}); }

// Either option alone is enough, and only those given reach the request, so `statusbar --hidden
// true` says nothing about the height. With neither there would be nothing to change, which is a
// usage error.
Expected<void> parseStatusBar(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 1, {"--height", "--hidden"}); !ok) return ok;
  const std::string* height = words.option("--height");
  const std::string* hidden = words.option("--hidden");
  if (!height && !hidden) return usage("statusbar needs --height N or --hidden true|false");
  if (height) {
    char* end = nullptr;
    const double value = std::strtod(height->c_str(), &end);
    // strtod leaves `end` at the first character it could not use, so "20px" stops at 'p' and is
    // refused. Empty text needs its own test: it converts to 0 with `end` on the terminator and
    // would pass as a height of 0. strtod also accepts "inf" and "nan", which isfinite turns away.
    if (height->empty() || *end != '\0' || !std::isfinite(value) || value < 0) {
      return usage(fmt::format("--height needs a number of points, not '{}'", *height));
    }
    request["height"] = value;
  }
  if (hidden) {
    if (*hidden != "true" && *hidden != "false") {
      return usage(fmt::format("--hidden needs true or false, not '{}'", *hidden));
    }
    // Sent as a boolean, not as text. Only the two exact words get this far, so comparing with
    // "true" is enough to cover both.
    request["hidden"] = *hidden == "true";
  }
  return {};
}

// Prints one URL per line and nothing else, which suits scripts. An answer without a "urls" array
// prints nothing, and an entry without a text "url" is skipped; the tests run in this order so
// that "url" is read only when it exists.
void printOpened(const Value&, const SimAnswer& answer, std::ostream& out) {
  auto urls = answer.answer.find("urls");
  if (urls == answer.answer.end() || !urls->is_array()) return;
  for (const auto& entry : *urls) {
    if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) {
      out << entry["url"].get<std::string>() << "\n";
    }
  }
}

Expected<void> parseReceipt(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  const std::string& kind = words.positional[1];
  if (!oneOf(kind, {"none", "store", "sandbox"})) {
    return usage(fmt::format("unknown receipt '{}' (none, store or sandbox)", kind));
  }
  request["kind"] = kind;
  return {};
}

Expected<void> parsePhone(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  const std::string& availability = words.positional[1];
  if (!oneOf(availability, {"available", "unavailable"})) {
    return usage(fmt::format("phone needs available or unavailable, not '{}'", availability));
  }
  // The request carries a boolean under "available", so `phone unavailable` sends false rather
  // than the word.
  request["available"] = availability == "available";
  return {};
}

Expected<void> parseSystem(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 1, {"--version", "--model"}); !ok) return ok;
  const std::string* version = words.option("--version");
  const std::string* model = words.option("--model");
  // At least one of the two is needed. Each is checked just before it is stored, so a good
  // --version is already in the request when a bad --model is refused.
  if (!version && !model) return usage("system needs --version V or --model M");
  if (version) {
    if (!isSimSystemVersion(*version)) {
      return usage(fmt::format("--version needs a version such as 17.0 or 16.4.1, not '{}'", *version));
    }
    request["version"] = *version;
  }
  if (model) {
    if (!isSimModel(*model)) {
      return usage(fmt::format("--model needs a model identifier such as iPhone15,2, not '{}'", *model));
    }
    request["model"] = *model;
  }
  return {};
}

Expected<void> parseBrowser(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  const std::string& action = words.positional[1];
  if (!oneOf(action, {"close", "back", "forward", "swipe"})) {
    return usage(fmt::format("unknown browser action '{}'", action));
  }
  request["action"] = action;
  return {};
}

Expected<void> parseRotate(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  const std::string& orientation = words.positional[1];
  // simDeviceOrientation serves only as a test here: its result is dropped and the word itself is
  // sent. The names in the message are written by hand and have to be kept in step with what that
  // function accepts.
  if (!simDeviceOrientation(orientation)) {
    return usage(fmt::format("unknown orientation '{}' (portrait, landscape-left, landscape-right or upside-down)",
                             orientation));
  }
  request["orientation"] = orientation;
  return {};
}

// --- Notifications ------------------------------------------------------------------

Expected<void> parsePush(const SimWords& words, Value& request) {
  if (auto ok = shape(words, 2, {"--repeat"}); !ok) return ok;
  if (const std::string* repeat = words.option("--repeat")) {
    int times = 0;
    // from_chars reads digits without skipping spaces or taking a '+', and stops at the first
    // character that does not fit. Requiring `end` to reach the end of the text refuses "3x";
    // empty text and numbers too large for an int come back as a failure. So "3" gives 3, while
    // "0" and "100001" fail the range test.
    auto [end, failure] = std::from_chars(repeat->data(), repeat->data() + repeat->size(), times);
    if (failure != std::errc() || end != repeat->data() + repeat->size() || times < 1 || times > 100000) {
      return usage("--repeat takes a count from 1 to 100000");
    }
    request["repeat"] = times;
  }
  // The payload is parsed here so that a typing mistake is reported as wrong usage without
  // contacting the app. It travels inside the request as a JSON object, not as quoted text.
  auto payload = jsonObject(words.positional[1], "payload");
  if (!payload) return payload.error();
  request["payload"] = std::move(*payload);
  return {};
}

Expected<void> parseNotifications(const SimWords& words, Value& request) {
  // The number of words depends on the action, so shape cannot run yet; this test only makes sure
  // that positional[1] exists.
  if (words.positional.size() < 2) return usage("notifications needs list, tap, settings or answer");
  const std::string& action = words.positional[1];
  request["action"] = action;
  // Each action passes its own option list to shape, so `notifications list --action x` is refused
  // although the command as a whole knows --action.
  if (action == "list" || action == "settings") return shape(words, 2, {});
  if (action == "tap") {
    if (auto ok = shape(words, 3, {"--action"}); !ok) return ok;
    request["id"] = words.positional[2];
    // The chosen button travels as "actionId", because "action" already holds the word "tap".
    if (const std::string* chosen = words.option("--action")) request["actionId"] = *chosen;
    return {};
  }
  if (action == "answer") {
    if (auto ok = shape(words, 3, {}); !ok) return ok;
    const std::string& answer = words.positional[2];
    if (!oneOf(answer, {"allow", "deny"})) return usage(fmt::format("answer allow or deny, not '{}'", answer));
    request["answer"] = answer;
    return {};
  }
  return usage(fmt::format("unknown notifications action '{}'", action));
}

void printNotifications(const Value& request, const SimAnswer& answer, std::ostream& out) {
  // The request decides the form of the output: only "list" has a table to show, and the other
  // actions print the app's answer line.
  if (request.value("action", "") != "list") {
    out << answer.line << "\n";
    return;
  }
  auto list = answer.answer.find("notifications");
  if (list == answer.answer.end() || !list->is_array()) return;
  for (const auto& entry : *list) {
    // Tabs separate the columns so that scripts can split them. The id comes first, as it is what
    // `notifications tap ID` needs.
    out << stringOr(entry, "id") << "\t" << stringOr(entry, "title") << "\t" << stringOr(entry, "body") << "\n";
  }
}

// A command that takes one word only ("push-registration fail").
Expected<void> parseOnlyWord(const SimWords& words, Value& request, const char* word) {
  if (auto ok = shape(words, 2, {}); !ok) return ok;
  if (words.positional[1] != word) return usage(fmt::format("{} takes only '{}'", words.positional[0], word));
  request["action"] = word;
  return {};
}

// --- Photos, messages and sign-in ---------------------------------------------------

Expected<void> parsePhotos(const SimWords& words, Value& request) {
  if (words.positional.size() < 2) return usage("photos needs add, list, allow or deny");
  const std::string& action = words.positional[1];
  request["action"] = action;
  if (action == "add") {
    if (auto ok = shape(words, 3, {}); !ok) return ok;
    // The app may run in another folder: it gets the file's absolute path.
    std::error_code ec;
    std::filesystem::path file = std::filesystem::absolute(words.positional[2], ec);
    // Both calls report through `ec` instead of throwing. A missing path, a folder or a path that
    // cannot be examined all end in the same usage error, before the app hears of the command.
    if (ec || !std::filesystem::is_regular_file(file, ec)) {
      return usage(fmt::format("no file at '{}'", words.positional[2]));
    }
    request["file"] = file.lexically_normal().string();
    return {};
  }
  if (oneOf(action, {"list", "allow", "deny"})) return shape(words, 2, {});
  return usage(fmt::format("unknown photos action '{}'", action));
}

void printPhotos(const Value& request, const SimAnswer& answer, std::ostream& out) {
  const std::string action = request.value("action", "");
  if (action == "add") {
    out << stringOr(answer.answer, "url") << "\n";
    return;
  }
  if (action != "list") {
    out << answer.line << "\n";
    return;
  }
  auto list = answer.answer.find("photos");
  if (list == answer.answer.end() || !list->is_array()) return;
  for (const auto& entry : *list) {
    auto size = entry.find("size");
    // The size falls back to "0" when it is missing or not a number, so a row keeps its four
    // columns.
    out << stringOr(entry, "url") << "\t" << stringOr(entry, "name") << "\t" << stringOr(entry, "type") << "\t"
        << (size != entry.end() && size->is_number() ? size->dump() : std::string("0")) << "\n";
  }
}

void printSms(const Value&, const SimAnswer& answer, std::ostream& out) {
  auto list = answer.answer.find("messages");
  if (list == answer.answer.end() || !list->is_array()) return;
  for (const auto& m : *list) {
    out << stringOr(m, "to") << "\t" << stringOr(m, "code") << "\t" << stringOr(m, "text") << "\n";
  }
}

void printMail(const Value&, const SimAnswer& answer, std::ostream& out) {
  auto list = answer.answer.find("messages");
  if (list == answer.answer.end() || !list->is_array()) return;
  // A row has four columns here against three for the text messages: the type follows the address,
  // and the link comes last.
  for (const auto& m : *list) {
    out << stringOr(m, "to") << "\t" << stringOr(m, "type") << "\t" << stringOr(m, "code") << "\t"
        << stringOr(m, "link") << "\n";
  }
}

Expected<void> parseSignIn(const SimWords& words, Value& request) {
  // This form has three words, which the two-word shape below would refuse, so it is matched
  // first. Its words become the single action "google-disconnect-fail". `signin google-disconnect`
  // alone does not match and ends in the message below that names the accepted forms.
  if (words.positional.size() == 3 && words.positional[1] == "google-disconnect" && words.positional[2] == "fail") {
    if (auto ok = onlyOptions(words, {}); !ok) return ok;
    request["action"] = "google-disconnect-fail";
    return {};
  }
  if (auto ok = shape(words, 2, {"--email", "--name"}); !ok) return ok;
  const std::string& action = words.positional[1];
  if (!oneOf(action, {"approve", "cancel"})) {
    return usage(fmt::format("signin takes approve, cancel or google-disconnect fail, not '{}'", action));
  }
  request["action"] = action;
  if (const std::string* email = words.option("--email")) request["email"] = *email;
  if (const std::string* name = words.option("--name")) request["name"] = *name;
  return {};
}

// --- Firebase's offline backends ------------------------------------------------------

Expected<void> parseFirestore(const SimWords& words, Value& request) {
  if (auto ok = onlyOptions(words, {}); !ok) return ok;
  std::string error;
  // Serves both `network` and `firestore`. The whole word list is handed over, the command's name
  // included, so the parser can tell which of the two it has.
  auto parsed = parseFirestoreSimArguments(words.positional, &error);
  if (!parsed) return usage(std::move(error));
  // Replaces the whole request, "command" included, instead of adding keys to it as the other
  // parse functions do.
  request = std::move(*parsed);
  return {};
}

void printFirestore(const Value&, const SimAnswer& answer, std::ostream& out) {
  // The first key found decides the output: one stored document or a collection's list is printed
  // as JSON. An answer with neither, as a write may give, falls through to the answer line.
  for (const char* key : {"document", "documents"}) {
    if (auto found = answer.answer.find(key); found != answer.answer.end()) {
      out << toJson(*found, true).value_or("null") << "\n";
      return;
    }
  }
  out << answer.line << "\n";
}

Expected<void> parseRemoteConfig(const SimWords& words, Value& request) {
  if (words.positional.size() < 2) return usage("remote-config needs set or publish");
  if (auto ok = onlyOptions(words, {}); !ok) return ok;
  const std::string& action = words.positional[1];
  request["action"] = action;
  if (action == "set") {
    if (auto ok = arity(words, 4); !ok) return ok;
    request["key"] = words.positional[2];
    // The value stays text whatever it looks like: `remote-config set limit 5` sends "5", not the
    // number 5.
    request["value"] = words.positional[3];
    return {};
  }
  if (action == "publish") {
    if (auto ok = arity(words, 3); !ok) return ok;
    // The file is read here, by the person's own process, and its template sent.
    auto text = readFile(words.positional[2]);
    if (!text) return usage(fmt::format("cannot read {}", words.positional[2]));
    auto templateJson = jsonObject(*text, "template");
    if (!templateJson) return templateJson.error();
    request["template"] = std::move(*templateJson);
    return {};
  }
  return usage(fmt::format("unknown remote-config action '{}'", action));
}

Expected<void> parseAnalytics(const SimWords& words, Value& request) {
  if (auto ok = onlyOptions(words, {}); !ok) return ok;
  // Accepts `analytics` and `analytics list` and nothing else. The size is tested before
  // positional[1] is read, since the bare form has no such word.
  if (words.positional.size() > 2 || (words.positional.size() == 2 && words.positional[1] != "list")) {
    return usage("analytics takes only 'list'");
  }
  // The bare form follows the log. "follow" is a note to runAnalytics, which reads it from this
  // request and does not pass it on to the app.
  if (words.positional.size() == 1) request["follow"] = true;
  return {};
}

// One event as a line of the debug view: time, name and parameters.
std::string analyticsLine(const Value& event) {
  std::string params = toJson(event.value("params", Value::object())).value_or("{}");
  // A missing time is shown as 0 and missing parameters as an empty object, so an incomplete event
  // still gets its line. The user is added only when the event has one.
  std::string line = fmt::format("{}  {}  {}", event.value("time", Value(0)).dump(), stringOr(event, "name"), params);
  if (event.contains("userId")) line += "  user=" + stringOr(event, "userId");
  return line;
}

// Prints the events the app has recorded; when following, asks again for newer ones
// until the app goes away (or the person interrupts).
int runAnalytics(const SimClient& client, const std::string& app, const Value& request, std::ostream& out,
                 std::ostream& err) {
  const bool follow = request.value("follow", false);
  // A fresh request, so "follow" stays behind. It is kept across the rounds because "after" is
  // added to it below.
  Value ask = {{"command", "analytics"}};
  for (bool first = true;; first = false) {
    SimAnswer answer = client.send(app, ask);
    if (answer.status != SimAnswer::Status::Answered) {
      // An app that was reached before and is now gone is the normal end of following, hence
      // status 0. On the first round the same status means there was no app to ask, which is an
      // error, as is any other failure in any round.
      if (!first && answer.status == SimAnswer::Status::NotRunning) return 0;
      err << "lumora sim: " << answer.error << "\n";
      return 1;
    }
    // An answer without "ok" counts as a refusal, because the default is false.
    if (answer.answer.value("ok", false) != true) {
      err << "lumora sim: " << stringOr(answer.answer, "error", "the app refused the command") << "\n";
      return 1;
    }
    if (auto events = answer.answer.find("events"); events != answer.answer.end() && events->is_array()) {
      for (const auto& event : *events) out << analyticsLine(event) << "\n";
    }
    // Following may go on for a long time, so each batch is pushed out before the wait; otherwise
    // a reader at the other end of a pipe could see events late.
    out.flush();
    if (!follow) return 0;
    // Marks how far the log has been read: a "last" of 7 makes the next request say "after": 7.
    // When an answer has no usable "last", the earlier mark stays in place.
    if (auto last = answer.answer.find("last"); last != answer.answer.end() && last->is_number_unsigned()) {
      ask["after"] = *last;
    }
    // Limits the asking to about four times a second. `analytics list` has returned above and does
    // not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The fields go by position: name, help, options, parse, print, run; those left off stay null.
// That is why analytics writes a nullptr for print before its run function. An entry's options
// repeat what its parse function allows, so a new option must be added in both places. Names and
// help are string_views of literals, which last as long as the program.
std::vector<SimCommandEntry> makeTable() {
  return {
      {"call",
       {{"call incoming|outgoing [--id ID]", "a call starts ringing or dialling"},
        {"call connect|end --id ID", "the call is answered or ends"},
        {"call hold|resume --id ID", "the call is put on hold or taken back"}},
       {"--id"},
       parseCall},
      {"openurl", {{"openurl URL [--source APP]", "another application opens URL in the app"}}, {"--source"},
       parseOpenURL},
      {"app", {{"app background|foreground|active|resign|terminate", ""}}, {}, parseApp},
      {"memory-warning", {{"memory-warning", "the system is short of memory"}}, {}, parseBare},
      {"statusbar", {{"statusbar [--height N] [--hidden true|false]", ""}}, {"--height", "--hidden"}, parseStatusBar},
      {"opened", {{"opened", "print the URLs the app asked the system to open"}}, {}, parseBare, printOpened},
      {"receipt",
       {{"receipt none|store|sandbox", "the app was installed by hand, from the App Store or\nthrough TestFlight"}},
       {},
       parseReceipt},
      {"phone", {{"phone available|unavailable", "whether the device can place telephone calls"}}, {}, parsePhone},
      {"system",
       {{"system [--version V] [--model M]", "the system version (\"17.0\") and model (\"iPhone15,2\")"}},
       {"--version", "--model"},
       parseSystem},
      {"browser",
       {{"browser close|back|forward|swipe", "tap a button of the in-app browser, or swipe its sheet down"}},
       {},
       parseBrowser},
      {"rotate",
       {{"rotate portrait|landscape-left|landscape-right|upside-down",
         "the device turns; the interface follows where the app allows"}},
       {},
       parseRotate},
      {"push", {{"push PAYLOAD_JSON [--repeat N]", "a remote notification arrives (N times in a row)"}}, {"--repeat"},
       parsePush},
      {"notifications",
       {{"notifications list", "print the delivered notifications (id, title, body)"},
        {"notifications tap ID [--action ACTION_ID]", "the person opens a notification (or chooses an action)"},
        {"notifications settings", "the person asks for the app's notification settings"},
        {"notifications answer allow|deny", "answers the app's question for notification permission"}},
       {"--action"},
       parseNotifications,
       printNotifications},
      {"push-registration",
       {{"push-registration fail", "the next registration for remote notifications fails"}},
       {},
       [](const SimWords& words, Value& request) { return parseOnlyWord(words, request, "fail"); }},
      {"messaging",
       {{"messaging rotate-token", "the push service gives the app a new registration token"}},
       {},
       [](const SimWords& words, Value& request) { return parseOnlyWord(words, request, "rotate-token"); }},
      {"photos",
       {{"photos add FILE", "copy FILE into the photo library; print its asset URL"},
        {"photos list", "print the photo library (asset URL, file name, type, size)"},
        {"photos allow|deny", "allow or deny the app access to the photo library"}},
       {},
       parsePhotos,
       printPhotos},
      {"sms", {{"sms", "print the text messages the device received (to, code, text)"}}, {}, parseBare, printSms},
      {"mail", {{"mail", "print the e-mails sent to the person (to, type, code, link)"}}, {}, parseBare, printMail},
      {"signin",
       {{"signin approve|cancel [--email E] [--name N]", "answers the app's sign-in sheet (Google, Apple, ...)"},
        {"signin google-disconnect fail", "the next disconnection of the Google account fails"}},
       {"--email", "--name"},
       parseSignIn},
      {"network", {{"network offline|online", "the device loses or gets back its network"}}, {}, parseFirestore},
      {"firestore",
       {{"firestore set|update PATH JSON", "another client writes a document (held while offline)"},
        {"firestore delete PATH", "another client deletes a document"},
        {"firestore get PATH", "print the stored document"},
        {"firestore query COLLECTION", "print the collection's documents"}},
       {},
       parseFirestore,
       printFirestore},
      {"remote-config",
       {{"remote-config set KEY VALUE", "the remote configuration's template gives KEY the value VALUE"},
        {"remote-config publish FILE", "publishes a template (the service's JSON format) from FILE"}},
       {},
       parseRemoteConfig},
      {"analytics",
       {{"analytics [list]",
         "prints the analytics events as they are logged (list: those\nrecorded so far, then ends)"}},
       {},
       parseAnalytics,
       nullptr,
       runAnalytics},
  };
}

}  // namespace
}  // namespace simtable

// The table is built at the first call, which C++ makes happen once even with several threads, and
// is const afterwards. References and entry pointers taken from it therefore stay good while the
// program runs.
const std::vector<SimCommandEntry>& simCommands() {
  static const std::vector<SimCommandEntry> table = simtable::makeTable();
  return table;
}

// Wants the exact name and returns the first match, so two entries with one name would hide the
// second. The pointer leads into the shared table and must not be freed.
const SimCommandEntry* findSimCommand(std::string_view name) {
  for (const auto& entry : simCommands()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace lumora
