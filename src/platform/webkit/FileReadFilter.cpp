#include "platform/webkit/FileReadFilter.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

namespace lumora::webkit {
namespace {

// A URL as a content filter's pattern that matches it literally.
std::string literalPattern(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

struct Pending {
  std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;
};

// The compiled filters of this process, by their rules, and those still compiling.
struct Cache {
  WebKitUserContentFilterStore* store = nullptr;
  std::string folder;
  std::map<std::string, WebKitUserContentFilter*> ready;
  std::map<std::string, Pending> compiling;
  std::size_t compiled = 0;  // filters asked of the store so far: names the next one
};

// The store lives in a private folder of this process, emptied when it ends: the
// compiled filters are small and cheap to make again.
void removeStoreFolder();

Cache& cache() {
  static Cache* instance = [] {
    auto* c = new Cache;
    if (char* folder = g_dir_make_tmp("lumora-filters-XXXXXX", nullptr)) {
      c->folder = folder;
      g_free(folder);
      c->store = webkit_user_content_filter_store_new(c->folder.c_str());
      std::atexit(removeStoreFolder);
    }
    return c;
  }();
  return *instance;
}

void removeStoreFolder() {
  const std::string& folder = cache().folder;
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) g_unlink((folder + "/" + name).c_str());
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

void finish(const std::string& rules, WebKitUserContentFilter* filter) {
  auto& c = cache();
  auto node = c.compiling.extract(rules);
  if (filter) c.ready[rules] = filter;
  if (node.empty()) return;
  for (auto& ready : node.mapped().waiting) ready(filter);
}

}  // namespace

std::string fileReadRules(const std::string& readAccessURL, bool isFolder) {
  std::string base = readAccessURL;
  if (isFolder && (base.empty() || base.back() != '/')) base += '/';
  auto allow = [](const std::string& pattern) {
    return Value{{"trigger", {{"url-filter", pattern}, {"url-filter-is-case-sensitive", true}}},
                 {"action", {{"type", "ignore-previous-rules"}}}};
  };
  Value rules = Value::array();
  rules.push_back({{"trigger", {{"url-filter", "^file:"}}}, {"action", {{"type", "block"}}}});
  if (isFolder) {
    rules.push_back(allow("^" + literalPattern(base)));
  } else {
    rules.push_back(allow("^" + literalPattern(base) + "$"));
    rules.push_back(allow("^" + literalPattern(base) + "[?#]"));
  }
  return rules.dump();
}

void withFileReadFilter(const std::string& rules, std::function<void(WebKitUserContentFilter*)> ready) {
  auto& c = cache();
  if (auto it = c.ready.find(rules); it != c.ready.end()) {
    ready(it->second);
    return;
  }
  if (!c.store) {
    logLine("Cannot limit file reads: no folder for content filters");
    ready(nullptr);
    return;
  }
  auto [slot, first] = c.compiling.try_emplace(rules);
  slot->second.waiting.push_back(std::move(ready));
  if (!first) return;
  std::string identifier = "file-read-" + std::to_string(c.compiled++);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(
      c.store, identifier.c_str(), source, nullptr,
      [](GObject* store, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> rules(static_cast<std::string*>(data));
        GError* error = nullptr;
        WebKitUserContentFilter* filter =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
        if (!filter) {
          logLine(std::string("Cannot limit file reads: ") + (error ? error->message : "no filter"));
          g_clear_error(&error);
        }
        finish(*rules, filter);
      },
      new std::string(rules));
  g_bytes_unref(source);
}

}  // namespace lumora::webkit
