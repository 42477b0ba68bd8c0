// The options of `lumora run BUNDLE [options]`.
#pragma once

#include <optional>
#include <string>

namespace lumora::cli {

// `--device desktop`: the first profile's window, with pages that see the plain
// desktop web view (its user agent, screen and mouse) instead of the phone.
inline constexpr const char* kDesktopDevice = "desktop";

struct RunOptions {
  std::string bundle;
  std::optional<std::string> dataDirectory;
  std::string device = "phone";  // a screen profile's name
  bool desktopWebView = false;
  std::optional<double> quitAfter;
  std::optional<std::string> screenshot;
  bool noPhone = false;
  bool openExternally = false;
  std::string notifications = "allow";  // how the person answers the notification permission question
  // The photo library's folder; by default "PhotoLibrary" in the app container.
  std::optional<std::string> photos;
  // Developer tools: Off unless --inspect (On) or --inspect=open (Open: the inspector
  // opens at start).
  enum class Inspect { Off, On, Open } inspect = Inspect::Off;
  // Reload the page when www/ changes, restart the view controller when config.xml does.
  bool watch = false;
  // A WebDriver service (WebKitWebDriver) started the app and drives its web view.
  bool automation = false;
};

// What the command line asked for: options to run with, or an exit status to end
// with at once (the help was printed, or a usage error was written to standard error).
struct RunOptionsParse {
  std::optional<RunOptions> options;
  int status = 0;
};

// Reads `argv` (argv[0] is "run"). Checks the option values and the device profile
// name, not the bundle.
RunOptionsParse parseRunOptions(int argc, char** argv);

// What `lumora run --help` and `lumora help run` print.
extern const char* const kRunUsage;

}  // namespace lumora::cli
