/*
 * Pins down the order in which view controllers get their life-cycle calls when they are shown,
 * presented, dismissed, rotated or pushed. Recorder controllers append to one journal owned by the
 * fixture, so the expected vectors fix the order between controllers as well as within one. Each
 * test puts a root on screen through showRoot, and those that compare the journal clear it first
 * to drop the setup calls. Animated transitions finish on the dispatch loop, so the tests pump it
 * before they compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/Window.h"

using namespace lumora;
using namespace lumora::ui;

namespace {

// Writes every life-cycle call into a shared journal as "<name>.<call>".
class Recorder : public ViewController {
 public:
  Recorder(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  void loadView() override {
    note("loadView");
    // The base class makes the view. The note goes first, so loadView is recorded ahead of
    // anything that call sets off.
    ViewController::loadView();
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("viewWillAppear"); }
  void viewDidAppear(bool) override { note("viewDidAppear"); }
  void viewWillDisappear(bool) override { note("viewWillDisappear"); }
  void viewDidDisappear(bool) override { note("viewDidDisappear"); }
  void viewWillLayoutSubviews() override { note("viewWillLayoutSubviews"); }
  void viewDidLayoutSubviews() override { note("viewDidLayoutSubviews"); }
  void viewWillTransitionToSize(Size size, TransitionCoordinator& c) override {
    // The casts drop the decimals that to_string would print for a floating-point size, giving
    // "667x375".
    note("viewWillTransitionToSize " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    // The base call must stay: it passes the new size on to the child controllers, which the
    // rotation test checks.
    ViewController::viewWillTransitionToSize(size, c);
  }
  void didReceiveMemoryWarning() override { note("didReceiveMemoryWarning"); }

 private:
  void note(const std::string& what) { journal_.push_back(name_ + "." + what); }
  std::string name_;
  // Held by reference, so the journal must outlive every use of the recorder; the fixture's member
  // does.
  std::vector<std::string>& journal_;
};

class Controllers : public ::testing::Test {
 protected:
  void SetUp() override { Application::sharedApplication().reset(); }
  void TearDown() override { Application::sharedApplication().reset(); }

  // The root is attached before the window is shown, so showing it runs the root's appearance and
  // layout calls. The window is returned so that the test can keep it and compare against it.
  std::shared_ptr<Window> showRoot(const std::shared_ptr<ViewController>& root) {
    auto window = std::make_shared<Window>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    return window;
  }
  std::vector<std::string> journal;
};

using Journal = std::vector<std::string>;

}  // namespace

TEST_F(Controllers, ShowingTheWindowLoadsLaysOutAndShowsTheRootWithItsChildren) {
  auto root = std::make_shared<Recorder>("root", journal);
  auto child = std::make_shared<Recorder>("child", journal);
  root->addChildViewController(child);
  // Calling view() loads both views here, so the clear below drops the loading calls and leaves
  // only appearance and layout to compare.
  root->view()->addSubview(child->view());
  journal.clear();

  auto window = showRoot(root);
  // Layout falls between the two appearance phases, and within each phase the parent is told
  // before its child.
  EXPECT_EQ(journal, (Journal{"root.viewWillAppear", "child.viewWillAppear", "root.viewWillLayoutSubviews",
                              "root.viewDidLayoutSubviews", "root.viewDidAppear", "child.viewDidAppear"}));
  EXPECT_EQ(root->view()->superview(), window);
  EXPECT_EQ(root->view()->frame(), Rect(0, 0, 375, 667));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_EQ(Application::sharedApplication().keyWindow(), window);

  // The view loads once, lazily: loadView then viewDidLoad.
  auto lazy = std::make_shared<Recorder>("lazy", journal);
  journal.clear();
  // Creating a controller does not load its view; the first view() call below does, and the second
  // finds it loaded.
  EXPECT_FALSE(lazy->isViewLoaded());
  lazy->view();
  lazy->view();
  EXPECT_EQ(journal, (Journal{"lazy.loadView", "lazy.viewDidLoad"}));
}

TEST_F(Controllers, FullScreenPresentationAndDismissalRunTheLifeCycleInOrder) {
  auto root = std::make_shared<Recorder>("root", journal);
  auto window = showRoot(root);
  auto modal = std::make_shared<Recorder>("modal", journal);
  // Full screen covers the presenter, which is why root gets disappear calls here and gets none
  // under a sheet.
  modal->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
  journal.clear();

  bool presented = false;
  root->presentViewController(modal, true, [&] { presented = true; });
  // The links between the controllers and the place in the window are set before the call returns,
  // even though the animation has yet to end.
  EXPECT_EQ(root->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), root);
  EXPECT_EQ(modal->view()->superview(), window);  // on top of the window
  EXPECT_EQ(window->subviews().back(), modal->view());
  EXPECT_FALSE(presented);  // an animated transition ends on the main loop
  ASSERT_TRUE(dispatch::pumpUntil([&] { return presented; }));
  // The modal comes first in each phase: it will appear before root will disappear, and it did
  // appear before root did disappear. Dismissal below keeps the modal first too.
  EXPECT_EQ(journal, (Journal{"modal.loadView", "modal.viewDidLoad", "modal.viewWillAppear", "root.viewWillDisappear",
                              "modal.viewWillLayoutSubviews", "modal.viewDidLayoutSubviews", "modal.viewDidAppear",
                              "root.viewDidDisappear"}));

  // A second presentation from the same controller is refused.
  {
    // The refusal shows in two ways: modal is still the presented controller, and exactly one line
    // was logged.
    LogCapture log;
    root->presentViewController(std::make_shared<ViewController>(), false);
    EXPECT_EQ(root->presentedViewController(), modal);
    EXPECT_EQ(log.lines().size(), 1u);
  }

  journal.clear();
  bool dismissed = false;
  modal->dismissViewController(true, [&] { dismissed = true; });  // dismissing itself reaches the presenter
  // The link is cleared at once, while the transition is still running.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  ASSERT_TRUE(dispatch::pumpUntil([&] { return dismissed; }));
  EXPECT_EQ(journal, (Journal{"modal.viewWillDisappear", "root.viewWillAppear", "modal.viewDidDisappear",
                              "root.viewDidAppear"}));
  EXPECT_EQ(modal->view()->superview(), nullptr);

  // Nothing left to dismiss: the completion still runs.
  bool ran = false;
  root->dismissViewController(false, [&] { ran = true; });
  // Read without pumping, so with no animation the completion must run before
  // dismissViewController returns.
  EXPECT_TRUE(ran);
}

TEST_F(Controllers, SheetsLeaveThePresenterShownAndCanBeSwipedAway) {
  struct Delegate : AdaptivePresentationControllerDelegate {
    std::vector<std::string>* journal;
    void presentationControllerWillDismiss(ViewController&) override { journal->push_back("willDismiss"); }
    void presentationControllerDidDismiss(ViewController&) override { journal->push_back("didDismiss"); }
  };
  auto root = std::make_shared<Recorder>("root", journal);
  auto window = showRoot(root);
  // No presentation style is set, so this uses the default one, which can be swiped away.
  auto sheet = std::make_shared<Recorder>("sheet", journal);
  auto delegate = std::make_shared<Delegate>();
  delegate->journal = &journal;
  sheet->setPresentationControllerDelegate(delegate);
  // Presented without animation, so its appearance calls are over before the journal is cleared.
  root->presentViewController(sheet, false);
  journal.clear();

  // A dismissal of the presenter takes everything presented above it.
  auto top = std::make_shared<Recorder>("top", journal);
  sheet->presentViewController(top, false);
  // The swipe hits the middle of the chain root, sheet, top, so both sheet and top have to go.
  EXPECT_TRUE(sheet->swipeToDismiss());
  // The delegate's didDismiss is the last entry expected, so waiting for it waits for the whole
  // sequence. The journal already holds top's entries by now, so back() is valid.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return journal.back() == "didDismiss"; }));
  // In both disappear phases top goes before the sheet under it, and the delegate's two calls
  // enclose them. Root has no entries because it stayed visible throughout.
  EXPECT_EQ(journal, (Journal{"top.loadView", "top.viewDidLoad", "top.viewWillAppear", "top.viewWillLayoutSubviews",
                              "top.viewDidLayoutSubviews", "top.viewDidAppear", "willDismiss", "top.viewWillDisappear",
                              "sheet.viewWillDisappear", "top.viewDidDisappear", "sheet.viewDidDisappear",
                              "didDismiss"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->presentedViewController(), nullptr);
  // Only root's view may remain, which shows that the views of both dismissed controllers left the
  // window.
  EXPECT_EQ(window->subviews(), (std::vector<std::shared_ptr<View>>{root->view()}));

  auto full = std::make_shared<ViewController>();
  full->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
  root->presentViewController(full, false);
  EXPECT_FALSE(full->swipeToDismiss());
}

TEST_F(Controllers, RotationTransitionsTheControllersAndRefusesUnsupportedOrientations) {
  // Inherits Recorder's constructors and changes only the set of supported orientations.
  struct PortraitOnly : Recorder {
    using Recorder::Recorder;
    unsigned supportedInterfaceOrientations() const override { return InterfaceOrientationMaskPortrait; }
  };
  auto root = std::make_shared<Recorder>("root", journal);
  auto child = std::make_shared<Recorder>("child", journal);
  // The child's view is not added to root's view, so the size call below reaches it through the
  // controller tree and not the view tree.
  root->addChildViewController(child);
  auto window = showRoot(root);
  journal.clear();

  ASSERT_TRUE(Application::sharedApplication().rotate(InterfaceOrientation::LandscapeLeft));
  // The new size, 375x667 turned to 667x375, is announced to parent and child before root lays out
  // for it.
  EXPECT_EQ(journal, (Journal{"root.viewWillTransitionToSize 667x375", "child.viewWillTransitionToSize 667x375",
                              "root.viewWillLayoutSubviews", "root.viewDidLayoutSubviews"}));
  EXPECT_EQ(window->frame(), Rect(0, 0, 667, 375));
  EXPECT_EQ(root->view()->frame(), Rect(0, 0, 667, 375));

  auto strict = std::make_shared<PortraitOnly>("strict", journal);
  window->setRootViewController(strict);
  // The strict root was installed in landscape. Turning to portrait fits its mask and succeeds;
  // the next turn does not, and must leave the orientation as it was.
  EXPECT_TRUE(Application::sharedApplication().rotate(InterfaceOrientation::Portrait));
  EXPECT_FALSE(Application::sharedApplication().rotate(InterfaceOrientation::LandscapeRight));
  EXPECT_EQ(Screen::mainScreen().orientation(), InterfaceOrientation::Portrait);
}

TEST_F(Controllers, NavigationControllerShowsItsTopControllerFillingItsView) {
  auto root = std::make_shared<Recorder>("root", journal);
  auto nav = std::make_shared<NavigationController>(root);
  auto window = showRoot(nav);
  EXPECT_EQ(root->parentViewController(), nav);
  EXPECT_EQ(root->view()->superview(), nav->view());
  EXPECT_TRUE(root->isViewVisible());

  auto next = std::make_shared<Recorder>("next", journal);
  nav->pushViewController(next, false);
  EXPECT_EQ(nav->topViewController(), next);
  // A subview's frame is measured in its parent's own coordinates, so filling the parent means
  // matching its bounds, not its frame.
  EXPECT_EQ(next->view()->frame(), nav->view()->bounds());
  // The covered controller is still on the stack but no longer counts as visible until the pop
  // brings it back.
  EXPECT_FALSE(root->isViewVisible());
  // A pop returns the controller it removed, or nullptr when only the root is left.
  EXPECT_EQ(nav->popViewController(false), next);
  EXPECT_EQ(nav->popViewController(false), nullptr);  // the root stays
  EXPECT_TRUE(root->isViewVisible());
}
