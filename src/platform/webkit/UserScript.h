// A script the user content controller injects into every page.
#pragma once

#include <string>

namespace lumora::webkit {

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
  std::string source;
  UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
  bool forMainFrameOnly = true;
};

}  // namespace lumora::webkit
