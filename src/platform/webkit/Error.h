// An error WebKit reports: a failed load, a failed evaluation, a failed scheme task.
#pragma once

#include <string>

namespace lumora::webkit {

struct Error {
  std::string domain;
  int code = 0;
  std::string localizedDescription;
};

// Domains and codes of the errors the web view makes itself.
inline constexpr const char* kErrorDomain = "WKErrorDomain";
inline constexpr int kErrorUnknown = 1;
inline constexpr int kErrorJavaScriptExceptionOccurred = 4;
inline constexpr int kErrorJavaScriptResultTypeIsUnsupported = 5;
// Domain of URL loading errors handed to scheme tasks.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr int kURLErrorCancelled = -999;

}  // namespace lumora::webkit
