#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "webview/LMRAllowList.h"
#include "webview/LMRAllowListPattern.h"

using lumora::LogCapture;
using lumora::URL;

namespace {

URL url(const std::string& text) {
  auto u = URL::parse(text);
  EXPECT_TRUE(u) << text;
  return u.value_or(URL::parse("about:blank").value());
}

struct Case {
  std::vector<std::string> entries;
  std::vector<std::string> allowed;
  std::vector<std::string> refused;
};

}  // namespace

TEST(AllowList, EntriesAllowWhatTheySay) {
  const Case cases[] = {
      // A bare host: http and https of exactly that host, any port and path.
      {{"example.com"},
       {"http://example.com", "https://example.com:8443/a/b?q", "HTTP://EXAMPLE.COM/"},
       {"http://sub.example.com/", "ftp://example.com/", "http://example.org/",
        "http://example.com.evil.org/", "ws://example.com/"}},
      // "*." : the domain itself and sub-domains at any depth, not look-alike names.
      {{"*.example.com"},
       {"http://example.com/", "https://a.example.com/", "https://a.b.c.example.com/x"},
       {"http://notexample.com/", "http://example.com.org/"}},
      // A path ending in "/*" also matches the path without that ending; paths are
      // case-sensitive, scheme and host are not.
      {{"https://example.com/api/*"},
       {"https://example.com/api", "https://example.com/api/", "https://example.com/api/list",
        "HTTPS://Example.COM/api/a/b"},
       {"https://example.com/apix", "https://example.com/API/list", "http://example.com/api",
        "https://example.com/", "https://other.com/api"}},
      // Wildcards inside a path.
      {{"https://example.com/*/edit"},
       {"https://example.com/doc/edit", "https://example.com/a/b/edit"},
       {"https://example.com/doc/edit/x", "https://example.com/doc/view"}},
      // A port: only URLs that carry exactly that port.
      {{"example.com:8080"},
       {"http://example.com:8080/", "https://example.com:8080/x"},
       {"http://example.com/", "http://example.com:8081/", "http://example.com:80/"}},
      // Any host on one port.
      {{"http://*:8080/*"}, {"http://a.org:8080/x", "http://b:8080"}, {"http://a.org/x"}},
      // A port written "*" means any port, with or without a path after it.
      {{"http://localhost:*"}, {"http://localhost/", "http://localhost:3000/a"}, {"http://other/"}},
      {{"http://localhost:*/app/*"},
       {"http://localhost:3000/app/x", "http://localhost/app"},
       {"http://localhost:3000/other"}},
      // Scheme-only entries.
      {{"tel:*", "mailto:*"}, {"tel:+123", "mailto:a@b.c"}, {"sms:123", "geo:1,2"}},
      {{"file:///*"}, {"file:///a/b.html", "file:///"}, {"http://a/"}},
      {{"file://"}, {"file:///a/b.html"}, {"content://a/"}},
      {{"http://"}, {"http://any.host/any"}, {"https://any.host/"}},
      // Schemes are named as written: "Tel" does not permit "tel".
      {{"Tel:*"}, {}, {"tel:+123"}},
      // Every scheme and host.
      {{"*://*/*"}, {"foo://host/x", "http://a:1/", "lmr://x"}, {}},
      {{"*"}, {"tel:1", "foo:bar", "http://x"}, {}},
      // An empty host in a URL with a scheme stands for any host.
      {{"https:///api/*"}, {"https://a.com/api/x", "https://b.org/api"}, {"https://a.com/x"}},
      // Regular-expression characters match themselves.
      {{"http://a.c/x+y/(z)/[q"},
       {"http://a.c/x+y/(z)/[q"},
       {"http://abc/x+y/(z)/[q", "http://a.c/xxy/z/q", "http://a.c/x+y/(z)/[qq"}},
      {{"https://example.com/a$|.*"}, {"https://example.com/a$|.x"}, {"https://example.com/a"}},
      // No entries: nothing.
      {{}, {}, {"http://a/", "file:///a"}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    LMRAllowList list(c.entries);
    std::string name = c.entries.empty() ? "(none)" : c.entries.front();
    for (const auto& u : c.allowed) EXPECT_TRUE(list.URLIsAllowed(url(u), false)) << name << " " << u;
    for (const auto& u : c.refused) EXPECT_FALSE(list.URLIsAllowed(url(u), false)) << name << " " << u;
  }
}

TEST(AllowList, UnreadableEntriesAreSkippedWithALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "ERROR allowList entry ignored: entry='' (empty entry)"},
      // Read as a prefix, these would allow every host or a different one.
      {"*example.com", "ERROR allowList entry ignored: entry='*example.com' (cannot read 'example.com')"},
      {"https://*example.com/*",
       "ERROR allowList entry ignored: entry='https://*example.com/*' (cannot read 'example.com/*')"},
      {"http://exa*mple.com", "ERROR allowList entry ignored: entry='http://exa*mple.com' (cannot read '*mple.com')"},
      {"*.", "ERROR allowList entry ignored: entry='*.' (cannot read '.')"},
      {"example.com:8080x/a", "ERROR allowList entry ignored: entry='example.com:8080x/a' (cannot read 'x/a')"},
      {"example.com/a\nb", "ERROR allowList entry ignored: entry='example.com/a\nb' (cannot read '\nb')"},
      {"example.com:99999999999999999999",
       "ERROR allowList entry ignored: entry='example.com:99999999999999999999' (port "
       "'99999999999999999999' is not a port number)"},
      {"example.com:65536", "ERROR allowList entry ignored: entry='example.com:65536' (port '65536' is not a port number)"},
  };
  for (const auto& [entry, line] : cases) {
    LogCapture log;
    LMRAllowList list({entry});
    EXPECT_EQ(log.lines(), std::vector<std::string>{line}) << entry;
    EXPECT_TRUE(list.allowList()->empty()) << entry;
    EXPECT_TRUE(list.permittedSchemes()->empty()) << entry;
    for (const char* u : {"http://example.com/", "https://evil.org/", "http://exa/", "http://example.com:8080/a"}) {
      EXPECT_FALSE(list.URLIsAllowed(url(u), false)) << entry << " " << u;
    }
  }
  // A skipped entry leaves the others working.
  LogCapture log;
  LMRAllowList list({"*bad", "good.org", "foo-bar:*"});
  EXPECT_TRUE(list.URLIsAllowed(url("https://good.org/x"), false));
  EXPECT_TRUE(list.URLIsAllowed(url("foo-bar:x"), false));
  EXPECT_EQ(*list.permittedSchemes(), std::set<std::string>{"foo-bar"});
}

