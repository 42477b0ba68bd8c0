// The scrolling settings of a web view. WebKitGTK scrolls pages itself; after
// changing them, WebView::applyScrolling() makes `scrollEnabled` and `bounces` take
// effect on the page (a user style sheet: no scrolling by the person; no overscroll).
// The rest are kept so that the choices made for a web view can be read back.
#pragma once

#include "platform/uikit/Geometry.h"

namespace lumora::webkit {

enum class ScrollViewDecelerationRate { Normal, Fast };
enum class ScrollViewContentInsetAdjustmentBehavior { Automatic, ScrollableAxes, Never, Always };

struct WebScrollView {
  bool bounces = true;
  bool alwaysBounceVertical = false;
  bool alwaysBounceHorizontal = false;
  bool scrollEnabled = true;
  bool hidden = false;
  ScrollViewDecelerationRate decelerationRate = ScrollViewDecelerationRate::Normal;
  ScrollViewContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior =
      ScrollViewContentInsetAdjustmentBehavior::Automatic;
  ui::EdgeInsets contentInset;
};

}  // namespace lumora::webkit
