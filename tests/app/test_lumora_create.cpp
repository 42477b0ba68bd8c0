// `lumora create` and the bundle checks of `lumora run`.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "app/LumoraCommandLine.h"
#include "bridge/LMRPlugin.h"
#include "bridge/LMRViewController.h"
#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/Application.h"
#include "support/RecordingEngine.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using lumora::cli::checkAppBundle;
using lumora::cli::createApp;

namespace {

// A home with the real app template and a stand-in script side.
class CreateTest : public ::testing::Test {
 protected:
  // The home directory is made first because a recursive copy creates its target folder but not
  // that folder's parents. b.js is written before a.js, and a text file is put beside them, to
  // give the name order and the script filter something to act on.
  void SetUp() override {
    fs::create_directories(dir.file("home"));
    fs::copy(std::string(LUMORA_SOURCE_DIR) + "/templates", dir.file("home/templates"), fs::copy_options::recursive);
    dir.write("home/js/lumora.js", "// bridge\n");
    dir.write("home/js/plugins/b.js", "// b\n");
    dir.write("home/js/plugins/a.js", "// a\n");
    dir.write("home/js/plugins/notes.txt", "not a script");
    home = dir.file("home");
  }
  lumora::test::TempDir dir;
  std::string home;
};

TEST_F(CreateTest, WritesABundleThatRunAccepts) {
  // The empty identifier leaves it to createApp to derive one from the name, and the ampersand
  // tests both that derivation and the escaping.
  lumora::cli::CreateOptions options{dir.file("apps/Hello"), "", "Tom & Jerry"};
  ASSERT_EQ(createApp(options, home), std::nullopt);
  const std::string app = dir.file("apps/Hello");
  EXPECT_EQ(checkAppBundle(app), std::nullopt);

  auto info = lumora::readPropertyListFile(app + "/Info.plist");
  ASSERT_TRUE(info);
  // From "Tom & Jerry" the spaces and the ampersand are dropped, giving "TomJerry" for the
  // executable and, in lower case, the last part of the identifier. The display name keeps the
  // text as given.
  EXPECT_EQ((*info)["CFBundleIdentifier"], "org.lumora.tomjerry");
  EXPECT_EQ((*info)["CFBundleDisplayName"], "Tom & Jerry");
  EXPECT_EQ((*info)["CFBundleExecutable"], "TomJerry");

  std::string config = dir.read("apps/Hello/config.xml");
  // The raw text is searched here, so the ampersand must appear as an entity; the property list
  // above was parsed, which turns it back into a plain character.
  EXPECT_NE(config.find("<name>Tom &amp; Jerry</name>"), std::string::npos);
  EXPECT_NE(config.find(R"(<param name="ios-package" value="LMRLogger" />)"), std::string::npos);

  // The bridge module first, then the wrappers in name order; other files stay out.
  std::string page = dir.read("apps/Hello/www/index.html");
  auto module = page.find(R"(<script src="lumora.js"></script>)");
  auto a = page.find(R"(<script src="plugins/a.js"></script>)");
  auto b = page.find(R"(<script src="plugins/b.js"></script>)");
  ASSERT_NE(module, std::string::npos);
  EXPECT_LT(module, a);
  EXPECT_LT(a, b);
  EXPECT_NE(page.find("<title>Tom &amp; Jerry</title>"), std::string::npos);
  EXPECT_EQ(dir.read("apps/Hello/www/lumora.js"), "// bridge\n");
  EXPECT_TRUE(fs::exists(app + "/www/plugins/a.js"));
  EXPECT_FALSE(fs::exists(app + "/www/plugins/notes.txt"));
}

TEST_F(CreateTest, TheCreatedAppStartsWithItsConfiguration) {
  ASSERT_EQ(createApp({dir.file("App"), "org.example.app", ""}, home), std::nullopt);
  // The model side of `lumora run`, with a recording engine standing in for the web view.
  auto previous = LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine");
  // Replaces the factory under the name LMRWebViewEngine in the shared registry, so the created
  // app's configuration can stay as it was written. The cast gives the lambda the protocol pointer
  // as its return type.
  LMRWebViewEngineRegistry::shared().add("LMRWebViewEngine", [](const lumora::ui::Rect& frame) {
    auto engine = std::make_shared<lumora::test::RecordingEngine>();
    engine->view = std::make_shared<lumora::ui::View>(frame);
    return std::static_pointer_cast<LMRWebViewEngineProtocol>(engine);
  });
  lumora::AppSession session;
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(dir.file("App")));
  auto& app = session.freshApplication();
  auto delegate = std::make_shared<AppDelegate>();
  app.launch(delegate);
  auto controller = delegate->viewController();
  auto engine = std::dynamic_pointer_cast<lumora::test::RecordingEngine>(controller->webViewEngine());

