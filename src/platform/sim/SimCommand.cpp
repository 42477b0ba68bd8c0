/*
 * Turns command-line words or JSON arguments into a request, sends it to one app and prints the
 * result. The command table drives it all: it supplies the known options, the help text, the
 * parser of each command and, where present, its own way to run or print. Words pass through
 * split, then through the entry's parser, and only then is an app chosen and contacted. Messages
 * go to the error stream and results to the output stream.
 */
#include "platform/sim/SimCommand.h"

#include <algorithm>
#include <iostream>
#include <map>

#include <fmt/format.h>

#include "platform/foundation/CommandLine.h"
#include "platform/sim/SimClient.h"
#include "platform/sim/SimCommandTable.h"

namespace lumora {
namespace simcommand {
namespace {

// Fixed text: the head and foot of `lumora sim help`; the lines between come from the
// command table.
constexpr const char* kUsageHead = "usage: lumora sim [--app BUNDLE_ID] <command>\n\ncommands:\n";
constexpr const char* kUsageFoot = "\n--app is needed only when more than one app is running.\n";
// Help lines: the synopsis in a column this wide (after two spaces), then what it does.
constexpr std::size_t kSynopsisWidth = 37;

// The command's words and its "--name value" options (anywhere among the words); every
// option any command of the table takes is known here, and the command checks its own.
Expected<SimWords> split(const std::vector<std::string>& args) {
  // Several commands may share an option, but CLI11 throws when a name is registered twice, so
  // each name is collected once.
  std::vector<std::string> known = {"--app"};
  for (const auto& entry : simCommands()) {
    for (auto option : entry.options) {
      if (std::find(known.begin(), known.end(), option) == known.end()) known.emplace_back(option);
    }
  }
  CLI::App app("drive the simulated device of a running app", "lumora sim");
  app.set_help_flag();  // "help" is handled before parsing; a "--help" elsewhere is unknown
  // The parser keeps references to these vectors. A std::map does not move its elements when
  // others are inserted, so the references stay valid while the loop adds more.
  std::map<std::string, std::vector<std::string>> given;
  for (const auto& name : known) {
    // TakeAll keeps every occurrence of a repeated option, which lets the loop below report it as
    // given twice.
    app.add_option(name, given[name])->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  SimWords words;
  app.add_option("words", words.positional);
  CommandLineParse parsed = parseCommandLine(app, args);
  if (parsed.error) return Failure{kSimUsageError, *parsed.error};
  for (const auto& extra : parsed.extras) {
    if (looksLikeOption(extra)) {
      // Only the name is reported: "--foo=1" is shown as "--foo".
      return Failure{kSimUsageError, fmt::format("unknown option {}", extra.substr(0, extra.find('=')))};
    }
  }
  for (const auto& [name, values] : given) {
    if (values.size() > 1) return Failure{kSimUsageError, fmt::format("{} given twice", name)};
    if (!values.empty()) words.options[name] = values.front();
  }
  return words;
}

std::string makeUsage() {
  std::string text = kUsageHead;
  // Two leading spaces plus the column's 37 give 39, the position where descriptions start, so
  // continuation lines align with the first one.
  const std::string indent(2 + kSynopsisWidth, ' ');
  for (const auto& entry : simCommands()) {
    for (const auto& line : entry.help) {
      text += "  ";
      text += line.synopsis;
      std::string_view description = line.description;
      if (!description.empty()) {
        // A synopsis too wide for its column has its description on the next line.
        if (line.synopsis.size() + 2 <= kSynopsisWidth) {
          // The test above keeps at least two spaces between the columns: a synopsis of 35
          // characters is padded by 2, while one of 36 sends its description to the next line.
          text += std::string(kSynopsisWidth - line.synopsis.size(), ' ');
        } else {
          text += "\n" + indent;
        }
        // Each line break inside a description is followed by the indent; what remains after the
        // last break is added below the loop.
        for (auto nl = description.find('\n'); nl != std::string_view::npos; nl = description.find('\n')) {
          text += std::string(description.substr(0, nl)) + "\n" + indent;
          description.remove_prefix(nl + 1);
        }
        text += description;
      }
      text += "\n";
    }
  }
  return text + kUsageFoot;
}

}  // namespace
}  // namespace simcommand

// Built on the first call and kept, so the returned reference stays valid for callers.
const std::string& simUsage() {
  static const std::string text = simcommand::makeUsage();
  return text;
}

// On failure the result is empty and error, which must not be null, holds the message. No app is
// contacted here, so wrong usage is reported even when none is running.
std::optional<SimRequest> parseSimArguments(const std::vector<std::string>& args, std::string* error) {
  auto words = simcommand::split(args);
  if (!words) {
    *error = words.error().message;
    return std::nullopt;
  }
  if (words->positional.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  const std::string& command = words->positional[0];
  const SimCommandEntry* entry = findSimCommand(command);
  if (!entry) {
    *error = fmt::format("unknown command '{}'", command);
    return std::nullopt;
  }
  SimRequest result;
  if (const std::string* app = words->option("--app")) result.app = *app;
  // Set before the entry's parser adds its own fields. runSimCommand reads it back from the
  // request to find the entry again.
  result.request["command"] = command;
  if (auto parsed = entry->parse(*words, result.request); !parsed) {
    *error = parsed.error().message;
    return std::nullopt;
  }
  return result;
}

// Produces words in the form parseSimArguments takes, so both ways in share the same checks. For
// example, {"command":"push","repeat":2} becomes push and --repeat=2, and "args" supplies the
// plain words in their listed order.
Expected<std::vector<std::string>> simArgumentsFromJson(const Value& arguments) {
  if (!arguments.is_object()) return Failure{kSimUsageError, "the arguments must be a JSON object"};
  auto command = arguments.find("command");
  if (command == arguments.end() || !command->is_string()) {
    return Failure{kSimUsageError, "the arguments need a \"command\" text"};
  }
  std::vector<std::string> words = {command->get<std::string>()};
  for (const auto& [key, value] : arguments.items()) {
    if (key == "command") continue;
    if (key == "args") {
      if (!value.is_array()) return Failure{kSimUsageError, "\"args\" must be a list of texts"};
      for (const auto& word : value) {
        if (!word.is_string()) return Failure{kSimUsageError, "\"args\" must be a list of texts"};
        words.push_back(word.get<std::string>());
      }
      continue;
    }
    std::string text;
    // Numbers and booleans are written as their JSON text, so true becomes "true". Null, lists and
    // objects have no such form and are refused.
    if (value.is_string()) text = value.get<std::string>();
    else if (value.is_boolean() || value.is_number()) text = value.dump();
    else return Failure{kSimUsageError, fmt::format("\"{}\" must be a text, a number or a boolean", key)};
    // "--key=value" keeps a value that starts with "-" a value.
    words.push_back(fmt::format("--{}={}", key, text));
  }
  return words;
}

// Returns 0 on success, kSimUsageError when the words cannot be parsed, and 1 when no single app
// can be chosen or the exchange fails. A command with its own run function decides its result
// itself.
int runSimCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const std::string& socketDirectory) {
  // Help counts only as the first word and is answered before parsing, so it needs no running app.
  if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    out << simUsage();
    return 0;
  }
  std::string error;
  auto parsed = parseSimArguments(args, &error);
  if (!parsed) {
    err << "lumora sim: " << error << "\n";
    return kSimUsageError;
  }
  // The dereference holds because parseSimArguments succeeds only for a command it found in the
  // table.
  const SimCommandEntry& entry = *findSimCommand(parsed->request["command"].get<std::string>());
  SimClient client(socketDirectory.empty() ? simSocketDirectory() : socketDirectory);
  std::string app = parsed->app;
  // Without --app the choice must be unambiguous: exactly one listed app is used, while none or
  // several end the command.
  if (app.empty()) {
    auto apps = client.listedApps();
    if (apps.empty()) {
      err << "lumora sim: no Lumora app is running\n";
      return 1;
    }
    if (apps.size() > 1) {
      std::string names;
      for (const auto& a : apps) names += (names.empty() ? "" : ", ") + a;
      err << "lumora sim: several apps are running (" << names << "); choose one with --app BUNDLE_ID\n";
      return 1;
    }
    app = apps.front();
  }
  // Such a command takes over completely, including sending, printing and the exit code; the plain
  // exchange below is for the others.
  if (entry.run) return entry.run(client, app, parsed->request, out, err);
  SimAnswer answer = client.send(app, parsed->request);
  if (answer.status != SimAnswer::Status::Answered) {
    err << "lumora sim: " << answer.error << "\n";
    return 1;
  }
  auto ok = answer.answer.find("ok");
  // Compared as JSON, so only a real true passes. A missing "ok", a 1 or the text "true" all count
  // as a refusal.
  if (ok == answer.answer.end() || *ok != true) {
    auto message = answer.answer.find("error");
    err << "lumora sim: "
        << (message != answer.answer.end() && message->is_string() ? message->get<std::string>()
                                                                    : std::string("the app refused the command"))
        << "\n";
    return 1;
  }
  // Without a printer of its own, a command shows the app's answer line exactly as it was
  // received.
  if (entry.print) entry.print(parsed->request, answer, out);
  else out << answer.line << "\n";
  return 0;
}

int runSimCommand(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 to leave out argv[0], so the first word is the command, an option or a request for
  // help.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return runSimCommand(args, std::cout, std::cerr);
}

}  // namespace lumora
