/*
 * Turns the arguments of the run command into a RunOptions, or into an exit status when there is
 * nothing to run. Some options are bound straight to fields of the result; the others land in
 * local strings that are copied or converted after the parse has succeeded. The checks then go in
 * a fixed order and the first that fails ends the function, so one message is printed however many
 * mistakes the command line holds.
 */
#include "app/RunOptions.h"

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/CommandLine.h"
#include "platform/uikit/Screen.h"

namespace lumora::cli {

// Written by hand, not generated from the options registered in parseRunOptions: an option added
// there needs its lines here too.
const char* const kRunUsage =
    "usage: lumora run BUNDLE [--data-dir DIR] [--device PROFILE] [--quit-after SECONDS]\n"
    "                         [--screenshot FILE] [--no-phone] [--open-externally]\n"
    "                         [--notifications allow|deny|ask] [--photos DIR]\n"
    "                         [--inspect[=open]] [--watch] [--automation]\n"
    "\n"
    "Starts the app bundle BUNDLE (a folder with Info.plist, config.xml and www/) in a window;\n"
    "with no display, under Xvfb.\n"
    "\n"
    "  --data-dir DIR         the app's writable container (default: a folder per app identifier)\n"
    "  --device PROFILE       the simulated device's screen (phone, wide, notched); desktop: the\n"
    "                         phone's window, but pages see the plain desktop web view\n"
    "  --quit-after SECONDS   quit that long after the first page has loaded\n"
    "  --screenshot FILE      write a PNG of the window when quitting\n"
    "  --no-phone             the device cannot place telephone calls\n"
    "  --open-externally      hand URLs the app opens to the desktop's default handler\n"
    "  --notifications allow|deny|ask\n"
    "                         how the person answers the notification permission question\n"
    "  --photos DIR           the photo library's folder\n"
    "  --inspect[=open]       turn on the web inspector (\"Inspect Element\" in the page's context\n"
    "                         menu) for every web view; =open also opens it at start\n"
    "  --watch                reload the page when a file in www/ changes, and restart the app's\n"
    "                         view controller when config.xml changes\n"
    "  --automation           let a WebDriver service (WebKitWebDriver) drive the app's web view;\n"
    "                         give it as a browser argument: run BUNDLE --automation\n";

namespace {

// Gives back no options and status 2, so that a failed check can simply return the result of this
// call.
RunOptionsParse usageError(const std::string& message) {
  std::fprintf(stderr, "lumora run: %s\n", message.c_str());
  return {std::nullopt, 2};
}

}  // namespace

RunOptionsParse parseRunOptions(int argc, char** argv) {
  RunOptions options;
  std::string quitAfter, dataDirectory, screenshot, photos, inspect;
  CLI::App app("start an app bundle", "lumora run");
  // With this policy a repeated option is not an error: `--device phone --device wide` runs with
  // wide.
  auto last = CLI::MultiOptionPolicy::TakeLast;
  app.add_option("BUNDLE", options.bundle);
  auto* dataOption = app.add_option("--data-dir", dataDirectory)->multi_option_policy(last);
  app.add_option("--device", options.device)->multi_option_policy(last);
  auto* quitOption = app.add_option("--quit-after", quitAfter)->multi_option_policy(last);
  auto* screenshotOption = app.add_option("--screenshot", screenshot)->multi_option_policy(last);
  app.add_flag("--no-phone", options.noPhone);
  app.add_flag("--open-externally", options.openExternally);
  app.add_option("--notifications", options.notifications)->multi_option_policy(last);
  auto* photosOption = app.add_option("--photos", photos)->multi_option_policy(last);
  // A flag, so that `--inspect BUNDLE` keeps BUNDLE; a value only as --inspect=open.
  app.add_flag("--inspect{on}", inspect)->multi_option_policy(last);
  app.add_flag("--watch", options.watch);
  app.add_flag("--automation", options.automation);

  // Skips argv[0], so argc must be at least 1; otherwise the range would begin after its end.
  std::vector<std::string> args(argv + 1, argv + argc);
  CommandLineParse parsed = parseCommandLine(app, args);
  // Help comes before the checks, so that asking for it works without a bundle.
  if (parsed.help) {
    std::fputs(kRunUsage, stdout);
    return {std::nullopt, 0};
  }
  if (parsed.error) return usageError(*parsed.error);
  // The first leftover argument decides the message, so the loop ends in its first pass: for `run
  // a b` the leftover is b, a second bundle.
  for (const auto& extra : parsed.extras) {
    if (looksLikeOption(extra)) return usageError("unknown option '" + extra + "'");
    return usageError("only one app bundle can be run");
  }
  if (options.bundle.empty()) return usageError("no app bundle given");
  // The count tells an option that was given from an absent one, whose field stays nullopt.
  if (dataOption->count()) options.dataDirectory = dataDirectory;
  if (screenshotOption->count()) options.screenshot = screenshot;
  if (photosOption->count()) options.photos = photos;
  if (quitOption->count()) {
    char* end = nullptr;
    double seconds = std::strtod(quitAfter.c_str(), &end);
    // strtod leaves `end` at the first character it did not read, so "5s" stops at the s and is
    // refused. Empty text needs its own test, as `end` then points at the terminator. Writing
    // !(seconds >= 0) instead of seconds < 0 also refuses NaN, and the upper limit refuses
    // infinity.
    if (quitAfter.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6) {
      return usageError("--quit-after needs a number of seconds, not '" + quitAfter + "'");
    }
    options.quitAfter = seconds;
  }
  if (options.notifications != "allow" && options.notifications != "deny" && options.notifications != "ask") {
    return usageError("--notifications needs allow, deny or ask, not '" + options.notifications + "'");
  }
  // The string stays empty without the flag and is "on" for a bare `--inspect`, so `--inspect=on`
  // means the same as the bare flag.
  if (inspect == "open") options.inspect = RunOptions::Inspect::Open;
  else if (inspect == "on") options.inspect = RunOptions::Inspect::On;
  else if (!inspect.empty()) return usageError("--inspect takes no value, or =open, not '" + inspect + "'");
  // Has to come before the profile lookup, which then checks the first profile's name instead of
  // "desktop".
  if (options.device == kDesktopDevice) {
    options.device = ui::Screen::profileNames().front();
    options.desktopWebView = true;
  }
  if (!ui::Screen::profileNamed(options.device)) {
    std::string names;
    for (const auto& n : ui::Screen::profileNames()) names += (names.empty() ? "" : ", ") + n;
    return usageError("unknown device profile '" + options.device + "' (known: " + names + ", " + kDesktopDevice + ")");
  }
  return {std::move(options), 0};
}

}  // namespace lumora::cli
