// `lumora run --watch`: an edit in www/ reloads the page, an edit of config.xml
// restarts the view controller, and each prints one line saying what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/RunningApp.h"

namespace lumora {
namespace {

class LiveReload : public test::LumoraAppTest {};

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(LiveReload, AnEditShowsInThePage) {
  createApp("Watched", "org.lumora.e2e.watch",
            "<p id='v'>version one</p><script>console.log(document.getElementById('v').textContent)</script>");
  auto running = start({"--watch", "--quit-after", "120"});
  int first = running->waitForLine("[log] version one");
  ASSERT_GE(first, 0) << running->transcript();

  // Two files written at once: one reload, one line naming both.
  std::string page = dir.read("Watched/www/index.html");
  page.replace(page.find("version one"), 11, "version two");
  dir.write("Watched/www/index.html", page);
  dir.write("Watched/www/extra.js", "// more\n");
  int second = running->waitForLine("[log] version two", first + 1);
  ASSERT_GT(second, first) << running->transcript();

  // A file in a folder made after the start is watched too.
  dir.write("Watched/www/css/new/app.css", "p { color: red }\n");
  page.replace(page.find("version two"), 11, "version six");
  dir.write("Watched/www/index.html", page);
  int third = running->waitForLine("[log] version six", second + 1);
  ASSERT_GT(third, second) << running->transcript();

  std::string config = dir.read("Watched/config.xml");
  config.insert(config.rfind("</app>"), "<preference name=\"Watched\" value=\"yes\" />\n");
  dir.write("Watched/config.xml", config);
  ASSERT_GT(running->waitForLine("[log] version six", third + 1), third) << running->transcript();

  running->stop(SIGTERM);
  std::string log = running->transcript();
  EXPECT_EQ(countOf(log, "lumora run: www/extra.js, www/index.html changed: reloading the page\n"), 1) << log;
  EXPECT_EQ(countOf(log, "lumora run: config.xml changed: restarting the app's view controller\n"), 1) << log;
  EXPECT_EQ(countOf(log, "version one"), 1) << log;
}

}  // namespace
}  // namespace lumora
