// `lumora sim ...`: turns the command line into one request, sends it to the
// running app and prints the answer.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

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

extern const char* const kSimUsage;

}  // namespace lumora
