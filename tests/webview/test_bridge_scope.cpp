// The origins an app names for the bridge, and the refusal line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "webview/LMRBridgeScope.h"

namespace {

using lumora::Value;

// An origin is the scheme and host in lower case, plus the port when it is not the scheme's
// default: https drops 443 and http drops 80, but 8443 stays. Paths are cut off. Entries without a
// scheme or without one definite host give nullopt.
TEST(BridgeScope, EntriesBecomeOriginsAsBrowsersWriteThem) {
  struct Case {
    const char* entry;
    std::optional<std::string> origin;
  };
  const std::vector<Case> cases = {
      {"https://Maps.Example.com", "https://maps.example.com"},
      {"https://maps.example.com/embed/*", "https://maps.example.com"},
      {"http://127.0.0.1:8765/*", "http://127.0.0.1:8765"},
      {"https://a.example:443/", "https://a.example"},
      {"http://a.example:80", "http://a.example"},
      {"https://a.example:8443", "https://a.example:8443"},
      {"tarva://LocalHost", "tarva://localhost"},
      {"*", std::nullopt},
      {"null", std::nullopt},
      {"https://*.example.com", std::nullopt},
      {"file:///etc/", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"maps.example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LMRBridgeScope::originOf(c.entry), c.origin) << c.entry;
}

TEST(BridgeScope, ThePreferenceListsOriginsAndLogsWhatItLeavesOut) {
  lumora::LogCapture log;
  // Commas, spaces and a tab all separate entries, and the spaces at both ends must not produce
  // empty ones. The key is in lower case here, while the log line spells the preference in mixed
  // case.
  Value settings{{"bridgeallowedorigins", " https://a.example,http://b.example:81  *\thttps://c.example/x "}};
  EXPECT_EQ(LMRBridgeScope::allowedOriginsFromSettings(settings),
            (std::vector<std::string>{"https://a.example", "http://b.example:81", "https://c.example"}));
  // The refused "*" costs one log line and leaves the other entries in their order.
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Preference \"BridgeAllowedOrigins\": \"*\" names no origin (scheme://host[:port]) and is "
                             "left out"});
  EXPECT_TRUE(LMRBridgeScope::allowedOriginsFromSettings(Value::object()).empty());
  // The app's own origin is compared without case, as WebKit keeps a custom scheme's host as written.
  EXPECT_EQ(LMRBridgeScope::forScheme("tarva", "LocalHost", Value::object()).appOrigin,
            std::optional<std::string>("tarva://localhost"));
  // File pages get no app origin, in line with the file entry above that yields none.
  EXPECT_FALSE(LMRBridgeScope::forFilePages(Value::object()).appOrigin);
}

TEST(BridgeScope, RefusalLinesNameTheOriginAndWhatWouldAllowIt) {
  // The values are the kind of sender, its origin and the origin of a frame above it. With the
  // last one empty the sender's own origin is the reason, and the line shows the preference that
  // would allow it.
  EXPECT_EQ(LMRBridgeScope::refusalLogLine(Value::array({"frame", "https://ads.example", ""})),
            "Bridge: refused a command from a frame of https://ads.example: not the app's own origin; no plugin ran "
            "(<preference name=\"BridgeAllowedOrigins\" value=\"https://ads.example\" /> would let it use the bridge)");
  // Here the frame above is the reason, so both origins appear and the blame falls on the outer
  // one.
  EXPECT_EQ(LMRBridgeScope::refusalLogLine(Value::array({"frame", "https://maps.example", "https://ads.example"})),
            "Bridge: refused a command from a frame of https://maps.example: a frame of https://ads.example above it "
            "is not the app's own and not named in the preference \"BridgeAllowedOrigins\"; no plugin ran");
  // A body of another shape still gives one readable line, cut to size.
  std::string line = LMRBridgeScope::refusalLogLine(Value::array({"page", std::string(5000, 'x')}));
  // The origin alone has 5000 characters, so staying under 2400 proves that it was cut, and the
  // next check that the start survived.
  EXPECT_LT(line.size(), 2400u);
  EXPECT_EQ(line.rfind("Bridge: refused a command from the page of xxx", 0), 0u);
}

}  // namespace
