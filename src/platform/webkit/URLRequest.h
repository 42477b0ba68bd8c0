// A request for a URL as a web view loads it or hands it to a scheme handler.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace lumora::webkit {

struct URLRequest {
  lumora::URL url;
  std::string httpMethod = "GET";
  std::map<std::string, std::string> headers;
  // The URL of the top-level document the request belongs to, when known.
  std::optional<lumora::URL> mainDocumentURL;

  static URLRequest withURL(lumora::URL url) {
    URLRequest request;
    request.url = std::move(url);
    return request;
  }
};

}  // namespace lumora::webkit
