// What a navigation policy decision is about.
#pragma once

#include <optional>
#include <string>

#include "platform/webkit/URLRequest.h"

namespace lumora::webkit {

// WebKit's numbers for the kinds of navigation.
enum class NavigationType : int {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

struct FrameInfo {
  // Whether the frame is the page's top-level one. WebKitGTK does not say which
  // frame a navigation is for: the web view works it out (see WebView.h). Dialogs
  // and the source of a navigation are reported as the main frame's.
  bool isMainFrame = true;
  URLRequest request;
};

struct NavigationAction {
  // For a navigation of a frame inside the page, `request.mainDocumentURL` is the
  // page's URL; for a top-level one, the request's own URL.
  URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  // Absent when the page asks for a new window.
  std::optional<FrameInfo> targetFrame;
  FrameInfo sourceFrame;
  // The target name the page gave ("_blank"), when it gave one.
  std::string targetFrameName;
  bool userGesture = false;
  // Mouse button that started the navigation (0 for none, 1 the primary button).
  unsigned buttonNumber = 0;
  unsigned modifierFlags = 0;
};

}  // namespace lumora::webkit
