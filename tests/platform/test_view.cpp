/*
 * Checks the view tree without any display: sibling order, moves between parents, resizing with
 * the parent, and change notices that climb to the root. Subviews are listed from back to front,
 * so the last one is frontmost.
 */
#include <gtest/gtest.h>

#include "platform/uikit/View.h"

using namespace lumora::ui;

TEST(View, HierarchyOrderAndRemoval) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
  root->addSubview(a);
  root->addSubview(b);
  root->insertSubviewBelow(c, a);
  EXPECT_EQ(root->subviews(), (std::vector<std::shared_ptr<View>>{c, a, b}));
  root->bringSubviewToFront(c);
  EXPECT_EQ(root->subviews().back(), c);
  // The root goes from three children to two, yet b still descends from it through a.
  a->addSubview(b);  // moving a view takes it from its old superview
  EXPECT_EQ(root->subviews().size(), 2u);
  EXPECT_TRUE(b->isDescendantOf(*root));
  b->removeFromSuperview();
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_TRUE(a->subviews().empty());
}

TEST(View, AutoresizingFollowsTheSuperview) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 200));
  auto fill = std::make_shared<View>(Rect(0, 20, 100, 180));
  fill->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  auto pinnedBottom = std::make_shared<View>(Rect(0, 150, 100, 50));
  pinnedBottom->setAutoresizingMask(FlexibleTopMargin | FlexibleWidth);
  auto fixed = std::make_shared<View>(Rect(5, 5, 10, 10));
  root->addSubview(fill);
  root->addSubview(pinnedBottom);
  root->addSubview(fixed);
  root->setFrame(Rect(0, 0, 200, 300));
  // The root grows by 100 both ways. A flexible height takes the extra, 180 + 100 = 280, and the
  // top stays at 20.
  EXPECT_EQ(fill->frame(), Rect(0, 20, 200, 280));
  // Here the top margin takes the extra height, 150 + 100 = 250, so the height stays 50 and the
  // view keeps touching the bottom edge.
  EXPECT_EQ(pinnedBottom->frame(), Rect(0, 250, 200, 50));
  EXPECT_EQ(fixed->frame(), Rect(5, 5, 10, 10));
}

TEST(View, ChangesReachTheRootListener) {
  auto root = std::make_shared<View>(Rect(0, 0, 10, 10));
  auto child = std::make_shared<View>();
  root->addSubview(child);
  int changes = 0;
  // Set after the child is added, so only the two real property changes are counted.
  root->setChangeListener([&](View&) { ++changes; });
  child->setHidden(true);
  child->setAlpha(0.5);
  child->setAlpha(0.5);  // no change, no notice
  EXPECT_EQ(changes, 2);
}
