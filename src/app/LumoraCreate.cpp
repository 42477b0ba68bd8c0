// `lumora create DIR [--id ID] [--name NAME]`: a new app bundle from the template.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/LumoraCommandLine.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace lumora::cli {

namespace {

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty, since an empty string is found at
// every position.
std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Text for XML and HTML element content and attribute values.
std::string escapeMarkup(std::string_view text) {
  std::string out;
  // Each input character is looked at once, so the ampersand of an entity just written is not
  // escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string lettersAndDigits(std::string_view text) {
  std::string out;
  // The unsigned type matters: std::isalnum is undefined for negative values, which the bytes of
  // non-ASCII text can have as plain char.
  for (unsigned char c : text) {
    if (std::isalnum(c)) out += static_cast<char>(c);
  }
  return out;
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Makes the parent folders first. An error there is not reported by itself; it shows when the
// write fails. `error` is set only when the result is false.
bool writeText(const fs::path& path, std::string_view text, std::string* error) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!writeFileAtomically(path.string(), text)) {
    *error = "cannot write '" + path.string() + "'";
    return false;
  }
  return true;
}

}  // namespace

// `partEmpty` tells whether the current part has no character yet. It starts true, which refuses a
// leading dot; in "a..b" the second dot finds it still true; and after "a." it is true at the end,
// so the last line refuses that too.
bool isValidBundleIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 255) return false;
  bool partEmpty = true;
  for (unsigned char c : identifier) {
    if (c == '.') {
      if (partEmpty) return false;
      partEmpty = true;
    } else if (std::isalnum(c) || c == '-') {
      partEmpty = false;
    } else {
      return false;
    }
  }
  return !partEmpty;
}

