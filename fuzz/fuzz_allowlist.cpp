// Fuzzes the allow-list entry reader and matcher: the input is split into entries
// at newlines, an allow list is built from them, and a few URLs (plus one made
// from the input itself) are matched against it. Nothing may crash, throw or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "webview/LMRAllowList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    lumora::setLogSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    entries.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  LMRAllowList list(entries);
  static const char* const kURLs[] = {
      "http://example.com/",
      "https://a.b.example.com:8443/api/list?x=1",
      "file:///var/app/www/index.html",
      "tel:+1234567",
      "lmr://localhost/_app_file_/a%20b",
      "ftp://[::1]:21/pub/",
      "HTTPS://EXAMPLE.COM/API/",
  };
  for (const char* text : kURLs) {
    if (auto url = lumora::URL::parse(text)) {
      (void)list.URLIsAllowed(*url);
      (void)list.errorStringForURL(*url);
    }
  }
  // The last entry read as a URL, so entries get matched against look-alikes.
  if (auto url = lumora::URL::parse(entries.back())) (void)list.URLIsAllowed(*url, false);
  if (auto url = lumora::URL::parse("https://h/" + entries.back())) (void)list.URLIsAllowed(*url, false);
  return 0;
}
