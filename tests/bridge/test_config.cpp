// Reading config.xml: what LMRConfigParser takes from a document, what survives
// malformed or hostile documents, and finding and opening the file.
#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge/LMRConfigFile.h"
#include "bridge/LMRConfigParser.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "support/TempDir.h"

using lumora::Value;
using lumora::test::AppBundleBuilder;
using lumora::test::TempDir;

namespace {

// Returns the config even when parsing fails, so a caller can check what was kept from a broken
// document. Pass wellFormed to learn the result of the parse.
LMRConfigParser parseText(std::string_view xml, bool* wellFormed = nullptr) {
  LMRConfigParser config;
  bool ok = LMRXMLParser::parserWithData(xml)->parse(config);
  if (wellFormed) *wellFormed = ok;
  return config;
}

// Records every event as a line, to check order and contents.
struct RecordingDelegate : LMRXMLParserDelegate {
  // Holds one line per event: "<name key=value>" for a start tag, "</name>" for an end tag, and
  // the bare words start, error and end.
  std::vector<std::string> events;
  void parserDidStartDocument(LMRXMLParser&) override { events.push_back("start"); }
  void didStartElement(LMRXMLParser&, const std::string& name,
                       const LMRXMLAttributes& attributes) override {
    std::string line = "<" + name;
    // Attributes come in the order the container gives, which is by name and not as written: x="y"
    // b="2" is recorded as "b=2 x=y".
    for (const auto& [key, value] : attributes) line += " " + key + "=" + value;
    events.push_back(line + ">");
  }
  void didEndElement(LMRXMLParser&, const std::string& name) override {
    events.push_back("</" + name + ">");
  }
  void parseErrorOccurred(LMRXMLParser&, const LMRXMLParseError& error) override {
    events.push_back("error");
  }
  void parserDidEndDocument(LMRXMLParser&) override { events.push_back("end"); }
};

// Mixes entries that count with near misses: a repeated preference in different case, a preference
// without a value, a param outside a feature, a feature without a name, a param nested one level
// deeper, and several content elements.
const char* kConfig = R"(<?xml version="1.0" encoding="utf-8"?>
<widget id="org.example.app" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <name>Example</name>
  <content src="first.html"/>
  <preference name="DisallowOverscroll" value="true"/>
  <preference name="SplashScreenDelay" value="100"/>
  <preference name="splashscreendelay" value="300"/>
  <preference name="NoValue"/>
  <param name="ios-package" value="Orphan"/>
  <feature name="Device">
    <param name="ios-package" value="LMRDevice"/>
  </feature>
  <feature name="StatusBar">
    <param name="ios-package" value="LMRStatusBar" onload="True"/>
  </feature>
  <feature name="Upper">
    <param name="ios-package" value="UpperPlugin"/>
    <param name="onload" value="TRUE"/>
  </feature>
  <platform name="ios">
    <feature name="Firebase">
      <preference name="InsideFeature" value="yes"/>
      <wrapper><param name="ios-package" value="FirebasePlugin"/></wrapper>
      <param name="onload" value="true"/>
    </feature>
  </platform>
  <feature name="Device"><param name="onload" value="true"/></feature>
  <feature><param name="ios-package" value="Nameless"/></feature>
  <content/>
  <content src="second.html"/>
</widget>
)";

}  // namespace

TEST(ConfigParser, ReadsPreferencesFeaturesStartupListAndStartPage) {
  bool wellFormed = false;
  LMRConfigParser config = parseText(kConfig, &wellFormed);
  EXPECT_TRUE(wellFormed);

  // Keys are stored in lower case, so SplashScreenDelay and splashscreendelay share one entry and
  // the later 300 replaces 100. NoValue leaves no entry, while a preference inside a feature
  // counts like one outside.
  EXPECT_EQ(config.settings(), (Value{{"disallowoverscroll", "true"},
                                      {"splashscreendelay", "300"},
                                      {"insidefeature", "yes"}}));
  // The second Device feature has no ios-package and must not wipe out LMRDevice. Firebase is
  // found although its param sits inside a wrapper element; Orphan and Nameless have no feature
  // name to be stored under.
  EXPECT_EQ(config.pluginsDict(), (Value{{"device", "LMRDevice"},
                                         {"statusbar", "LMRStatusBar"},
                                         {"upper", "UpperPlugin"},
                                         {"firebase", "FirebasePlugin"}}));
  // Document order; "onload" value compared exactly, the attribute without case.
  EXPECT_EQ(config.startupPluginNames(),
            (std::vector<std::string>{"statusbar", "firebase", "device"}));
  // Two content elements carry a src, and the later one replaces first.html.
  EXPECT_EQ(config.startPage(), "second.html");
}

