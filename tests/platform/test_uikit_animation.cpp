/*
 * Exercises block-based animation on real views, with the dispatch loop pumped until the
 * completions have run. Changes made in the block become end values while the views go back to
 * their old ones. Completion results sit in optionals, so "not called yet" differs from "called
 * with false".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/uikit/Animation.h"

using namespace lumora;
using namespace lumora::ui;

TEST(Animation, EndsInTheTargetStateAfterItsDuration) {
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto child = std::make_shared<View>(Rect(0, 0, 100, 100));
  // Width and height both flex, so the child keeps covering its parent when that goes from 100x100
  // to 200x50.
  child->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  parent->addSubview(child);
  parent->setAlpha(0);
  std::optional<bool> finished;
  auto start = std::chrono::steady_clock::now();
  // The two times, 0.2 and 0.05, add up to the 250 ms checked below.
  animate(
      0.2, 0.05,
      [&] {
        parent->setAlpha(1);
        parent->setFrame(Rect(0, 0, 200, 50));
        parent->setHidden(true);  // not animatable: applies at once
      },
      [&](bool done) { finished = done; });
  // The animation starts from the old values.
  EXPECT_EQ(parent->alpha(), 0);
  EXPECT_EQ(parent->frame(), Rect(0, 0, 100, 100));
  EXPECT_TRUE(parent->hidden());
  EXPECT_EQ(Animation::runningCount(), 1u);

  ASSERT_TRUE(dispatch::pumpUntil([&] { return finished.has_value(); }));
  // Only a lower bound, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(*finished);
  EXPECT_EQ(parent->alpha(), 1);
  EXPECT_EQ(parent->frame(), Rect(0, 0, 200, 50));
  EXPECT_EQ(child->frame(), Rect(0, 0, 200, 50));  // subviews follow through autoresizing
  EXPECT_EQ(Animation::runningCount(), 0u);
}

TEST(Animation, ALaterChangeWinsAndTheCompletionSaysUnfinished) {
  auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::optional<bool> first, second;
  animate(0.1, [&] { view->setAlpha(0); }, [&](bool done) { first = done; });
  animate(0.1, [&] { view->setBackgroundColor(Color::white()); }, [&](bool done) { second = done; });
  // This takes alpha away from the fade, whose completion gets false. The other animation touches
  // only the colour, so it still finishes with true.
  view->setAlpha(0.5);  // set directly while the fade runs
  ASSERT_TRUE(dispatch::pumpUntil([&] { return first && second; }));
  EXPECT_FALSE(*first);
  EXPECT_TRUE(*second);
  EXPECT_EQ(view->alpha(), 0.5);
  EXPECT_EQ(view->backgroundColor(), Color::white());

  // No duration: the changes stay as made, the completion comes on the loop.
  std::optional<bool> instant;
  animate(0, [&] { view->setAlpha(0.25); }, [&](bool done) { instant = done; });
  EXPECT_EQ(view->alpha(), 0.25);
  // Tests that the optional is still empty, not that its value is false.
  EXPECT_FALSE(instant);
  ASSERT_TRUE(dispatch::pumpUntil([&] { return instant.has_value(); }));
}
