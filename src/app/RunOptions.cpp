#include "app/RunOptions.h"

#include <cstdio>
#include <cstdlib>

#include "platform/uikit/Screen.h"

namespace lumora::cli {

namespace {

constexpr const char* kRunUsage =
    "usage: lumora run BUNDLE [--data-dir DIR] [--device PROFILE] [--quit-after SECONDS]\n"
    "                         [--screenshot FILE] [--no-phone] [--open-externally]\n"
    "                         [--notifications allow|deny|ask] [--photos DIR]\n";

RunOptionsParse usageError(const std::string& message) {
  std::fprintf(stderr, "lumora run: %s\n%s", message.c_str(), kRunUsage);
  return {std::nullopt, 2};
}

}  // namespace

RunOptionsParse parseRunOptions(int argc, char** argv) {
  RunOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--notifications") {
      if (i + 1 >= argc) return usageError("--notifications needs a value");
      std::string value = argv[++i];
      if (value != "allow" && value != "deny" && value != "ask") {
        return usageError("--notifications needs allow, deny or ask, not '" + value + "'");
      }
      options.notifications = value;
    } else if (arg == "--photos") {
      if (i + 1 >= argc) return usageError("--photos needs a folder");
      options.photos = argv[++i];
    } else if (arg == "--data-dir" || arg == "--device" || arg == "--quit-after" || arg == "--screenshot") {
      if (i + 1 >= argc) return usageError(arg + " needs a value");
      std::string value = argv[++i];
      if (arg == "--data-dir") {
        options.dataDirectory = value;
      } else if (arg == "--device") {
        options.device = value;
      } else if (arg == "--screenshot") {
        options.screenshot = value;
      } else {
        char* end = nullptr;
        double seconds = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6) {
          return usageError("--quit-after needs a number of seconds, not '" + value + "'");
        }
        options.quitAfter = seconds;
      }
    } else if (arg == "--no-phone") {
      options.noPhone = true;
    } else if (arg == "--open-externally") {
      options.openExternally = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kRunUsage, stdout);
      return {std::nullopt, 0};
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option '" + arg + "'");
    } else if (options.bundle.empty()) {
      options.bundle = arg;
    } else {
      return usageError("only one app bundle can be run");
    }
  }
  if (options.bundle.empty()) return usageError("no app bundle given");
  if (!ui::Screen::profileNamed(options.device)) {
    std::string names;
    for (const auto& n : ui::Screen::profileNames()) names += (names.empty() ? "" : ", ") + n;
    return usageError("unknown device profile '" + options.device + "' (known: " + names + ")");
  }
  return {std::move(options), 0};
}

}  // namespace lumora::cli
