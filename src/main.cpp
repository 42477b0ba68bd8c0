// The `lumora` command line.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

void printUsage(std::FILE* out) {
  std::fputs(
      "usage: lumora <command> [options]\n"
      "\n"
      "commands:\n"
      "  create DIR [--id ID] [--name NAME]   make a new app bundle in DIR\n"
      "  run BUNDLE [options]                 start the app in BUNDLE\n"
      "  sim <command> ...                    drive the simulated device of a running app\n"
      "  help                                 show this text\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  std::string_view command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    printUsage(stdout);
    return 0;
  }
  if (command == "create" || command == "run" || command == "sim") {
    std::fprintf(stderr, "lumora %s: not built yet\n", argv[1]);
    return 3;
  }
  std::fprintf(stderr, "lumora: unknown command '%s'\n\n", argv[1]);
  printUsage(stderr);
  return 2;
}
