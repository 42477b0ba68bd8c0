/*
 * Drives the shared Application through launch, state changes, URL opening and status bar changes,
 * then checks the screen profiles. The fixture and its delegate write into one journal, so a
 * single vector shows how delegate calls and notifications interleave. The Application is one
 * object for the whole process, which is why the fixture resets it before and after each test.
 * Answers to openURL arrive on the dispatch loop, so those tests pump it before they read the
 * result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Window.h"

using namespace lumora;
using namespace lumora::ui;

namespace {

using Journal = std::vector<std::string>;

// Journals each callback it overrides. The journal pointer has no initial value here and must be
// set before the first callback, which the fixture does in SetUp.
struct RecordingDelegate : ApplicationDelegate {
  Journal* journal;
  // Empty until didFinishLaunchingWithOptions creates the window. This reference is also what
  // window() hands out.
  std::shared_ptr<Window> mainWindow;
  std::shared_ptr<Window> window() const override { return mainWindow; }
  bool willFinishLaunchingWithOptions(Application&, const Value&) override {
    journal->push_back("willFinishLaunching");
    return true;
  }
  bool didFinishLaunchingWithOptions(Application&, const Value& options) override {
    // The options are written as compact JSON, so Value{{"k", 1}} gives the entry
    // didFinishLaunching {"k":1}.
    journal->push_back("didFinishLaunching " + options.dump());
    mainWindow = std::make_shared<Window>();
    mainWindow->setRootViewController(std::make_shared<ViewController>());
    // Shown during the launch callback, so the application already has its key window when launch
    // returns.
    mainWindow->makeKeyAndVisible();
    return true;
  }
  bool openURL(Application&, const std::optional<URL>& url, const Value& options) override {
    journal->push_back("openURL " + (url ? url->absoluteString() : std::string("none")));
    // The result travels back through receiveOpenURL: a parsed URL gives true there, and nullopt
    // gives false.
    return url.has_value();
  }
  void applicationDidBecomeActive(Application&) override { journal->push_back("delegate.didBecomeActive"); }
  void applicationWillResignActive(Application&) override { journal->push_back("delegate.willResignActive"); }
  void applicationDidEnterBackground(Application&) override { journal->push_back("delegate.didEnterBackground"); }
  void applicationWillEnterForeground(Application&) override { journal->push_back("delegate.willEnterForeground"); }
  void applicationWillTerminate(Application&) override { journal->push_back("delegate.willTerminate"); }
  void applicationDidReceiveMemoryWarning(Application&) override { journal->push_back("delegate.memoryWarning"); }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before the observers are added, so nothing it might post can land in this test's
    // journal.
    app.reset();
    delegate->journal = &journal;
    // The "note." labels keep notifications apart from the delegate's own entries for the same
    // event, which start with "delegate." or name the launch step.
    const std::pair<const char*, const char*> names[] = {
        {kApplicationDidFinishLaunchingNotification, "note.didFinishLaunching"},
        {kApplicationDidBecomeActiveNotification, "note.didBecomeActive"},
        {kApplicationWillResignActiveNotification, "note.willResignActive"},
        {kApplicationDidEnterBackgroundNotification, "note.didEnterBackground"},
        {kApplicationWillEnterForegroundNotification, "note.willEnterForeground"},
        {kApplicationWillTerminateNotification, "note.willTerminate"},
        {kApplicationDidReceiveMemoryWarningNotification, "note.memoryWarning"},
        {kApplicationDidChangeStatusBarFrameNotification, "note.statusBarFrame"},
    };
    for (auto [name, label] : names) {
      // A lambda cannot capture a structured binding before C++20, so the label is copied into an
      // ordinary string first.
      std::string text = label;
      // Registering under the fixture's address lets TearDown remove the eight observers with one
      // call.
      NotificationCenter::defaultCenter().addObserver(this, name, nullptr,
                                                      [this, text](const Notification&) { journal.push_back(text); });
    }
  }
  void TearDown() override {
    // The observer lambdas hold this, and the notification center outlives the fixture, so they
    // have to go before the fixture is destroyed. Removing them ahead of the reset also keeps the
    // reset out of the journal.
    NotificationCenter::defaultCenter().removeObserver(this);
    app.reset();
  }

  Application& app = Application::sharedApplication();
  // Declared before the delegate, which points into it, so it is destroyed after the fixture's
  // reference to the delegate.
  Journal journal;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

}  // namespace

TEST_F(ApplicationTest, LifeCycleCallsTheDelegateThenPostsInOrder) {
  EXPECT_TRUE(app.launch(delegate, Value{{"k", 1}}));
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  EXPECT_EQ(app.keyWindow(), delegate->mainWindow);
  EXPECT_EQ(journal, (Journal{"willFinishLaunching", "didFinishLaunching {\"k\":1}", "note.didFinishLaunching",
                              "delegate.didBecomeActive", "note.didBecomeActive"}));

  journal.clear();
  app.enterBackground();
  EXPECT_EQ(app.applicationState(), ApplicationState::Background);
  app.enterBackground();  // already there: nothing
  app.enterForeground();
  EXPECT_EQ(app.applicationState(), ApplicationState::Active);
  app.resignActive();
  app.becomeActive();
  app.becomeActive();  // already active: nothing
  // Leaving the active state for the background takes two steps, and so does coming back. Each
  // step gives a delegate entry and then a note, which makes 4 + 4 entries. The separate resign
  // and activate add 2 + 2, for twelve in total, and the repeated calls add none.
  EXPECT_EQ(journal, (Journal{"delegate.willResignActive", "note.willResignActive", "delegate.didEnterBackground",
                              "note.didEnterBackground", "delegate.willEnterForeground", "note.willEnterForeground",
                              "delegate.didBecomeActive", "note.didBecomeActive", "delegate.willResignActive",
                              "note.willResignActive", "delegate.didBecomeActive", "note.didBecomeActive"}));

  // Memory warnings reach the delegate, the observers and then the controllers.
  struct Warned : ViewController {
    int warnings = 0;
    void didReceiveMemoryWarning() override { ++warnings; }
  };
  auto root = std::make_shared<Warned>();
  auto presented = std::make_shared<Warned>();
  delegate->mainWindow->setRootViewController(root);
  // Not animated, so the presented controller is in place before the warning is sent. It is not a
  // child of root, so the warning has to follow the presentation link to reach it.
  root->presentViewController(presented, false);
  journal.clear();
  app.memoryWarning();
  app.terminate();
  EXPECT_EQ(journal, (Journal{"delegate.memoryWarning", "note.memoryWarning", "delegate.willTerminate",
                              "note.willTerminate"}));
  EXPECT_EQ(root->warnings, 1);
  EXPECT_EQ(presented->warnings, 1);
  // Relies on the terminate call above; without it this could start the loop and not return.
  EXPECT_EQ(app.run(), 0);  // terminated: the loop does not start
}

TEST_F(ApplicationTest, OpenedURLsGoToTheDelegate) {
  app.launch(delegate);
  journal.clear();
  EXPECT_TRUE(app.receiveOpenURL(URL::parse("myapp://path?q=1")));
  EXPECT_FALSE(app.receiveOpenURL(std::nullopt));
  EXPECT_EQ(journal, (Journal{"openURL myapp://path?q=1", "openURL none"}));
}

TEST_F(ApplicationTest, OtherApplicationsAreReachedThroughTheOpener) {
  // Stands in for the system's URL handling. It runs the completion before openURL returns, and
  // answers true only for the tel scheme.
  struct Opener : URLOpener {
    std::vector<std::string> opened;
    bool canOpenURL(const URL& url) override { return url.scheme() == "tel"; }
    void openURL(const URL& url, std::function<void(bool)> completion) override {
      opened.push_back(url.absoluteString());
      completion(url.scheme() == "tel");
    }
  };
  auto tel = *URL::parse("tel://123");
  // No opener: nothing opens, and the answer still comes.
  EXPECT_FALSE(app.canOpenURL(tel));
  std::optional<bool> answer;
  app.openURL(tel, Value::object(), [&](bool ok) { answer = ok; });
  EXPECT_FALSE(answer.has_value());  // never before openURL returns
  ASSERT_TRUE(dispatch::pumpUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(*answer);

  auto opener = std::make_shared<Opener>();
  app.setURLOpener(opener);
  EXPECT_TRUE(app.canOpenURL(tel));
  EXPECT_FALSE(app.canOpenURL(*URL::parse("mailto:a@b.c")));
  // Cleared so that the next pump waits for the second answer instead of stopping at the first
  // one.
  answer.reset();
  app.openURL(tel, Value::object(), [&](bool ok) { answer = ok; });
  ASSERT_TRUE(dispatch::pumpUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_EQ(opener->opened, (std::vector<std::string>{"tel://123"}));
}

TEST_F(ApplicationTest, StatusBarFollowsTheTopControllerOrTheApplication) {
  // The flag is a plain field, so changing it notifies nobody; setNeedsStatusBarAppearanceUpdate
  // must be called to have the controller asked again.
  struct Hiding : ViewController {
    bool hide = false;
    bool prefersStatusBarHidden() const override { return hide; }
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
  };
  auto root = std::make_shared<Hiding>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  int observed = 0;
  app.addStatusBarObserver([&] { ++observed; });
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 375, 20));
  EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent);  // asked when the window showed
  EXPECT_EQ(window->safeAreaInsets().top, 20);
  journal.clear();

  app.setStatusBarHidden(true);  // ignored: the controllers decide
  EXPECT_FALSE(app.isStatusBarHidden());
  root->hide = true;
  root->setNeedsStatusBarAppearanceUpdate();
  EXPECT_TRUE(app.isStatusBarHidden());
  // A hidden bar has an empty frame, so hiding it counts as a frame change: one notification and
  // one observer call.
  EXPECT_EQ(app.statusBarFrame(), Rect());
  EXPECT_EQ(journal, (Journal{"note.statusBarFrame"}));
  EXPECT_EQ(observed, 1);

  // From here the application's own setters decide, and root's hide flag, still true, no longer
  // matters.
  app.setViewControllerBasedStatusBarAppearance(false);
  app.setStatusBarHidden(false);
  app.setStatusBarHeight(40);  // a call in progress
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 375, 40));
  // The three calls above raise the count by two, from 1 to 3.
  EXPECT_EQ(observed, 3);

  // A status bar tap scrolls the scroll views that agree.
  struct Refuser : ScrollViewDelegate {
    int asked = 0;
    // The comma expression counts the question and then refuses with false.
    bool scrollViewShouldScrollToTop(ScrollView&) override { return ++asked, false; }
  };
  auto refuser = std::make_shared<Refuser>();
  auto catcher = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
  // Each scroll view starts away from the top, so an unwanted scroll would show as a changed
  // offset.
  catcher->setContentOffset({0, 667});
  catcher->setDelegate(refuser);
  auto page = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
  page->setContentOffset({0, 300});
  auto off = std::make_shared<ScrollView>(Rect(0, 0, 375, 667));
  off->setContentOffset({0, 50});
  off->setScrollsToTop(false);
  // The views must sit under the key window's root view for the tap to find them.
  for (auto& v : {catcher, page, off}) root->view()->addSubview(v);
  app.tapStatusBar();
  EXPECT_EQ(refuser->asked, 1);
  EXPECT_EQ(catcher->contentOffset().y, 667);
  // Without a delegate to refuse, this view scrolls. The offset is read without pumping the loop,
  // so it must already be 0 when tapStatusBar returns.
  EXPECT_EQ(page->contentOffset().y, 0);
  EXPECT_EQ(off->contentOffset().y, 50);
}

TEST(Screen, ProfilesSetTheBoundsAndInsets) {
  auto& screen = Screen::mainScreen();
  // The screen is shared by the whole process, and other tests count on a width of 375 and a
  // height of 667, so the current profile is kept and put back at the end.
  auto saved = screen.profile();
  screen.setProfile(*Screen::profileNamed("notched"));
  EXPECT_EQ(screen.bounds(), Rect(0, 0, 375, 812));
  Application::sharedApplication().reset();
  auto window = std::make_shared<Window>();
  auto inner = std::make_shared<View>(Rect(0, 700, 375, 112));
  window->addSubview(inner);
  // Insets are given as top, left, bottom, right.
  EXPECT_EQ(window->safeAreaInsets(), (EdgeInsets{44, 0, 34, 0}));
  // The view spans y 700 to 812. It reaches the bottom edge and so keeps the 34, but lies far
  // below the top 44 and gets nothing there.
  EXPECT_EQ(inner->safeAreaInsets(), (EdgeInsets{0, 0, 34, 0}));
  // In landscape the phone gives both sides the sensor housing's inset.
  screen.setOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(screen.safeAreaInsets(), (EdgeInsets{0, 44, 21, 44}));
  screen.setOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(screen.safeAreaInsets(), (EdgeInsets{0, 44, 21, 44}));
  screen.setOrientation(InterfaceOrientation::PortraitUpsideDown);
  // Upside down swaps the portrait values: 34 moves to the top and 44 to the bottom.
  EXPECT_EQ(screen.safeAreaInsets(), (EdgeInsets{34, 0, 44, 0}));
  // An unknown name gives an empty result, so only a known name may be dereferenced as above.
  EXPECT_FALSE(Screen::profileNamed("tablet"));
  screen.setProfile(saved);
}
