/*
 * Checks alerts, gesture recognisers, toolbar items, an activity indicator and layout rules by
 * calling the objects directly, with simulated taps and presses in place of real input. The alert
 * test goes through the shared application, a window and a root controller, then pumps dispatched
 * work because an action's handler runs later than its tap. It resets the application at both ends
 * so that state does not pass from one test to another. The other two tests use free-standing
 * views and record callbacks in locals that the lambdas capture by reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/ActivityIndicator.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/Toolbar.h"
#include "platform/uikit/Window.h"

using namespace lumora;
using namespace lumora::ui;

TEST(Alert, TappingAnActionDismissesTheAlertAndThenRunsItsHandler) {
  Application::sharedApplication().reset();
  auto root = std::make_shared<ViewController>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  std::vector<std::shared_ptr<ViewController>> shown;
  // The address of the local vector serves as the observer's identity, and the callback writes
  // into that vector. The observer therefore has to be removed before the vector goes out of
  // scope.
  NotificationCenter::defaultCenter().addObserver(&shown, kViewControllerWillPresentNotification, nullptr,
                                                  [&](const Notification& n) {
                                                    shown.push_back(*n.objectAs<std::shared_ptr<ViewController>>());
                                                  });

  auto alert = AlertController::create("Title", "Your name?");
  alert->addTextField([](TextField& field) { field.setText("default"); });
  std::vector<std::string> answers;
  // The alert is captured by reference, so the action it owns holds no owning pointer back to it.
  // The local must stay alive until the handler has run, which the pumping below ensures on the
  // passing path.
  alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [&](AlertAction& a) {
    answers.push_back(a.title() + ":" + alert->textFields()[0]->text());
  }));
  alert->addAction(AlertAction::create("Cancel", AlertActionStyle::Cancel, [&](AlertAction& a) {
    answers.push_back(a.title());
  }));
  root->presentViewController(alert, true);
  EXPECT_EQ(shown, (std::vector<std::shared_ptr<ViewController>>{alert}));
  EXPECT_EQ(window->subviews().size(), 1u);  // alerts are shown by the renderer, not in the window
  EXPECT_TRUE(root->isViewVisible());

  // Replaces the "default" text set by the configuration block. The handler reads the field only
  // when it runs, so the answer must carry "Ada".
  alert->textFields()[0]->setText("Ada");
  // An unknown title returns false and leaves the alert up, so the tap on "OK" can still succeed.
  EXPECT_FALSE(alert->tapActionTitled("Maybe"));
  EXPECT_TRUE(alert->tapActionTitled("OK"));
  EXPECT_FALSE(alert->tapAction(1));  // answered already
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Dismissal has taken effect when the tap returns, but the handler is still queued. A handler
  // may thus present something else without the old alert in its way.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !answers.empty(); }));
  // Drains whatever else is queued, so a handler run twice or a late "Cancel" would show up in the
  // exact comparison that follows.
  dispatch::pumpPending();
  EXPECT_EQ(answers, (std::vector<std::string>{"OK:Ada"}));
  NotificationCenter::defaultCenter().removeObserver(&shown);
  Application::sharedApplication().reset();
}

TEST(Gestures, RecognisersFireOnlyForEnoughInputOnViewsThatTakeIt) {
  auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::vector<GestureRecognizerState> states;
  auto press = std::make_shared<LongPressGestureRecognizer>([&](GestureRecognizer& r) { states.push_back(r.state()); });
  press->setMinimumPressDuration(0.45);
  press->setAllowableMovement(200);
  EXPECT_FALSE(press->press(1.0));  // not attached
  view->addGestureRecognizer(press);
  EXPECT_EQ(press->view(), view);
  // With a minimum of 0.45 and a movement limit of 200, 0.3 is too short and 1.0 with a movement
  // of 250 strays too far. Only 0.5 with a movement of 100 meets both limits, and that one press
  // reports Began and then Ended.
  EXPECT_FALSE(press->press(0.3));
  EXPECT_FALSE(press->press(1.0, 250));
  EXPECT_TRUE(press->press(0.5, 100));
  EXPECT_EQ(states, (std::vector<GestureRecognizerState>{GestureRecognizerState::Began, GestureRecognizerState::Ended}));

  int taps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; });
  tap->setNumberOfTapsRequired(2);
  view->addGestureRecognizer(tap);
  EXPECT_FALSE(tap->tap(1));
  EXPECT_TRUE(tap->tap(2));
  view->setUserInteractionEnabled(false);
  // Two taps are enough for the recogniser, but its view no longer takes input, so the count stays
  // at the single earlier firing.
  EXPECT_FALSE(tap->tap(2));
  EXPECT_EQ(taps, 1);
}

TEST(Controls, ToolbarItemsIndicatorAndLayoutRules) {
  auto toolbar = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
  int closed = 0, changes = 0;
  auto done = BarButtonItem::systemItem(BarButtonSystemItem::Done, [&] { ++closed; });
  auto space = BarButtonItem::systemItem(BarButtonSystemItem::FlexibleSpace);
  toolbar->setItems({done, space});
  // Installed after the items are set, so the count of one below comes from disabling the item
  // alone.
  toolbar->setChangeListener([&](View&) { ++changes; });
  EXPECT_EQ(done->displayTitle(), "Done");
  EXPECT_TRUE(done->tap());
  EXPECT_FALSE(space->tap());
  done->setEnabled(false);  // the toolbar hears about its items
  EXPECT_FALSE(done->tap());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(changes, 1);

  auto spinner = std::make_shared<ActivityIndicator>(Rect(0, 0, 20, 20));
  spinner->setHidesWhenStopped(true);
  // Turning the option on hides an indicator that is not animating at once, without a stop call.
  EXPECT_TRUE(spinner->hidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->hidden());

  // A launch view pinned to its superview, with a centred logo inside.
  auto root = std::make_shared<View>(Rect(0, 0, 100, 200));
  // The odd starting frame shows that the rule overrides it: joining the root replaces it with the
  // root's full size.
  auto cover = std::make_shared<View>(Rect(5, 5, 1, 1));
  cover->setLayoutRule(LayoutRule::FillSuperview);
  auto logo = std::make_shared<View>(Rect(0, 0, 20, 10));
  logo->setLayoutRule(LayoutRule::CenterInSuperview);
  root->addSubview(cover);
  cover->addSubview(logo);
  EXPECT_EQ(cover->frame(), Rect(0, 0, 100, 200));
  // The logo keeps its size and is centred in the cover: (100 - 20) / 2 = 40 and (200 - 10) / 2 =
  // 95.
  EXPECT_EQ(logo->frame(), Rect(40, 95, 20, 10));
  root->setFrame(Rect(0, 0, 300, 100));
  EXPECT_EQ(cover->frame(), Rect(0, 0, 300, 100));
  // The resize travels two levels, from root to cover to logo, giving (300 - 20) / 2 = 140 and
  // (100 - 10) / 2 = 45.
  EXPECT_EQ(logo->frame(), Rect(140, 45, 20, 10));
}