TEST(AllowList, OddButReadableEntriesMatchLiterallyAndNeverCrash) {
  // Each reads whole; its text matches only itself.
  LogCapture log;
  LMRAllowList list({"ex[am(ple.c{om", "bücher.de", "a\\b.org", "http://x/\\*", "h\xff\xfe.org"});
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
  EXPECT_EQ(list.allowList()->size(), 9u);
  EXPECT_TRUE(list.URLIsAllowed(url("http://x/%5Cabc"), false));  // "\" then anything
  EXPECT_FALSE(list.URLIsAllowed(url("http://x/abc"), false));
  EXPECT_FALSE(list.URLIsAllowed(url("http://example.com/"), false));
  EXPECT_FALSE(list.URLIsAllowed(url("http://xn--bcher-kva.de/"), false));
}

TEST(AllowList, UnlimitedAccess) {
  LogCapture log;
  LMRAllowList list({"example.com", "*", "tel:*", "*"});
  EXPECT_EQ(log.count("Unlimited access to network resources"), 1u);
  EXPECT_FALSE(list.allowList());
  EXPECT_FALSE(list.permittedSchemes());
  EXPECT_TRUE(list.URLIsAllowed(url("whatever:thing")));
  EXPECT_TRUE(list.schemeIsAllowed("anything"));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(AllowList, SchemesAndRejection) {
  LogCapture log;
  LMRAllowList list({"example.com", "tel:*", "Geo:*", "https://x.org/*"});
  EXPECT_EQ(*list.permittedSchemes(), (std::set<std::string>{"tel", "Geo", "https"}));
  for (const char* s : {"http", "https", "ftp", "ftps", "tel", "Geo"}) EXPECT_TRUE(list.schemeIsAllowed(s)) << s;
  for (const char* s : {"geo", "TEL", "sms", ""}) EXPECT_FALSE(list.schemeIsAllowed(s)) << s;

  // A scheme no entry names is refused before any pattern; logged only when asked.
  EXPECT_FALSE(list.URLIsAllowed(url("sms:123"), false));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(list.URLIsAllowed(url("sms:123")));
  EXPECT_FALSE(list.URLIsAllowed(url("http://other.org/a%20b")));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR allowList rejection: url='sms:123'",
                                                   "ERROR allowList rejection: url='http://other.org/a%20b'"}));
  log.clear();
  EXPECT_TRUE(list.URLIsAllowed(url("tel:1")));
  EXPECT_TRUE(log.lines().empty());

  list.setAllowListRejectionFormatString("refused %@ (see config.xml)");
  EXPECT_EQ(list.errorStringForURL(url("sms:1")), "refused sms:1 (see config.xml)");

  // An entry whose scheme is "*" permits every scheme from then on.
  list.addAllowListEntry("*://only.here/*");
  EXPECT_FALSE(list.permittedSchemes());
  EXPECT_TRUE(list.URLIsAllowed(url("sms://only.here/x"), false));
  EXPECT_FALSE(list.URLIsAllowed(url("sms:123"), false));
}

