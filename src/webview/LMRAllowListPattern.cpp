/*
 * Builds one allow-list pattern from the text parts of an entry and tests URLs against it. The
 * constructor leaves a member unset when its part is missing or a bare wildcard, so an unset
 * member means no restriction. The first part that fails to build records its reason in problem_,
 * and matches checks that before it looks at the parts. Scheme and host ignore case, while the
 * path keeps it.
 */
#include "webview/LMRAllowListPattern.h"

#include <charconv>

namespace {

bool isMetaCharacter(char c) {
  switch (c) {
    case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
    case '(': case ')': case '[': case ']': case '{': case '}': case '/':
      return true;
    default:
      return false;
  }
}

// Every character of `text` matching itself; with wildcards, "*" matching any run.
std::string escape(std::string_view text, bool allowWildcards) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (allowWildcards && c == '*') {
      out += ".*";
    } else {
      if (isMetaCharacter(c)) out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::optional<int> parsePort(const std::string& text) {
  // Five characters are enough for 65535, so "00080" still reads as 80 while "000080" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character that is no digit, so the end check is what
  // refuses "80x".
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string LMRAllowListPattern::regexFromPattern(const std::string& pattern, bool allowWildcards) {
  // An escaped pattern ends in "\/.*" exactly when the text ends in "/*".
  if (allowWildcards && pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, "/*") == 0) {
    return escape(std::string_view(pattern).substr(0, pattern.size() - 2), true) + "(\\/.*)?$";
  }
  return escape(pattern, allowWildcards) + "$";
}

LMRAllowListPattern::LMRAllowListPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
  using Case = LMRAllowListRegex::Case;
  if (scheme && *scheme != "*") {
    scheme_ = compilePart("scheme", regexFromPattern(*scheme, false), Case::Insensitive);
  }
  if (host && *host != "*") {
    if (host->starts_with("*.")) {
      // "*.example.com" becomes "([a-z0-9.-]*\.)?example\.com$". The dot belongs to the optional
      // group, so "a.b.example.com" matches and "badexample.com" does not.
      host_ = compilePart("host", "([a-z0-9.-]*\\.)?" + regexFromPattern(host->substr(2), false),
                          Case::Insensitive);
    } else {
      host_ = compilePart("host", regexFromPattern(*host, false), Case::Insensitive);
    }
  }
  if (port && *port != "*") {
    // A failed parse leaves port_ empty, which alone would mean any port; setting problem_ is what
    // keeps such a pattern from matching.
    port_ = parsePort(*port);
    if (!port_ && problem_.empty()) problem_ = "port '" + *port + "' is not a port number";
  }
  if (path && *path != "/*") {
    path_ = compilePart("path", regexFromPattern(*path, true), Case::Sensitive);
  }
}

std::shared_ptr<const LMRAllowListRegex> LMRAllowListPattern::compilePart(
    const char* part, const std::string& pattern, LMRAllowListRegex::Case caseMode) {
  std::string error;
  auto regex = LMRAllowListRegex::compile(pattern, caseMode, &error);
  if (!regex && problem_.empty()) problem_ = std::string(part) + " does not compile: " + error;
  return regex;
}

bool LMRAllowListPattern::matches(const lumora::URL& url) const {
  // A part that failed to build must not widen the pattern: nothing matches.
  if (!isValid()) return false;
  if (scheme_ && !scheme_->matches(url.scheme())) return false;
  if (host_) {
    auto host = url.host();
    if (!host || !host_->matches(*host)) return false;
  }
  // Both sides are optional, so a URL that reports no port does not equal a required one.
  if (port_ && url.port() != port_) return false;
  if (path_ && !path_->matches(url.path())) return false;
  return true;
}
