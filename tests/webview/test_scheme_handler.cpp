// The application-scheme handler's choice of file, MIME type and media kind, and
// which requests the "lmrfile" handler serves.
#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "support/TempDir.h"
#include "webview/LMRFilesystemURLSchemeHandler.h"
#include "webview/LMRURLSchemeHandler.h"

namespace {

// A path without an extension is a route of the page's own and gets the start page; one with an
// extension names a file, and is refused if it resolves outside the allowed directories.
TEST(SchemeHandler, ChoosesTheFileForARequestPath) {
  const std::string base = "/app/App.bundle/www";
  struct Case {
    std::string path;
    // No value means that the request is refused.
    std::optional<std::string> file;
  };
  // "/../www2/x.js" resolves to a sibling whose path also begins with the text of `base`, so
  // comparing bare prefixes would let it through. The explicit length 7 keeps the NUL inside the
  // string. In the doubled "_app_file_" row both markers are removed, leaving
  // "/app/Container/x.txt".
  const Case cases[] = {
      {"/", base + "/index.html"},
      {"", base + "/index.html"},
      {"/login", base + "/index.html"},
      {"/img/logo.png", base + "/img/logo.png"},
      {"/a/./b/../c.css", base + "/a/c.css"},
      {"/img/../../../etc/passwd.txt", std::nullopt},
      {"/../www2/x.js", std::nullopt},
      {"/..", base + "/index.html"},  // no extension: a route
      {std::string("/a\0.png", 7), std::nullopt},
      {"/_app_file_/app/Container/Documents/photo.jpg", "/app/Container/Documents/photo.jpg"},
      {"/_app_file_/app/Container/_app_file_/x.txt", "/app/Container/x.txt"},
      {"/_app_file_/app/App.bundle/config.xml", "/app/App.bundle/config.xml"},
      // Only the app's container and bundle: never the computer's other files.
      {"/_app_file_/var/data/photo.jpg", std::nullopt},
      {"/_app_file_/app/Container/../secret.txt", std::nullopt},
      {"/_app_file_/etc/hostname", std::nullopt},
  };
  // Declared ahead of the setters because the container and main bundle set next are process-wide,
  // not local to this test.
  lumora::test::ScopedAppGlobals globals;
  lumora::AppContainer::setCurrent(std::make_shared<lumora::AppContainer>("/app/Container"));
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>("/app/App.bundle"));
  for (const Case& c : cases) {
    // Any dot counts as an extension, except in "/..". "/_app_file_/etc/hostname" has none and
    // still must be refused, so the marker has to be handled before the fallback to the start
    // page.
    bool hasExtension = c.path.find('.') != std::string::npos && c.path != "/..";
    // The start page is passed with a fragment, "index.html#/start", yet the expected file is
    // "index.html": the fragment is not part of the file name.
    EXPECT_EQ(LMRURLSchemeHandler::filePathForRequestPath(c.path, hasExtension, base, "index.html#/start"), c.file)
        << c.path;
  }
}

// An empty extension gives HTML, matching routes that are answered with the start page, and an
// unknown one gives the generic binary type. Media extensions match in any case.
TEST(SchemeHandler, MimeTypesAndMediaExtensions) {
  EXPECT_EQ(LMRURLSchemeHandler::getMimeType(""), "text/html");
  EXPECT_EQ(LMRURLSchemeHandler::getMimeType("png"), "image/png");
  EXPECT_EQ(LMRURLSchemeHandler::getMimeType("js"), "text/javascript");
  EXPECT_EQ(LMRURLSchemeHandler::getMimeType("nosuchextension"), "application/octet-stream");
  EXPECT_TRUE(LMRURLSchemeHandler::isMediaExtension("MP4"));
  EXPECT_TRUE(LMRURLSchemeHandler::isMediaExtension("flac"));
  EXPECT_FALSE(LMRURLSchemeHandler::isMediaExtension("mkv"));
  EXPECT_FALSE(LMRURLSchemeHandler::isMediaExtension(""));
}

}  // namespace

// Which requests of the "lmrfile" handler are the app's own: for an app under its
// scheme and for one whose pages are files.
TEST(FilesystemSchemeHandler, ServesOnlyTheAppsOwnPages) {
  // Each handler takes the origin its pages send and a test for the page's URL. A request has to
  // pass both, though the Origin header may be absent.
  LMRFilesystemURLSchemeHandler scheme("app://localhost", [](const lumora::URL& page) {
    return page.scheme() == "app" && page.host() == std::optional<std::string>("localhost");
  });
  // Pages loaded from files send the origin "null", which sandboxed frames send too, so for this
  // handler a matching origin alone is not enough.
  LMRFilesystemURLSchemeHandler files("null", [](const lumora::URL& page) { return page.isFileURL(); });
  const std::string app = "app://localhost/index.html", file = "file:///b/www/index.html";
  struct Case {
    LMRFilesystemURLSchemeHandler* handler;
    std::map<std::string, std::string> headers;
    std::optional<std::string> page;
    bool served;
  };
  // With no Origin header the page alone decides, and no page means refusal. Header name and
  // origin value match in any case. A "null" origin is accepted only with a Referer that is itself
  // a file page: the same request without one, or with a web address there, is refused.
  const Case cases[] = {
      {&scheme, {}, app, true},  // an image or a frame of the app's page
      {&scheme, {}, "https://example.com/", false},
      {&scheme, {}, std::nullopt, false},
      {&scheme, {{"Origin", "app://localhost"}}, app, true},
      {&scheme, {{"origin", "APP://LOCALHOST"}}, app, true},
      {&scheme, {{"Origin", "app://elsewhere.example"}}, app, false},  // a frame of another origin
      {&scheme, {{"Origin", "null"}}, app, false},
      {&scheme, {{"Origin", "app://localhost"}}, "https://example.com/", false},
      {&files, {}, file, true},
      {&files, {{"Origin", "null"}, {"Referer", file}}, file, true},
      {&files, {{"Origin", "null"}}, file, false},  // a sandboxed frame or a page from data
      {&files, {{"Origin", "null"}, {"Referer", "https://ads.example/"}}, file, false},
      {&files, {{"Origin", "https://example.com"}}, file, false},
      {&files, {}, "https://example.com/", false},
  };
  for (const Case& c : cases) {
    // The requested URL is the same in every row, so only the headers and the page can change the
    // answer.
    lumora::webkit::URLRequest request = lumora::webkit::URLRequest::withURL(*lumora::URL::parse("lmrfile://localhost/persistent/a.png"));
    request.headers = c.headers;
    std::optional<lumora::URL> page = c.page ? lumora::URL::parse(*c.page) : std::nullopt;
    EXPECT_EQ(c.handler->allows(request, page), c.served)
        << (c.handler == &scheme ? "scheme app, " : "file app, ") << c.page.value_or("no page") << ", "
        << c.headers.size() << " headers";
  }
}
