// An allow list: the origin patterns of config.xml's "allow-navigation" or
// "allow-intent" entries, and the schemes they name.
//
// Entry syntax: "*" (everything), or [scheme ":" ["//"]] [host] [":" port] [path],
// where scheme is "*" or letters and hyphens, host is "*", "*.domain" or a name,
// and path may hold "*" wildcards. Without a scheme an entry stands for http and
// https. An entry that cannot be read whole (for example "*example.com", where
// only the "*" would be understood) is skipped with a log line rather than read
// as something wider than what was written.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "webview/LMRAllowListPattern.h"

class LMRAllowList {
 public:
  // Starts with no patterns and no schemes, then adds each entry in order.
  explicit LMRAllowList(const std::vector<std::string>& entries);

  void addAllowListEntry(const std::string& entry);

  // http, https, ftp and ftps always; otherwise a scheme named by an entry, exactly
  // as written, or any scheme once an entry allowed every scheme.
  bool schemeIsAllowed(const std::string& scheme) const;

  bool URLIsAllowed(const lumora::URL& url) const { return URLIsAllowed(url, true); }
  bool URLIsAllowed(const lumora::URL& url, bool logFailure) const;

  // The rejection text with the URL in place of its placeholder "%@".
  std::string errorStringForURL(const lumora::URL& url) const;

  // The patterns in order; absent once the entry "*" allowed every URL.
  const std::optional<std::vector<LMRAllowListPattern>>& allowList() const { return allowList_; }
  // The schemes named by the entries; absent once every scheme is permitted.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }

  const std::string& allowListRejectionFormatString() const { return rejectionFormat_; }
  void setAllowListRejectionFormatString(const std::string& format) { rejectionFormat_ = format; }

 private:
  std::optional<std::vector<LMRAllowListPattern>> allowList_;
  std::optional<std::set<std::string>> permittedSchemes_;
  std::string rejectionFormat_ = "ERROR allowList rejection: url='%@'";
};
