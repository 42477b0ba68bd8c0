#include "webview/LMRAllowList.h"

#include "platform/foundation/Log.h"

namespace {

// Groups: 2 scheme, 3 host, 7 port, 8 path.
constexpr const char* kEntryExpression =
    "^((\\*|[A-Za-z-]+):/?/?)?(((\\*\\.)?[^*/:]+)|\\*)?(:(\\d+))?(/.*)?";

const LMRAllowListRegex& entryExpression() {
  static const auto regex =
      LMRAllowListRegex::compile(kEntryExpression, LMRAllowListRegex::Case::Sensitive);
  return *regex;
}

bool isAlwaysPermitted(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void logIgnored(const std::string& entry, const std::string& reason) {
  lumora::logf("ERROR allowList entry ignored: entry='{}' ({})", entry, reason);
}

}  // namespace

LMRAllowList::LMRAllowList(const std::vector<std::string>& entries)
    : allowList_(std::vector<LMRAllowListPattern>{}), permittedSchemes_(std::set<std::string>{}) {
  for (const auto& entry : entries) addAllowListEntry(entry);
}

void LMRAllowList::addAllowListEntry(const std::string& entry) {
  if (!allowList_) return;
  if (entry == "*") {
    lumora::logLine("Unlimited access to network resources");
    allowList_.reset();
    permittedSchemes_.reset();
    return;
  }
  // An empty entry would read as "every http and https URL"; nobody means that by
  // leaving the text out.
  if (entry.empty()) {
    logIgnored(entry, "empty entry");
    return;
  }
  auto match = entryExpression().capture(entry);
  if (!match) {
    logIgnored(entry, "unreadable entry");
    return;
  }
  auto& groups = match->groups;
  std::optional<std::string> scheme = groups[2], host = groups[3], port = groups[7], path = groups[8];
  if (match->length < entry.size()) {
    // The expression stops early at text it cannot place. A port written "*" is
    // the one such form with a meaning (any port), and may be followed by a path;
    // anything else ("*example.com", "exa*mple.com") is not read as whatever
    // prefix happened to fit, which could be far wider than what was written.
    std::string rest = entry.substr(match->length);
    if (!port && rest.starts_with(":*") && (rest.size() == 2 || rest[2] == '/')) {
      if (rest.size() > 2) path = rest.substr(2);
    } else {
      logIgnored(entry, "cannot read '" + rest + "'");
      return;
    }
  }
  if (!host && scheme && (*scheme == "file" || *scheme == "content")) host = "*";

  std::vector<LMRAllowListPattern> patterns;
  if (!scheme) {
    patterns.emplace_back(std::string("http"), host, port, path);
    patterns.emplace_back(std::string("https"), host, port, path);
  } else {
    patterns.emplace_back(scheme, host, port, path);
  }
  for (const auto& pattern : patterns) {
    if (!pattern.isValid()) {
      logIgnored(entry, pattern.problem());
      return;
    }
  }
  for (auto& pattern : patterns) allowList_->push_back(std::move(pattern));

  if (permittedSchemes_ && scheme) {
    if (*scheme == "*") {
      permittedSchemes_.reset();
    } else {
      permittedSchemes_->insert(*scheme);
    }
  }
}

bool LMRAllowList::schemeIsAllowed(const std::string& scheme) const {
  if (isAlwaysPermitted(scheme)) return true;
  if (!permittedSchemes_) return true;
  return permittedSchemes_->count(scheme) > 0;
}

bool LMRAllowList::URLIsAllowed(const lumora::URL& url, bool logFailure) const {
  if (!allowList_) return true;
  std::string scheme = asciiLower(url.scheme());
  if (schemeIsAllowed(scheme)) {
    if (isAlwaysPermitted(scheme) && schemeIsAllowed("lmr-default-scheme")) {
      // The same URL under a scheme no entry names: only an entry whose scheme is
      // "*" can allow it, whatever its port.
      std::string host = url.host().value_or("");
      if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6 literal
      auto plain = lumora::URL::parse("lmr-default-scheme://" + host +
                                      lumora::percentEncode(url.path(), lumora::URLCharacterSet::Path));
      if (plain && URLIsAllowed(*plain, false)) return true;
    }
    for (const auto& pattern : *allowList_) {
      if (pattern.matches(url)) return true;
    }
  }
  if (logFailure) lumora::logLine(errorStringForURL(url));
  return false;
}

std::string LMRAllowList::errorStringForURL(const lumora::URL& url) const {
  std::string text = rejectionFormat_;
  auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, url.absoluteString());
  return text;
}