// A failed parse must still leave the preferences that were complete before the error, and an
// error with a description. Nothing is rolled back.
TEST(ConfigParser, KeepsWhatWasReadBeforeAnError) {
  struct Case {
    const char* name;
    std::string xml;
    Value settings;
  };
  const Value one = {{"a", "1"}};
  // Preference B is lost in different ways: its own tag is cut off or invalid, or it follows the
  // error, as after the stray </feature>. The NUL case is joined from pieces because a string
  // built from one literal would end at the NUL.
  const std::vector<Case> cases = {
      {"empty", "", Value::object()},
      {"not xml", "hello world", Value::object()},
      {"truncated", R"(<widget><preference name="A" value="1"/><preference name="B" val)", one},
      {"mismatched tag", R"(<widget><preference name="A" value="1"/></feature><preference name="B" value="2"/>)", one},
      {"second root", R"(<widget><preference name="A" value="1"/></widget><widget/>)", one},
      {"undefined entity", R"(<widget><preference name="A" value="1"/><preference name="B" value="&nope;"/></widget>)", one},
      {"bad utf-8", "<widget><preference name=\"A\" value=\"1\"/><preference name=\"B\" value=\"\xff\"/></widget>", one},
      {"nul byte", std::string("<widget><preference name=\"A\" value=\"1\"/>") + '\0' + "<x/></widget>", one},
      {"unknown encoding", R"(<?xml version="1.0" encoding="x-unheard-of"?><widget/>)", Value::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LMRConfigParser config;
    // The parser is kept in a variable because the error is read from it after parse has returned.
    auto parser = LMRXMLParser::parserWithData(c.xml);
    EXPECT_FALSE(parser->parse(config));
    // Must be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(parser->parserError().has_value());
    EXPECT_FALSE(parser->parserError()->description.empty());
    EXPECT_EQ(config.settings(), c.settings);
  }
}

TEST(ConfigParser, ReportsEventsInOrderAndEndsTheDocumentAfterAnError) {
  RecordingDelegate delegate;
  // The w: prefix is never declared, yet the document parses and the name arrives with its prefix,
  // so names are passed on as written. The empty element p gives both a start and an end event.
  LMRXMLParser::parserWithData(R"(<w:widget a="1"><p x="y" b="2"/></w:widget>)")->parse(delegate);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"start", "<w:widget a=1>", "<p b=2 x=y>",
                                                       "</p>", "</w:widget>", "end"}));

  RecordingDelegate broken;
  // The input ends with q and widget still open. No end tags are made up for them: after "<q>"
  // come the error and then the end of the document, so a delegate cannot count on balanced tags.
  auto parser = LMRXMLParser::parserWithData("<widget><p/><q>");
  EXPECT_FALSE(parser->parse(broken));
  EXPECT_EQ(broken.events,
            (std::vector<std::string>{"start", "<widget>", "<p>", "</p>", "<q>", "error", "end"}));
  // A parser reads its input once.
  RecordingDelegate again;
  // The second call fails without a single event, not even "start".
  EXPECT_FALSE(parser->parse(again));
  EXPECT_TRUE(again.events.empty());
}

