// Keeps a file page's reads inside the folder (or the one file) it was given read
// access to: a WebKit content filter that blocks every file: URL except those
// below that URL. WebKit compiles filters asynchronously, so a filter is asked for
// with a handler that runs on the main thread once it is ready (at once when an
// identical one was compiled before in this process).
#pragma once

#include <functional>
#include <string>

typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace lumora::webkit {

// The content filter rules (JSON) that allow file: URLs at or below `readAccessURL`
// only: a folder's URL allows everything under it, any other URL that file alone.
std::string fileReadRules(const std::string& readAccessURL, bool isFolder);

// Compiles `rules` (or finds them compiled) and hands the filter to `ready`; null
// when WebKit could not compile them (the reason is logged). The filter stays
// owned by the cache: take a reference to keep it beyond the call.
void withFileReadFilter(const std::string& rules, std::function<void(WebKitUserContentFilter*)> ready);

}  // namespace lumora::webkit