  // The registry is shared by the whole process, so the earlier state is restored before the
  // assertions, which could leave the test early. If nothing was registered under the name, the
  // entry is removed rather than replaced by an empty one.
  if (previous) {
    LMRWebViewEngineRegistry::shared().add("LMRWebViewEngine", previous->initWithFrame,
                                           previous->initWithFrameConfiguration);
  } else {
    LMRWebViewEngineRegistry::shared().remove("LMRWebViewEngine");
  }
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->loadedRequests.size(), 1u);
  // The expected path is made canonical because the temporary directory may be reached through a
  // symbolic link, which would make two spellings of the same file differ.
  EXPECT_EQ(engine->loadedRequests[0].url.filePath(), fs::canonical(dir.file("App/www/index.html")).string());
  EXPECT_TRUE(controller->getCommandInstance("Console"));
  // Compares the whole mask: 2 | 8 | 16 is 26, so an extra bit such as 4 fails just as a missing
  // one does.
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 2u | 8u | 16u);
  session.end();
  lumora::dispatch::pumpPending();
}

// createApp returns an error text, or nullopt on success, so EXPECT_TRUE on its result means that
// it refused.
TEST_F(CreateTest, RefusesANonEmptyDirectoryAndBadInput) {
  dir.write("busy/file.txt", "mine");
  auto error = createApp({dir.file("busy"), "", ""}, home);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("is not empty"), std::string::npos);
  // A refusal must leave the directory as it was: the old file unchanged and no part of the
  // template added.
  EXPECT_EQ(dir.read("busy/file.txt"), "mine");
  EXPECT_FALSE(fs::exists(dir.file("busy/config.xml")));

  dir.write("plainfile", "x");
  // The target exists but is a file, so no app can be put into it.
  EXPECT_TRUE(createApp({dir.file("plainfile"), "", ""}, home));
  EXPECT_TRUE(createApp({dir.file("bad-id"), "org..example", ""}, home));
  // The identifier has to be checked before anything is created, or a refused call would leave a
  // folder behind.
  EXPECT_FALSE(fs::exists(dir.file("bad-id")));
  EXPECT_TRUE(createApp({dir.file("no-home"), "", ""}, dir.file("nowhere")));

  // An empty existing directory is fine.
  fs::create_directory(dir.file("empty"));
  EXPECT_EQ(createApp({dir.file("empty"), "", ""}, home), std::nullopt);
}

TEST(BundleIdentifier, Validity) {
  // One part is enough, and digits, capitals and hyphens are allowed.
  for (const char* good : {"org.example.app", "a", "com.example-co.App2"}) {
    EXPECT_TRUE(lumora::cli::isValidBundleIdentifier(good)) << good;
  }
  // An empty part is refused at the start, at the end and in the middle, and so are slashes and
  // spaces.
  for (const char* bad : {"", ".org", "org.", "org..x", "org/x", "../x", "a b"}) {
    EXPECT_FALSE(lumora::cli::isValidBundleIdentifier(bad)) << bad;
  }
}

// Each folder made here has a single flaw, with its other required file in place, so the message
// can only come from that flaw.
TEST(CheckAppBundle, NamesWhatIsWrong) {
  lumora::test::TempDir dir;
  dir.write("NoInfo/config.xml", "<app/>");
  dir.write("BadInfo/Info.plist", "not a plist");
  dir.write("BadInfo/config.xml", "<app/>");
  // A well-formed dictionary that only lacks the identifier, unlike BadInfo, whose file does not
  // parse at all.
  dir.write("NoId/Info.plist", lumora::propertyListXml(lumora::Value{{"CFBundleName", "x"}}).value());
  dir.write("NoId/config.xml", "<app/>");
  dir.write("NoConfig/Info.plist", lumora::propertyListXml(lumora::Value{{"CFBundleIdentifier", "a.b"}}).value());
  dir.write("plain", "x");
  struct Case {
    std::string path;
    std::string message;
  };
  // The messages are compared whole, including the path: a bad property list is named by its own
  // file, a missing one by the bundle folder.
  for (const Case& c : {Case{dir.file("Missing"), "no app bundle at '" + dir.file("Missing") + "'"},
                        Case{dir.file("plain"), "'" + dir.file("plain") + "' is not an app bundle folder"},
                        Case{dir.file("NoInfo"), "the app bundle '" + dir.file("NoInfo") + "' has no Info.plist"},
                        Case{dir.file("BadInfo"), "'" + dir.file("BadInfo/Info.plist") +
                                                      "' is not a property list dictionary"},
                        Case{dir.file("NoId"), "'" + dir.file("NoId/Info.plist") + "' has no CFBundleIdentifier"},
                        Case{dir.file("NoConfig"), "the app bundle '" + dir.file("NoConfig") + "' has no config.xml"}}) {
    EXPECT_EQ(checkAppBundle(c.path), c.message);
  }
}

}  // namespace
