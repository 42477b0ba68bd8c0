// The `lumora` command line: `create`, `run` and `sim`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumora::cli {

// Runs the command line; returns the exit status.
int lumoraMain(int argc, char** argv);

// ---- create ----

struct CreateOptions {
  std::string directory;
  std::string identifier;  // empty: "org.lumora." and the name's letters and digits
  std::string name;        // empty: the directory's last component
};

// Where the templates (templates/app) and the script side (js/) are: PREFIX/share/lumora
// when the running program is PREFIX/bin/lumora (an installed lumora), else
// $LUMORA_HOME when set, else the nearest folder above the running program that
// holds templates/app (the source tree of a build folder). Nothing when there is none.
std::optional<std::string> findLumoraHome();

// Writes a new app bundle into options.directory (which must be absent or empty)
// from `home`'s templates/app and js/. Returns an error message, or nothing on
// success. `warnings` receives what was left out (a missing script module).
std::optional<std::string> createApp(const CreateOptions& options, const std::string& home,
                                     std::vector<std::string>* warnings = nullptr);

// Whether a bundle identifier is usable: letters, digits, "-" and "." between
// non-empty parts.
bool isValidBundleIdentifier(const std::string& identifier);

// ---- run ----

// Checks that `path` is an app bundle `lumora run` can start: a folder with a
// readable Info.plist (a dictionary with a CFBundleIdentifier), a readable,
// well-formed config.xml, and its start page (<content src>, else index.html) in
// www/ unless it is a URL. Returns the one-line reason, naming the path, when it
// is not.
std::optional<std::string> checkAppBundle(const std::string& path);

}  // namespace lumora::cli
