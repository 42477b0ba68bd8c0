// The commands of `lumora sim` as one table: each entry is a command's name, its help
// lines, the options it takes, how its words become the request sent to the app, and
// how the app's answer is shown. The command line (SimCommand.h), `lumora sim help`
// and any other front that drives the device (a test driver, a random-use run) read
// the commands from here; adding a command adds one entry in SimCommandTable.cpp.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora {

class SimClient;
struct SimAnswer;

// A command's words: `positional[0]` is the command's name, then its arguments; the
// "--name value" options given anywhere among them ("--app" included).
struct SimWords {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // The value of option `name`, or null when it was not given.
  const std::string* option(const std::string& name) const;
};

// One line of the help: "call incoming|outgoing [--id ID]" and what it does (may be
// empty; '\n' starts a continued line).
struct SimHelpLine {
  std::string_view synopsis;
  std::string_view description;
};

struct SimCommandEntry {
  std::string_view name;
  std::vector<SimHelpLine> help;
  // The options the command may take (besides "--app", which every command takes).
  std::vector<std::string_view> options;
  // Checks the words and fills the request, whose "command" is already the name. A
  // refusal is a usage error (its code is kSimUsageError) that says what is wrong.
  Expected<void> (*parse)(const SimWords& words, Value& request) = nullptr;
  // Shows the app's accepted answer; null: the answer line as the app sent it.
  void (*print)(const Value& request, const SimAnswer& answer, std::ostream& out) = nullptr;
  // Runs the whole exchange itself instead of one request and its answer (null for
  // most). Returns the exit status.
  int (*run)(const SimClient& client, const std::string& app, const Value& request, std::ostream& out,
             std::ostream& err) = nullptr;
};

// The code of a usage error, which is also the command line's exit status for one.
inline constexpr int kSimUsageError = 2;

// Every command, in the order of the help.
const std::vector<SimCommandEntry>& simCommands();

// The entry of command `name`, or null.
const SimCommandEntry* findSimCommand(std::string_view name);

}  // namespace lumora
