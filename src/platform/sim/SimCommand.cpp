#include "platform/sim/SimCommand.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "platform/foundation/CommandLine.h"
#include "platform/foundation/PropertyList.h"
#include "platform/sim/FirestoreSimHandlers.h"
#include "platform/sim/SimClient.h"
#include "platform/sim/SimHandlers.h"

namespace lumora {

const char* const kSimUsage =
    "usage: lumora sim [--app BUNDLE_ID] <command>\n"
    "\n"
    "commands:\n"
    "  call incoming|outgoing [--id ID]     a call starts ringing or dialling\n"
    "  call connect|end --id ID             the call is answered or ends\n"
    "  call hold|resume --id ID             the call is put on hold or taken back\n"
    "  openurl URL [--source APP]           another application opens URL in the app\n"
    "  app background|foreground|active|resign|terminate\n"
    "  memory-warning                       the system is short of memory\n"
    "  statusbar [--height N] [--hidden true|false]\n"
    "  opened                               print the URLs the app asked the system to open\n"
    "  receipt none|store|sandbox           the app was installed by hand, from the App Store or\n"
    "                                       through TestFlight\n"
    "  phone available|unavailable          whether the device can place telephone calls\n"
    "  system [--version V] [--model M]     the system version (\"17.0\") and model (\"iPhone15,2\")\n"
    "  browser close|back|forward|swipe     tap a button of the in-app browser, or swipe its sheet down\n"
    "  rotate portrait|landscape-left|landscape-right|upside-down\n"
    "                                       the device turns; the interface follows where the app allows\n"
    "  push PAYLOAD_JSON [--repeat N]       a remote notification arrives (N times in a row)\n"
    "  notifications list                   print the delivered notifications (id, title, body)\n"
    "  notifications tap ID [--action ACTION_ID]\n"
    "                                       the person opens a notification (or chooses an action)\n"
    "  notifications settings               the person asks for the app's notification settings\n"
    "  notifications answer allow|deny      answers the app's question for notification permission\n"
    "  push-registration fail               the next registration for remote notifications fails\n"
    "  messaging rotate-token               the push service gives the app a new registration token\n"
    "  photos add FILE                      copy FILE into the photo library; print its asset URL\n"
    "  photos list                          print the photo library (asset URL, file name, type, size)\n"
    "  photos allow|deny                    allow or deny the app access to the photo library\n"
    "  sms                                  print the text messages the device received (to, code, text)\n"
    "  mail                                 print the e-mails sent to the person (to, type, code, link)\n"
    "  signin approve|cancel [--email E] [--name N]\n"
    "                                       answers the app's sign-in sheet (Google, Apple, ...)\n"
    "  signin google-disconnect fail        the next disconnection of the Google account fails\n"
    "  network offline|online               the device loses or gets back its network\n"
    "  firestore set|update PATH JSON       another client writes a document (held while offline)\n"
    "  firestore delete PATH                another client deletes a document\n"
    "  firestore get PATH                   print the stored document\n"
    "  firestore query COLLECTION           print the collection's documents\n"
    "  remote-config set KEY VALUE          the remote configuration's template gives KEY the value VALUE\n"
    "  remote-config publish FILE           publishes a template (the service's JSON format) from FILE\n"
    "  analytics [list]                     prints the analytics events as they are logged (list: those\n"
    "                                       recorded so far, then ends)\n"
    "\n"
    "--app is needed only when more than one app is running.\n";

namespace {

// The words and the "--name value" options (anywhere among the words) of a command.
struct Words {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

std::optional<Words> split(const std::vector<std::string>& args, std::string* error) {
  static const std::vector<std::string> kOptions = {"--app",    "--id",      "--source", "--height",
                                                      "--hidden", "--version", "--model",  "--action", "--repeat",
                                                      "--email",  "--name"};
  CLI::App app("drive the simulated device of a running app", "lumora sim");
  app.set_help_flag();  // "help" is handled before parsing; a "--help" elsewhere is unknown
  std::map<std::string, std::vector<std::string>> given;
  for (const auto& name : kOptions) {
    app.add_option(name, given[name])->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  Words words;
  app.add_option("words", words.positional);
  CommandLineParse parsed = parseCommandLine(app, args);
  if (parsed.error) {
    *error = *parsed.error;
    return std::nullopt;
  }
  for (const auto& extra : parsed.extras) {
    if (looksLikeOption(extra)) {
      *error = fmt::format("unknown option {}", extra.substr(0, extra.find('=')));
      return std::nullopt;
    }
  }
  for (const auto& [name, values] : given) {
    if (values.size() > 1) {
      *error = fmt::format("{} given twice", name);
      return std::nullopt;
    }
    if (!values.empty()) words.options[name] = values.front();
  }
  return words;
}

bool onlyOptions(const Words& words, std::initializer_list<const char*> allowed, std::string* error) {
  for (const auto& option : words.options) {
    const std::string& name = option.first;
    if (name == "--app") continue;
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return name == a; }) == allowed.end()) {
      *error = fmt::format("{} does not go with '{}'", name, words.positional.front());
      return false;
    }
  }
  return true;
}

bool arity(const Words& words, std::size_t count, std::string* error) {
  if (words.positional.size() == count) return true;
  *error = words.positional.size() < count ? fmt::format("'{}' needs more arguments", words.positional.front())
                                           : fmt::format("unexpected argument '{}'", words.positional[count]);
  return false;
}

// One event as a line of the debug view: time, name and parameters.
std::string analyticsLine(const Value& event) {
  std::string params = toJson(event.value("params", Value::object())).value_or("{}");
  std::string line = fmt::format("{}  {}  {}", event.value("time", Value(0)).dump(), stringOr(event, "name"), params);
  if (event.contains("userId")) line += "  user=" + stringOr(event, "userId");
  return line;
}

// Prints the events the app has recorded; when following, asks again for newer ones
// until the app goes away (or the person interrupts).
int followAnalytics(const SimClient& client, const std::string& app, const Value& request, std::ostream& out,
                    std::ostream& err) {
  const bool follow = request.value("follow", false);
  Value ask = {{"command", "analytics"}};
  for (bool first = true;; first = false) {
    SimAnswer answer = client.send(app, ask);
    if (answer.status != SimAnswer::Status::Answered) {
      if (!first && answer.status == SimAnswer::Status::NotRunning) return 0;
      err << "lumora sim: " << answer.error << "\n";
      return 1;
    }
    if (answer.answer.value("ok", false) != true) {
      err << "lumora sim: " << stringOr(answer.answer, "error", "the app refused the command") << "\n";
      return 1;
    }
    if (auto events = answer.answer.find("events"); events != answer.answer.end() && events->is_array()) {
      for (const auto& event : *events) out << analyticsLine(event) << "\n";
    }
    out.flush();
    if (!follow) return 0;
    if (auto last = answer.answer.find("last"); last != answer.answer.end() && last->is_number_unsigned()) {
      ask["after"] = *last;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace

std::optional<SimRequest> parseSimArguments(const std::vector<std::string>& args, std::string* error) {
  auto words = split(args, error);
  if (!words) return std::nullopt;
  if (words->positional.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  SimRequest result;
  if (auto app = words->options.find("--app"); app != words->options.end()) result.app = app->second;
  const std::string& command = words->positional[0];
  Value& request = result.request;
  request["command"] = command;

  if (command == "call") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {"--id"}, error)) return std::nullopt;
    const std::string& action = words->positional[1];
    auto id = words->options.find("--id");
    if (action == "connect" || action == "end" || action == "hold" || action == "resume") {
      if (id == words->options.end()) {
        *error = fmt::format("call {} needs --id ID", action);
        return std::nullopt;
      }
    } else if (action != "incoming" && action != "outgoing") {
      *error = fmt::format("unknown call action '{}'", action);
      return std::nullopt;
    }
    request["action"] = action;
    if (id != words->options.end()) request["id"] = id->second;
  } else if (command == "openurl") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {"--source"}, error)) return std::nullopt;
    request["url"] = words->positional[1];
    if (auto source = words->options.find("--source"); source != words->options.end()) {
      request["source"] = source->second;
    }
  } else if (command == "app") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string& state = words->positional[1];
    if (state != "background" && state != "foreground" && state != "active" && state != "resign" &&
        state != "terminate") {
      *error = fmt::format("unknown app state '{}'", state);
      return std::nullopt;
    }
    request["state"] = state;
  } else if (command == "receipt") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string& kind = words->positional[1];
    if (kind != "none" && kind != "store" && kind != "sandbox") {
      *error = fmt::format("unknown receipt '{}' (none, store or sandbox)", kind);
      return std::nullopt;
    }
    request["kind"] = kind;
  } else if (command == "phone") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string& availability = words->positional[1];
    if (availability != "available" && availability != "unavailable") {
      *error = fmt::format("phone needs available or unavailable, not '{}'", availability);
      return std::nullopt;
    }
    request["available"] = availability == "available";
  } else if (command == "system") {
    if (!arity(*words, 1, error) || !onlyOptions(*words, {"--version", "--model"}, error)) return std::nullopt;
    auto version = words->options.find("--version");
    auto model = words->options.find("--model");
    if (version == words->options.end() && model == words->options.end()) {
      *error = "system needs --version V or --model M";
      return std::nullopt;
    }
    if (version != words->options.end()) {
      if (!isSimSystemVersion(version->second)) {
        *error = fmt::format("--version needs a version such as 17.0 or 16.4.1, not '{}'", version->second);
        return std::nullopt;
      }
      request["version"] = version->second;
    }
    if (model != words->options.end()) {
      if (!isSimModel(model->second)) {
        *error = fmt::format("--model needs a model identifier such as iPhone15,2, not '{}'", model->second);
        return std::nullopt;
      }
      request["model"] = model->second;
    }
  } else if (command == "rotate") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string& orientation = words->positional[1];
    if (!simDeviceOrientation(orientation)) {
      *error = fmt::format("unknown orientation '{}' (portrait, landscape-left, landscape-right or upside-down)",
                           orientation);
      return std::nullopt;
    }
    request["orientation"] = orientation;
  } else if (command == "browser") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string& action = words->positional[1];
    if (action != "close" && action != "back" && action != "forward" && action != "swipe") {
      *error = fmt::format("unknown browser action '{}'", action);
      return std::nullopt;
    }
    request["action"] = action;
  } else if (command == "memory-warning" || command == "opened") {
    if (!arity(*words, 1, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
  } else if (command == "statusbar") {
    if (!arity(*words, 1, error) || !onlyOptions(*words, {"--height", "--hidden"}, error)) return std::nullopt;
    auto height = words->options.find("--height");
    auto hidden = words->options.find("--hidden");
    if (height == words->options.end() && hidden == words->options.end()) {
      *error = "statusbar needs --height N or --hidden true|false";
      return std::nullopt;
    }
    if (height != words->options.end()) {
      char* end = nullptr;
      const double value = std::strtod(height->second.c_str(), &end);
      if (height->second.empty() || *end != '\0' || !std::isfinite(value) || value < 0) {
        *error = fmt::format("--height needs a number of points, not '{}'", height->second);
        return std::nullopt;
      }
      request["height"] = value;
    }
    if (hidden != words->options.end()) {
      if (hidden->second != "true" && hidden->second != "false") {
        *error = fmt::format("--hidden needs true or false, not '{}'", hidden->second);
        return std::nullopt;
      }
      request["hidden"] = hidden->second == "true";
    }
  } else if (command == "push") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {"--repeat"}, error)) return std::nullopt;
    if (auto repeat = words->options.find("--repeat"); repeat != words->options.end()) {
      int times = 0;
      const std::string& text = repeat->second;
      auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), times);
      if (failure != std::errc() || end != text.data() + text.size() || times < 1 || times > 100000) {
        *error = "--repeat takes a count from 1 to 100000";
        return std::nullopt;
      }
      request["repeat"] = times;
    }
    JsonError jsonError;
    auto payload = parseJson(words->positional[1], false, &jsonError);
    if (!payload || !payload->is_object()) {
      *error = payload ? "the payload must be a JSON object"
                       : fmt::format("the payload is not JSON: {}", jsonError.description);
      return std::nullopt;
    }
    request["payload"] = std::move(*payload);
  } else if (command == "notifications") {
    if (words->positional.size() < 2) {
      *error = "notifications needs list, tap, settings or answer";
      return std::nullopt;
    }
    const std::string& action = words->positional[1];
    request["action"] = action;
    if (action == "list" || action == "settings") {
      if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    } else if (action == "tap") {
      if (!arity(*words, 3, error) || !onlyOptions(*words, {"--action"}, error)) return std::nullopt;
      request["id"] = words->positional[2];
      if (auto chosen = words->options.find("--action"); chosen != words->options.end()) {
        request["actionId"] = chosen->second;
      }
    } else if (action == "answer") {
      if (!arity(*words, 3, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
      const std::string& answer = words->positional[2];
      if (answer != "allow" && answer != "deny") {
        *error = fmt::format("answer allow or deny, not '{}'", answer);
        return std::nullopt;
      }
      request["answer"] = answer;
    } else {
      *error = fmt::format("unknown notifications action '{}'", action);
      return std::nullopt;
    }
  } else if (command == "push-registration" || command == "messaging") {
    if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    const std::string expected = command == "push-registration" ? "fail" : "rotate-token";
    if (words->positional[1] != expected) {
      *error = fmt::format("{} takes only '{}'", command, expected);
      return std::nullopt;
    }
    request["action"] = expected;
  } else if (command == "remote-config") {
    if (words->positional.size() < 2 || !onlyOptions(*words, {}, error)) {
      if (error->empty()) *error = "remote-config needs set or publish";
      return std::nullopt;
    }
    const std::string& action = words->positional[1];
    request["action"] = action;
    if (action == "set") {
      if (!arity(*words, 4, error)) return std::nullopt;
      request["key"] = words->positional[2];
      request["value"] = words->positional[3];
    } else if (action == "publish") {
      if (!arity(*words, 3, error)) return std::nullopt;
      // The file is read here, by the person's own process, and its template sent.
      auto text = readFile(words->positional[2]);
      if (!text) {
        *error = fmt::format("cannot read {}", words->positional[2]);
        return std::nullopt;
      }
      JsonError jsonError;
      auto templateJson = parseJson(*text, false, &jsonError);
      if (!templateJson || !templateJson->is_object()) {
        *error = templateJson ? "the template must be a JSON object"
                              : fmt::format("the template is not JSON: {}", jsonError.description);
        return std::nullopt;
      }
      request["template"] = std::move(*templateJson);
    } else {
      *error = fmt::format("unknown remote-config action '{}'", action);
      return std::nullopt;
    }
  } else if (command == "analytics") {
    if (!onlyOptions(*words, {}, error)) return std::nullopt;
    if (words->positional.size() > 2 || (words->positional.size() == 2 && words->positional[1] != "list")) {
      *error = "analytics takes only 'list'";
      return std::nullopt;
    }
    if (words->positional.size() == 1) request["follow"] = true;
  } else if (command == "photos") {
    if (words->positional.size() < 2) {
      *error = "photos needs add, list, allow or deny";
      return std::nullopt;
    }
    const std::string& action = words->positional[1];
    request["action"] = action;
    if (action == "add") {
      if (!arity(*words, 3, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
      // The app may run in another folder: it gets the file's absolute path.
      std::error_code ec;
      std::filesystem::path file = std::filesystem::absolute(words->positional[2], ec);
      if (ec || !std::filesystem::is_regular_file(file, ec)) {
        *error = fmt::format("no file at '{}'", words->positional[2]);
        return std::nullopt;
      }
      request["file"] = file.lexically_normal().string();
    } else if (action == "list" || action == "allow" || action == "deny") {
      if (!arity(*words, 2, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
    } else {
      *error = fmt::format("unknown photos action '{}'", action);
      return std::nullopt;
    }
  } else if (command == "sms" || command == "mail") {
    if (!arity(*words, 1, error) || !onlyOptions(*words, {}, error)) return std::nullopt;
  } else if (command == "signin") {
    if (words->positional.size() == 3 && words->positional[1] == "google-disconnect" &&
        words->positional[2] == "fail") {
      if (!onlyOptions(*words, {}, error)) return std::nullopt;
      request["action"] = "google-disconnect-fail";
      return result;
    }
    if (!arity(*words, 2, error) || !onlyOptions(*words, {"--email", "--name"}, error)) return std::nullopt;
    const std::string& action = words->positional[1];
    if (action != "approve" && action != "cancel") {
      *error = fmt::format("signin takes approve, cancel or google-disconnect fail, not '{}'", action);
      return std::nullopt;
    }
    request["action"] = action;
    if (auto email = words->options.find("--email"); email != words->options.end()) request["email"] = email->second;
    if (auto name = words->options.find("--name"); name != words->options.end()) request["name"] = name->second;
  } else if (command == "network" || command == "firestore") {
    if (!onlyOptions(*words, {}, error)) return std::nullopt;
    auto parsed = parseFirestoreSimArguments(words->positional, error);
    if (!parsed) return std::nullopt;
    request = std::move(*parsed);
  } else {
    *error = fmt::format("unknown command '{}'", command);
    return std::nullopt;
  }
  return result;
}

int runSimCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const std::string& socketDirectory) {
  if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    out << kSimUsage;
    return 0;
  }
  std::string error;
  auto parsed = parseSimArguments(args, &error);
  if (!parsed) {
    err << "lumora sim: " << error << "\n";
    return 2;
  }
  SimClient client(socketDirectory.empty() ? simSocketDirectory() : socketDirectory);
  std::string app = parsed->app;
  if (app.empty()) {
    auto apps = client.listedApps();
    if (apps.empty()) {
      err << "lumora sim: no Lumora app is running\n";
      return 1;
    }
    if (apps.size() > 1) {
      std::string names;
      for (const auto& a : apps) names += (names.empty() ? "" : ", ") + a;
      err << "lumora sim: several apps are running (" << names << "); choose one with --app BUNDLE_ID\n";
      return 1;
    }
    app = apps.front();
  }
  if (parsed->request["command"] == "analytics") return followAnalytics(client, app, parsed->request, out, err);
  SimAnswer answer = client.send(app, parsed->request);
  if (answer.status != SimAnswer::Status::Answered) {
    err << "lumora sim: " << answer.error << "\n";
    return 1;
  }
  auto ok = answer.answer.find("ok");
  if (ok == answer.answer.end() || *ok != true) {
    auto message = answer.answer.find("error");
    err << "lumora sim: "
        << (message != answer.answer.end() && message->is_string() ? message->get<std::string>()
                                                                    : std::string("the app refused the command"))
        << "\n";
    return 1;
  }
  if (parsed->request["command"] == "opened") {
    auto urls = answer.answer.find("urls");
    if (urls != answer.answer.end() && urls->is_array()) {
      for (const auto& entry : *urls) {
        if (entry.is_object() && entry.contains("url") && entry["url"].is_string()) {
          out << entry["url"].get<std::string>() << "\n";
        }
      }
    }
    return 0;
  }
  if (parsed->request["command"] == "notifications" && parsed->request["action"] == "list") {
    auto list = answer.answer.find("notifications");
    if (list != answer.answer.end() && list->is_array()) {
      for (const auto& entry : *list) {
        out << stringOr(entry, "id") << "\t" << stringOr(entry, "title") << "\t" << stringOr(entry, "body") << "\n";
      }
    }
    return 0;
  }
  if (parsed->request["command"] == "photos" && parsed->request["action"] == "add") {
    out << stringOr(answer.answer, "url") << "\n";
    return 0;
  }
  if (parsed->request["command"] == "photos" && parsed->request["action"] == "list") {
    auto list = answer.answer.find("photos");
    if (list != answer.answer.end() && list->is_array()) {
      for (const auto& entry : *list) {
        auto size = entry.find("size");
        out << stringOr(entry, "url") << "\t" << stringOr(entry, "name") << "\t" << stringOr(entry, "type") << "\t"
            << (size != entry.end() && size->is_number() ? size->dump() : std::string("0")) << "\n";
      }
    }
    return 0;
  }
  if (parsed->request["command"] == "sms" || parsed->request["command"] == "mail") {
    const bool sms = parsed->request["command"] == "sms";
    auto list = answer.answer.find("messages");
    if (list != answer.answer.end() && list->is_array()) {
      for (const auto& m : *list) {
        out << stringOr(m, "to") << "\t" << (sms ? "" : stringOr(m, "type") + "\t") << stringOr(m, "code") << "\t"
            << (sms ? stringOr(m, "text") : stringOr(m, "link")) << "\n";
      }
    }
    return 0;
  }
  if (parsed->request["command"] == "firestore") {
    for (const char* key : {"document", "documents"}) {
      if (auto found = answer.answer.find(key); found != answer.answer.end()) {
        out << toJson(*found, true).value_or("null") << "\n";
        return 0;
      }
    }
  }
  out << answer.line << "\n";
  return 0;
}

int runSimCommand(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return runSimCommand(args, std::cout, std::cerr);
}

}  // namespace lumora
