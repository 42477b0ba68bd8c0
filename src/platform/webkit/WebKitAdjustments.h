// Run-time adjustments of WebKit's own behaviour that an engine may install:
//
// - element focus: whether the keyboard comes up when an element of the page gets
//   focus. WebKit shows it only when the user is interacting; an adjustment sees
//   each focus and the previous step, and may call that step with other values
//   (for example as if the user were interacting, so that script can bring the
//   keyboard up without a gesture);
// - keyboard appearance: what WebKit's content view and the text input traits
//   answer for the keyboard's appearance;
// - scroll views made by WebKit: a step run on each new scroll view with where it
//   was made, which may change its content inset adjustment.
//
// Adjustments are process-wide and named: installing one under a name it already
// has replaces it, so an engine made twice installs each once. Safe from any
// thread; the steps run on the caller's thread without the registry's lock held.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/uikit/ScrollView.h"
#include "platform/webkit/WebScrollView.h"

namespace lumora::webkit {

// What the content view is told when an element of the page gets focus.
struct ElementFocus {
  bool userIsInteracting = false;
  bool blurPreviousNode = false;
  bool activityStateChanges = false;
};

// The keyboard's appearance, with the platform's numbers.
enum class KeyboardAppearance : long { Default = 0, Dark = 1, Light = 2 };

// The two places WebKit asks for the keyboard's appearance.
enum class KeyboardTraitsClass { ContentView, TextInputTraits };

// Who made a scroll view.
enum class ScrollViewOrigin { Application, WebKit };

class WebKitAdjustments {
 public:
  // Answers whether the keyboard shows for a focus.
  using ElementDidFocus = std::function<bool(const ElementFocus& focus)>;
  using FocusAdjustment = std::function<bool(const ElementFocus& focus, const ElementDidFocus& previous)>;
  using KeyboardAppearanceProvider = std::function<KeyboardAppearance()>;
  using ScrollViewInitializer =
      std::function<void(ScrollViewContentInsetAdjustmentBehavior& behavior, ScrollViewOrigin origin)>;

  // ---- Element focus ----

  // Installs (or replaces) the adjustment `name`. Adjustments run newest first,
  // each around the ones installed before it; WebKit's own step is last.
  static void installFocusAdjustment(const std::string& name, FocusAdjustment adjustment);
  static bool hasFocusAdjustment(const std::string& name);
  // WebKit's own step: the keyboard shows when the user is interacting.
  static bool defaultElementDidFocus(const ElementFocus& focus) { return focus.userIsInteracting; }
  // The content view's focus step with every adjustment: whether the keyboard shows.
  static bool elementDidFocus(const ElementFocus& focus);

  // ---- Keyboard appearance ----

  // Makes `traits` answer `provider` (replacing an earlier one).
  static void setKeyboardAppearance(KeyboardTraitsClass traits, KeyboardAppearanceProvider provider);
  // The installed answer, or Default when none is installed.
  static KeyboardAppearance keyboardAppearance(KeyboardTraitsClass traits);

  // ---- Scroll views ----

  // Installs (or replaces) the initializer `name`; each new scroll view runs all of
  // them in the order they were first installed.
  static void installScrollViewInitializer(const std::string& name, ScrollViewInitializer initializer);
  static bool hasScrollViewInitializer(const std::string& name);
  // A new scroll view: runs the initializers on its content inset adjustment.
  static void scrollViewDidInit(ScrollViewContentInsetAdjustmentBehavior& behavior, ScrollViewOrigin origin);
  static void scrollViewDidInit(WebScrollView& scrollView, ScrollViewOrigin origin) {
    scrollViewDidInit(scrollView.contentInsetAdjustmentBehavior, origin);
  }
  static void scrollViewDidInit(ui::ScrollView& scrollView, ScrollViewOrigin origin);

  // Removes every adjustment (tests).
  static void reset();
};

}  // namespace lumora::webkit