// Tries the installed place, then the environment variable, then the folders above the program,
// and accepts only a folder that holds the template's config.xml.
std::optional<std::string> findLumoraHome() {
  auto holdsTemplates = [](const fs::path& dir) {
    std::error_code ec;
    // The overload with an error code gives false for a missing or unreadable folder instead of
    // throwing.
    return fs::is_regular_file(dir / "templates" / "app" / "config.xml", ec);
  };
  std::error_code ec;
  // `ec` keeps this result for the later checks; the lambda has an error variable of its own and
  // cannot overwrite it.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Installed: PREFIX/bin/lumora beside PREFIX/share/lumora.
  if (!ec) {
    // Two steps up from the program: "/usr/bin/lumora" gives "/usr/share/lumora".
    fs::path installed = exe.parent_path().parent_path() / "share" / "lumora";
    if (holdsTemplates(installed)) return installed.lexically_normal().string();
  }
  if (const char* env = std::getenv("LUMORA_HOME"); env && *env) {
    if (holdsTemplates(env)) return std::string(env);
    // A variable that is set but points to the wrong place ends the search, so no other template
    // is used silently in its stead.
    return std::nullopt;
  }
  // Run from a build folder: the source tree above it.
  if (ec) return std::nullopt;
  for (fs::path dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (holdsTemplates(dir)) return dir.string();
    // The root's parent is the root itself, so the path never becomes empty and the loop needs
    // this exit.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

// Settles the names and reads the templates before it touches the disk, then copies the plain
// files, writes the filled-in ones and adds the scripts. The start page comes last because its
// script tags are gathered while the scripts are copied.
std::optional<std::string> createApp(const CreateOptions& options, const std::string& home,
                                     std::vector<std::string>* warnings) {
  const fs::path target = options.directory;
  if (target.empty()) return "no directory given";
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (!fs::is_directory(target, ec)) return "'" + target.string() + "' exists and is not a directory";
    if (!fs::is_empty(target, ec)) return "'" + target.string() + "' is not empty";
  }

  std::string name = options.name;
  // The path is made absolute so that "." has a name too. With a trailing slash, as in "demo/",
  // the last component is empty and the next line takes "demo" from the parent.
  if (name.empty()) name = fs::absolute(target, ec).lexically_normal().filename().string();
  if (name.empty()) name = fs::absolute(target, ec).lexically_normal().parent_path().filename().string();
  if (name.empty()) name = "App";
  std::string identifier = options.identifier;
  if (identifier.empty()) {
    // "My App 2" becomes "org.lumora.myapp2"; a name without usable characters gives
    // "org.lumora.app".
    std::string suffix = lowercase(lettersAndDigits(name));
    identifier = "org.lumora." + (suffix.empty() ? std::string("app") : suffix);
  }
  if (!isValidBundleIdentifier(identifier)) {
    return "'" + identifier + "' is not a bundle identifier (letters, digits and '-', in parts joined by '.')";
  }
  // Unlike the identifier's suffix this keeps its case: "My App 2" gives "MyApp2".
  std::string executable = lettersAndDigits(name);
  if (executable.empty()) executable = "App";

  const fs::path templates = fs::path(home) / "templates" / "app";
  const fs::path scripts = fs::path(home) / "js";
  auto infoTemplate = readPropertyListFile((templates / "Info.plist").string());
  auto configTemplate = readFile((templates / "config.xml").string());
  auto pageTemplate = readFile((templates / "www" / "index.html").string());
  // All three templates are checked before the target is made, so a broken template leaves no new
  // folder behind.
  if (!infoTemplate || !infoTemplate->is_object() || !configTemplate || !pageTemplate) {
    return "the app template in '" + templates.string() + "' is missing or unreadable";
  }

  fs::create_directories(target, ec);
  if (ec) return "cannot make '" + target.string() + "': " + ec.message();

  // Every other file of the template is copied as it is.
  std::string error;
  // The walk meets a folder before its contents, so the target folder exists by the time its files
  // are copied.
  for (auto it = fs::recursive_directory_iterator(templates, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::path relative = fs::relative(it->path(), templates);
    if (relative == "Info.plist" || relative == "config.xml" || relative == fs::path("www") / "index.html") continue;
    if (it->is_directory()) {
      fs::create_directories(target / relative, ec);
    } else if (it->is_regular_file()) {
      fs::copy_file(it->path(), target / relative, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return "cannot copy '" + it->path().string() + "': " + ec.message();
  }
  // An error in opening or advancing the walk ends the loop through its condition and is seen only
  // here.
  if (ec) return "cannot read the template: " + ec.message();

  // Starts from a copy of the template, so keys other than the four set below are kept.
  Value info = *infoTemplate;
  info["CFBundleIdentifier"] = identifier;
  info["CFBundleName"] = name;
  info["CFBundleDisplayName"] = name;
  info["CFBundleExecutable"] = executable;
  auto infoXml = propertyListXml(info);
  if (!infoXml) return std::string("cannot write Info.plist");
  if (!writeText(target / "Info.plist", *infoXml, &error)) return error;

  // The identifier goes in before the name. A valid one has no braces, so the second pass cannot
  // alter it, and a name that contains "{{ID}}" stays as typed.
  std::string config = replaceAll(*configTemplate, "{{ID}}", escapeMarkup(identifier));
  config = replaceAll(config, "{{NAME}}", escapeMarkup(name));
  if (!writeText(target / "config.xml", config, &error)) return error;

  // The script side: the bridge module first, then the plugins' wrappers.
  std::string tags;
  if (fs::is_regular_file(scripts / "lumora.js", ec)) {
    fs::create_directories(target / "www", ec);
    fs::copy_file(scripts / "lumora.js", target / "www" / "lumora.js", fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy the script module: " + ec.message();
    tags += "    <script src=\"lumora.js\"></script>\n";
  } else if (warnings) {
    warnings->push_back("no script module at '" + (scripts / "lumora.js").string() + "'; the page has no bridge");
  }
  std::vector<fs::path> wrappers;
  if (fs::is_directory(scripts / "plugins", ec)) {
    for (const auto& entry : fs::directory_iterator(scripts / "plugins", ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".js") wrappers.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting gives the page the same order of script tags on each
  // run.
  std::sort(wrappers.begin(), wrappers.end());
  for (const auto& wrapper : wrappers) {
    fs::create_directories(target / "www" / "plugins", ec);
    fs::copy_file(wrapper, target / "www" / "plugins" / wrapper.filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy '" + wrapper.string() + "': " + ec.message();
    tags += "    <script src=\"plugins/" + escapeMarkup(wrapper.filename().string()) + "\"></script>\n";
  }
  std::string page = replaceAll(*pageTemplate, "{{NAME}}", escapeMarkup(name));
  // The pattern includes the indentation and the line end, so it must match the template's line
  // exactly; with no tags the whole line disappears. The name was put in first, but its "<" is
  // escaped, so it cannot form this marker.
  page = replaceAll(page, "    <!-- lumora:scripts -->\n", tags);
  if (!writeText(target / "www" / "index.html", page, &error)) return error;
  return std::nullopt;
}

}  // namespace lumora::cli
