// One origin pattern of an allow list ("https://*.example.com/api/*"), compiled
// into regular expressions for its scheme, host and path, and an integer port.
// A missing part matches anything.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "webview/LMRAllowListRegex.h"

class LMRAllowListPattern {
 public:
  // The expression text that matches `pattern` literally, anchored at the end. With
  // wildcards, every "*" matches any run of characters, and a trailing "/*" also
  // matches nothing at all ("/api/*" matches "/api").
  static std::string regexFromPattern(const std::string& pattern, bool allowWildcards);

  // scheme and host: missing or "*" match anything; a host "*.example.com" matches
  // example.com and every sub-domain of it. port: missing or "*" match any port.
  // path: missing or "/*" match any path; "*" is a wildcard in it.
  LMRAllowListPattern(const std::optional<std::string>& scheme,
                      const std::optional<std::string>& host,
                      const std::optional<std::string>& port,
                      const std::optional<std::string>& path);

  // Whether every part present holds for `url`.
  bool matches(const lumora::URL& url) const;

  // False when a part could not be built (a port that is not a port number, an
  // expression that does not compile); such a pattern matches nothing, and
  // `problem` says why.
  bool isValid() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // The parts as built, for diagnostics and tests.
  const LMRAllowListRegex* scheme() const { return scheme_.get(); }
  const LMRAllowListRegex* host() const { return host_.get(); }
  std::optional<int> port() const { return port_; }
  const LMRAllowListRegex* path() const { return path_.get(); }

 private:
  std::shared_ptr<const LMRAllowListRegex> compilePart(const char* part, const std::string& pattern,
                                                       LMRAllowListRegex::Case caseMode);

  std::shared_ptr<const LMRAllowListRegex> scheme_;
  std::shared_ptr<const LMRAllowListRegex> host_;
  std::optional<int> port_;
  std::shared_ptr<const LMRAllowListRegex> path_;
  std::string problem_;
};
