// The application-scheme handler's choice of file, MIME type and media kind.
#include <gtest/gtest.h>

#include "webview/LMRURLSchemeHandler.h"

namespace {

TEST(SchemeHandler, ChoosesTheFileForARequestPath) {
  const std::string base = "/app/App.bundle/www";
  struct Case {
    std::string path;
    std::optional<std::string> file;
  };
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
      {"/_app_file_/var/data/photo.jpg", "/var/data/photo.jpg"},
      {"/_app_file_/var/_app_file_/x.txt", "/var/x.txt"},
  };
  for (const Case& c : cases) {
    bool hasExtension = c.path.find('.') != std::string::npos && c.path != "/..";
    EXPECT_EQ(LMRURLSchemeHandler::filePathForRequestPath(c.path, hasExtension, base, "index.html#/start"), c.file)
        << c.path;
  }
}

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
