// `lumora sim ...`: turns the command line into one request, sends it to the
// running app and prints the answer. The commands themselves are the entries of
// SimCommandTable.h.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Expected.h"
#include "platform/foundation/Value.h"

namespace lumora {

// argv[0] is the word "sim"; called as runSimCommand(argc - 1, argv + 1) from the
// `lumora` command line. Exit status: 0 applied, 1 not applied (refused, no app
// running, no answer), 2 wrong usage.
int runSimCommand(int argc, char** argv);

// The same with the arguments after "sim", the output streams and the socket
// folder given (empty: the usual folder).
int runSimCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const std::string& socketDirectory = {});

// The request for the arguments after "sim" and the app named with --app (empty
// when not named), or a usage error.
struct SimRequest {
  Value request;
  std::string app;
};
std::optional<SimRequest> parseSimArguments(const std::vector<std::string>& args, std::string* error);

// The arguments of a command given as a JSON object instead of words, for fronts that
// speak JSON: {"command": "call", "args": ["incoming"], "id": "c1"} is
// `call incoming --id c1`. "args" (optional) holds the words after the command; every
// other key is an option of that name, its value text, a number or a boolean. The
// words then go through parseSimArguments like the command line's.
Expected<std::vector<std::string>> simArgumentsFromJson(const Value& arguments);

// The text of `lumora sim help`, made from the table.
const std::string& simUsage();

}  // namespace lumora
