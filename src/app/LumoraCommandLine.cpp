#include "app/LumoraCommandLine.h"

#include <cstdio>
#include <string_view>

#include "platform/services/SimCommand.h"

namespace lumora::cli {

int runRunCommand(int argc, char** argv);

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: lumora <command> [options]\n"
      "\n"
      "commands:\n"
      "  create DIR [--id ID] [--name NAME]   make a new app bundle in DIR\n"
      "  run BUNDLE [options]                 start the app in BUNDLE (lumora run --help)\n"
      "  sim <command> ...                    drive the simulated device of a running app\n"
      "  help                                 show this text\n",
      out);
}

constexpr const char* kCreateUsage = "usage: lumora create DIR [--id ID] [--name NAME]\n";

int runCreateCommand(int argc, char** argv) {
  CreateOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--id" || arg == "--name") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumora create: %s needs a value\n%s", argv[i], kCreateUsage);
        return 2;
      }
      (arg == "--id" ? options.identifier : options.name) = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kCreateUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "lumora create: unknown option '%s'\n%s", argv[i], kCreateUsage);
      return 2;
    } else if (options.directory.empty()) {
      options.directory = arg;
    } else {
      std::fprintf(stderr, "lumora create: only one directory can be given\n%s", kCreateUsage);
      return 2;
    }
  }
  if (options.directory.empty()) {
    std::fprintf(stderr, "lumora create: no directory given\n%s", kCreateUsage);
    return 2;
  }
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
  for (const auto& warning : warnings) std::fprintf(stderr, "lumora create: warning: %s\n", warning.c_str());
  std::printf("created %s; start it with: lumora run %s\n", options.directory.c_str(), options.directory.c_str());
  return 0;
}

}  // namespace

int lumoraMain(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  std::string_view command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    printUsage(stdout);
    return 0;
  }
  if (command == "create") return runCreateCommand(argc - 1, argv + 1);
  if (command == "run") return runRunCommand(argc - 1, argv + 1);
  if (command == "sim") {
    return lumora::runSimCommand(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "lumora: unknown command '%s'\n\n", argv[1]);
  printUsage(stderr);
  return 2;
}

}  // namespace lumora::cli