TEST(AllowListPattern, RegexFromPattern) {
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"example.com", false, "example\\.com$"},
      {"*", false, "\\*$"},
      {"*", true, ".*$"},
      {"/api/*", true, "\\/api(\\/.*)?$"},
      {"/api/*", false, "\\/api\\/\\*$"},
      {"/*/x*", true, "\\/.*\\/x.*$"},
      {"/*", true, "(\\/.*)?$"},
      {"a\\*b", true, "a\\\\.*b$"},
      {"^$.|?+()[]{}", false, "\\^\\$\\.\\|\\?\\+\\(\\)\\[\\]\\{\\}$"},
      {"", true, "$"},
  };
  for (const auto& [text, wildcards, expected] : cases) {
    EXPECT_EQ(LMRAllowListPattern::regexFromPattern(text, wildcards), expected) << text;
  }
}

TEST(AllowListPattern, PartsAndInvalidParts) {
  LMRAllowListPattern any(std::nullopt, "*", "*", "/*");
  EXPECT_TRUE(any.isValid());
  EXPECT_FALSE(any.scheme() || any.host() || any.port() || any.path());
  EXPECT_TRUE(any.matches(url("weird:thing")));

  // A host part needs a URL with a host.
  LMRAllowListPattern host(std::nullopt, "*.a.org", std::nullopt, std::nullopt);
  EXPECT_EQ(host.host()->pattern(), "([a-z0-9.-]*\\.)?a\\.org$");
  EXPECT_FALSE(host.matches(url("file:///a.org")));

  // A port that is not a port number must not leave the pattern matching everything.
  for (const char* port : {"abc", "-1", "70000", "", "8080 "}) {
    LMRAllowListPattern p(std::nullopt, std::nullopt, std::string(port), std::nullopt);
    EXPECT_FALSE(p.isValid()) << port;
    EXPECT_FALSE(p.matches(url("http://a:8080/"))) << port;
    EXPECT_FALSE(p.matches(url("http://a/"))) << port;
  }
}

TEST(AllowListPattern, MatchingStaysBoundedOnHostilePatterns) {
  // Nested wildcards against a long path would backtrack for ever; the match is
  // abandoned, logged and counts as no match.
  LogCapture log;
  LMRAllowList hostile({"https://h/*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"});
  std::string path = "b" + std::string(30000, 'a');
  EXPECT_FALSE(hostile.URLIsAllowed(url("https://h/" + path), false));
  EXPECT_TRUE(log.containsSubstring("ERROR allowList match abandoned (match limit exceeded)"))
      << (log.lines().empty() ? "" : log.lines().front());
  EXPECT_TRUE(hostile.URLIsAllowed(url("https://h/aaaaaaaaaaaaaaaaab"), false));

  // A long but ordinary URL still matches.
  LMRAllowList plain({"https://h/files/*"});
  std::string big(1 << 20, 'x');
  EXPECT_TRUE(plain.URLIsAllowed(url("https://h/files/" + big + "/" + big), false));
  EXPECT_FALSE(plain.URLIsAllowed(url("https://h/file/" + big), false));
}
