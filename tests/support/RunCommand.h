// Runs a shell command line to its end for the tests of the `lumora` program.
#pragma once

#include <string>

namespace lumora::test {

struct CommandOutcome {
  int status = -1;  // the exit status; -1 when it did not exit normally or could not start
  std::string out;  // standard output
};

// `text` quoted for the shell as one word.
std::string shellQuoted(const std::string& text);

// Runs `command` with /bin/sh and gathers its standard output.
CommandOutcome runCommand(const std::string& command);

}  // namespace lumora::test
