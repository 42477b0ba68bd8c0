// A script the user content controller injects into every page.
#pragma once

#include <string>

namespace lumora::webkit {

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
  // The script world it runs in: empty for the page's own; a named world keeps its
  // own globals, which the page's scripts cannot see or change.
  std::string worldName;
};

}  // namespace lumora::webkit