// Documents that point at outside resources must not bring that content into the settings, and
// nested entities must not grow without bound.
TEST(ConfigParser, NeverLoadsWhatTheDocumentNamesAndStopsEntityBlowUps) {
  TempDir dir;
  // Both files really exist, so a parser that followed the references would have something to
  // leak. The DTD declares leak through a parameter entity, which takes one more step of expansion
  // to reach.
  std::string secret = dir.write("secret.txt", "TOP-SECRET");
  std::string dtd = dir.write("evil.dtd", R"(<!ENTITY % inner "<!ENTITY leak 'TOP-SECRET'>"> %inner;)");

  const std::vector<std::string> hostile = {
      // External general entity in an attribute (illegal) and in content (skipped).
      "<!DOCTYPE w [<!ENTITY x SYSTEM \"file://" + secret + "\">]>"
      "<w><preference name=\"a\" value=\"&x;\"/></w>",
      "<!DOCTYPE w [<!ENTITY x SYSTEM \"file://" + secret + "\">]>"
      "<w>&x;<preference name=\"a\" value=\"kept\"/></w>",
      // External DTD and external parameter entity.
      "<!DOCTYPE w SYSTEM \"file://" + dtd + "\"><w><preference name=\"a\" value=\"&leak;\"/></w>",
      "<!DOCTYPE w [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]>"
      "<w><preference name=\"a\" value=\"&leak;\"/></w>",
      "<!DOCTYPE w [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><w>&x;</w>",
  };
  // The parse result is left unchecked because some of these documents are ill-formed and others
  // merely skip the entity. What matters is that the marker text turns up nowhere in the dumped
  // settings, neither in keys nor in values.
  for (const std::string& xml : hostile) {
    SCOPED_TRACE(xml);
    LMRConfigParser config = parseText(xml);
    EXPECT_EQ(config.settings().dump().find("TOP-SECRET"), std::string::npos);
  }

  // Internal entities still work at a sane size...
  EXPECT_EQ(parseText(R"(<!DOCTYPE w [<!ENTITY n "Name">]><w><preference name="&n;" value="v&amp;&n;"/></w>)")
                .settings(),
            (Value{{"name", "v&Name"}}));

  // ...but exponential expansion is stopped, keeping what came before.
  ASSERT_TRUE(LMRXMLParser::entityExpansionIsLimited());
  // Builds thirteen entities, l0 to l12, each above l0 naming the one below ten times. A short
  // document thus asks for 10^12 copies of l0 if l12 is fully expanded.
  std::string laughs = "<!DOCTYPE w [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 12; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    // For i = 1 this writes "&l0;" ten times, for i = 2 "&l1;" ten times, and so on.
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><w><preference name=\"a\" value=\"1\"/><preference name=\"b\" value=\"&l12;\"/></w>";
  auto parser = LMRXMLParser::parserWithData(laughs);
  LMRConfigParser config;
  // The expansion takes place while the attributes of the second preference are read, so that
  // element is never reported, while the first one already has been.
  EXPECT_FALSE(parser->parse(config));
  EXPECT_EQ(parser->parserError()->code, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
  EXPECT_EQ(config.settings(), (Value{{"a", "1"}}));
}

TEST(ConfigParser, ReadsLargeDocumentsAcrossChunkBoundaries) {
  // Many entries and one attribute far larger than the read chunk.
  std::string xml = "<widget>";
  // Gives Key0 to Key19999, each with its own number as value, so a lost or garbled entry at a
  // chunk edge changes the count or a value.
  for (int i = 0; i < 20000; ++i)
    xml += "<preference name=\"Key" + std::to_string(i) + "\" value=\"" + std::to_string(i) + "\"/>";
  // Three MiB in one attribute: the start tag stays unfinished over many reads and has to be put
  // together before it can be reported.
  std::string big(3 * 1024 * 1024, 'x');
  xml += "<preference name=\"big\" value=\"" + big + "\"/><content src=\"end.html\"/></widget>";

  TempDir dir;
  LMRConfigParser config;
  // Goes through a file, unlike the tests above that parse text in memory, since reading in chunks
  // is the point here.
  ASSERT_TRUE(parseSettingsWithParser(dir.write("config.xml", xml), config));
  // The 20000 numbered keys plus "big".
  EXPECT_EQ(config.settings().size(), 20001u);
  EXPECT_EQ(config.settings()["key19999"], "19999");
  EXPECT_EQ(config.settings()["big"], big);
  // The content element follows the huge attribute, so finding it shows that reading went on to
  // the end.
  EXPECT_EQ(config.startPage(), "end.html");
}

TEST(ConfigFile, FindsTheFileAndLogsWhenThereIsNone) {
  TempDir dir;
  // Writing a file below folder.xml makes folder.xml a directory: the name exists but cannot be
  // used as a config file.
  std::string bundlePath = AppBundleBuilder(dir)
                               .config(R"(<widget><preference name="A" value="1"/></widget>)")
                               .file("conf/other.xml", R"(<widget><content src="o.html"/></widget>)")
                               .file("folder.xml/x", "")
                               .build();
  lumora::Bundle bundle(bundlePath);

  // Without a name the default is config.xml in the bundle. A relative name is looked up below the
  // bundle path, an absolute one is used as it is, and anything that is not an existing file gives
  // nullopt.
  EXPECT_EQ(configFilePath(bundle), bundlePath + "/config.xml");
  EXPECT_EQ(configFilePath(bundle, "conf/other.xml"), bundlePath + "/conf/other.xml");
  EXPECT_EQ(configFilePath(bundle, bundlePath + "/conf/other.xml"), bundlePath + "/conf/other.xml");
  EXPECT_EQ(configFilePath(bundle, "missing.xml"), std::nullopt);
  EXPECT_EQ(configFilePath(bundle, "/nonexistent/config.xml"), std::nullopt);
  EXPECT_EQ(configFilePath(bundle, "folder.xml"), std::nullopt);

  {
    lumora::LogCapture log;
    LMRConfigParser config;
    // The parser comes back after it has run, so the settings are filled and its error can be
    // checked at once. A non-null result says that the file was opened, not that the document was
    // well formed.
    auto parser = parseSettingsWithParser(configFilePath(bundle), config);
    ASSERT_TRUE(parser);
    EXPECT_FALSE(parser->parserError());
    EXPECT_EQ(config.settings(), (Value{{"a", "1"}}));
    EXPECT_TRUE(log.lines().empty());
  }
  // No path, a path where nothing was written, and a directory all end alike: a null parser, one
  // log line and no events, so the delegate never sees a document start.
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(), std::optional<std::string>(dir.file("nothing.xml")),
        std::optional<std::string>(bundlePath + "/folder.xml")}) {
    lumora::LogCapture log;
    RecordingDelegate delegate;
    EXPECT_EQ(parseSettingsWithParser(path, delegate), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to initialize XML parser."});
    EXPECT_TRUE(delegate.events.empty());
  }
}
