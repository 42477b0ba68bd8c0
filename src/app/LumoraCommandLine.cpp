/*
 * Picks the subcommand from the first argument and hands it the rest of the command line. Each
 * subcommand gets argc and argv moved on by one, so its own name stands in argv[0], just as a
 * program's would. In the code here the exit status is 0 for success, 2 for a wrongly written
 * command line and 1 when a well-formed `create` fails. Help asked for goes to stdout, while
 * complaints go to stderr.
 */
#include "app/LumoraCommandLine.h"

#include <cstdio>
#include <string_view>

#include "app/RunOptions.h"
#include "platform/foundation/CommandLine.h"
#include "platform/sim/SimCommand.h"

namespace lumora::cli {

// Declared outside the unnamed namespace below, because inside it the name would refer to a
// separate function local to this file.
int runRunCommand(int argc, char** argv);

namespace {

constexpr const char* kUsage =
    "usage: lumora <command> [options]\n"
    "\n"
    "commands:\n"
    "  create DIR [--id ID] [--name NAME]   make a new app bundle in DIR\n"
    "  run BUNDLE [options]                 start the app in BUNDLE\n"
    "  sim <command> ...                    drive the simulated device of a running app\n"
    "  help [COMMAND]                       show this text, or the options of COMMAND\n"
    "\n"
    "  --version                            print the version of lumora\n";

constexpr const char* kCreateUsage =
    "usage: lumora create DIR [--id ID] [--name NAME]\n"
    "\n"
    "Writes a new app bundle into DIR (which must be absent or empty): Info.plist, config.xml\n"
    "and a start page in www/ with the script modules.\n"
    "\n"
    "  --id ID       the bundle identifier (default: org.lumora. and the name's letters and digits)\n"
    "  --name NAME   the app's name (default: DIR's last component)\n";

// Returns the status as well as printing, so that a caller can report and leave in one statement.
int createUsageError(const std::string& message) {
  std::fprintf(stderr, "lumora create: %s\n", message.c_str());
  return 2;
}

// Parses into `options`, checks what the parser leaves open, then finds the template folder and
// lets createApp() do the work. `options` is declared before `app` because the parser keeps
// references to its fields.
int runCreateCommand(int argc, char** argv) {
  // argv[0] is "create".
  CreateOptions options;
  CLI::App app("make a new app bundle", "lumora create");
  // A repeated option is accepted and its last value wins: "--id a.b --id c.d" gives "c.d".
  auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("DIR", options.directory);
  app.add_option("--id", options.identifier)->multi_option_policy(last);
  app.add_option("--name", options.name)->multi_option_policy(last);
  CommandLineParse parsed = parseCommandLine(app, std::vector<std::string>(argv + 1, argv + argc));
  // Help is looked at before the error, so a line that has both still prints the usage and returns
  // 0.
  if (parsed.help) {
    std::fputs(kCreateUsage, stdout);
    return 0;
  }
  if (parsed.error) return createUsageError(*parsed.error);
  // The first leftover argument decides the message, as both branches return: one that looks like
  // an option is unknown, and any other is a second directory.
  for (const auto& extra : parsed.extras) {
    if (looksLikeOption(extra)) return createUsageError("unknown option '" + extra + "'");
    return createUsageError("only one directory can be given");
  }
  if (options.directory.empty()) return createUsageError("no directory given");
  // Looked up only after the arguments have passed, so a mistyped command line is reported as such
  // even where no template is installed.
  auto home = findLumoraHome();
  if (!home) {
    std::fputs("lumora create: the app template (templates/app) cannot be found; set LUMORA_HOME to the "
               "folder that holds it\n",
               stderr);
    return 1;
  }
  std::vector<std::string> warnings;
  if (auto error = createApp(options, *home, &warnings)) {
    std::fprintf(stderr, "lumora create: %s\n", error->c_str());
    return 1;
  }
  // Warnings are printed only on success and do not change the exit status, since the bundle has
  // been made.
  for (const auto& warning : warnings) std::fprintf(stderr, "lumora create: warning: %s\n", warning.c_str());
  std::printf("created %s; start it with: lumora run %s\n", options.directory.c_str(), options.directory.c_str());
  return 0;
}

// `lumora help [COMMAND]`.
int runHelpCommand(int argc, char** argv) {
  // argv[0] is "help".
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string_view command = argv[1];
  // Checked before the name is compared, so "help create run" is refused rather than answered for
  // the first name.
  if (argc > 2) {
    std::fputs("lumora help: name one command (create, run or sim)\n", stderr);
    return 2;
  }
  if (command == "create") std::fputs(kCreateUsage, stdout);
  else if (command == "run") std::fputs(kRunUsage, stdout);
  else if (command == "sim") std::fputs(simUsage().c_str(), stdout);
  else if (command == "help") std::fputs(kUsage, stdout);
  else {
    std::fprintf(stderr, "lumora help: unknown command '%s' (create, run or sim)\n", argv[1]);
    return 2;
  }
  return 0;
}

}  // namespace

// For "lumora create demo" argc is 3, and runCreateCommand() receives 2 with "create" and "demo".
int lumoraMain(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("lumora: no command given (create, run or sim; lumora help shows them)\n", stderr);
    return 2;
  }
  std::string_view command = argv[1];
  // The option spellings take a command too, so "lumora --help run" does the same as "lumora help
  // run".
  if (command == "help" || command == "--help" || command == "-h") return runHelpCommand(argc - 1, argv + 1);
  if (command == "--version" || command == "-V") {
    if (argc > 2) {
      std::fputs("lumora: --version takes no arguments\n", stderr);
      return 2;
    }
    std::printf("lumora %s\n", LUMORA_VERSION);
    return 0;
  }
  if (command == "create") return runCreateCommand(argc - 1, argv + 1);
  if (command == "run") return runRunCommand(argc - 1, argv + 1);
  if (command == "sim") return lumora::runSimCommand(argc - 1, argv + 1);
  std::fprintf(stderr, "lumora: unknown command '%s' (create, run or sim; lumora help shows them)\n", argv[1]);
  return 2;
}

}  // namespace lumora::cli
