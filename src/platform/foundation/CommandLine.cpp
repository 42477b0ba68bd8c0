#include "platform/foundation/CommandLine.h"

#include <cstdlib>

namespace lumora {

CommandLineParse parseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
  CommandLineParse result;
  app.allow_extras();
  // CLI11 reads its vector from the back.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.help = true;
    return result;
  } catch (const CLI::ArgumentMismatch& e) {
    // "--name: 1 required TEXT missing" and the like: name the option.
    std::string text = e.what();
    std::string name = text.substr(0, text.find(':'));
    result.error = name + " needs a value";
    return result;
  } catch (const CLI::ParseError& e) {
    result.error = e.what();
    return result;
  }
  result.extras = app.remaining();
  return result;
}

bool looksLikeOption(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  char* end = nullptr;
  std::strtod(word.c_str(), &end);
  return *end != '\0';
}

}  // namespace lumora
