// Reading a command's arguments with CLI11, the same way for every `lumora` command:
// options anywhere among the words, "--name value" and "--name=value", and the
// problems worded for a person (the caller puts its own prefix and usage around them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace lumora {

struct CommandLineParse {
  bool help = false;                  // -h or --help was given
  std::optional<std::string> error;   // a usage problem, one line without a prefix
  // Words CLI11 could not place: unknown options ("--x", "-x") and positional words
  // beyond those the command takes, in the order given.
  std::vector<std::string> extras;
};

// Parses `args` (the words after the command's name) with `app`, which must not be
// configured to throw on extras. A value-taking option with no value becomes
// "NAME needs a value"; a failed check or conversion keeps CLI11's "NAME: reason".
CommandLineParse parseCommandLine(CLI::App& app, const std::vector<std::string>& args);

// Whether `word` reads as an option rather than a value ("-x", "--x"; not "-" or "-2").
bool looksLikeOption(const std::string& word);

}  // namespace lumora
