// The asset handler: which file a request reads, the answers it builds (status,
// headers, plain responses for media), MIME types, the served folder switch, and
// that a path under the served folder cannot leave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "localserver/TRVAssetHandler.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

using lumora::URL;
using lumora::test::NamedPipe;
using lumora::test::TempDir;

namespace {

class AssetHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("www/index.html", "<p>home</p>");
    dir_.write("www/assets/app.js", "console.log(1)");
    dir_.write("www/media/clip.MP4", "MOVIEDATA");
    dir_.write("www/media/empty.mp3", "");
    dir_.write("secret.txt", "do not serve");
    dir_.write("outside/photo.jpg", "JPEG");
    handler_ = TRVAssetHandler::initWithBasePath(dir_.file("www"), "tarva");
  }
  TRVAssetAnswer answer(const std::string& url) { return handler_->answerForURL(URL::parse(url).value()); }
  std::string body(const TRVAssetAnswer& a) { return a.data ? std::string(a.data->bytes()) : std::string(); }

  TempDir dir_;
  std::shared_ptr<TRVAssetHandler> handler_;
};

TEST_F(AssetHandler, ServesFilesOfTheFolderWithTypeAndNoCache) {
  struct Case {
    const char* url;
    const char* file;  // relative to the temp dir
    const char* body;
    const char* mime;
  } cases[] = {
      {"tarva://localhost", "www/index.html", "<p>home</p>", "text/html"},
      {"tarva://localhost/", "www/index.html", "<p>home</p>", "text/html"},
      {"tarva://localhost/about", "www/index.html", "<p>home</p>", "text/html"},  // a route, not about/index.html
      {"tarva://localhost/deep/route?x=1#y", "www/index.html", "<p>home</p>", "text/html"},
      {"tarva://localhost/assets/app.js", "www/assets/app.js", "console.log(1)", "text/javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = answer(c.url);
    EXPECT_EQ(a.filePath, dir_.file(c.file));
    EXPECT_EQ(body(a), c.body);
    ASSERT_TRUE(a.response.statusCode);
    EXPECT_EQ(*a.response.statusCode, 200);
    EXPECT_EQ(a.response.headers.size(), 2u);
    EXPECT_EQ(a.response.headers["Content-Type"], c.mime);
    EXPECT_EQ(a.response.headers["Cache-Control"], "no-cache");
    EXPECT_EQ(a.response.url.absoluteString(), c.url);
  }
}

TEST_F(AssetHandler, AnswersNotFoundWithEmptyBody) {
  struct Case {
    const char* url;
    const char* mime;
  } cases[] = {
      {"tarva://localhost/missing.css", "text/css"},
      {"other://localhost/index.html", "text/html"},        // not the handler's scheme
      {"TARVA://localhost/assets/app.js", "text/javascript"},  // compared exactly
      {"tarva://localhost/assets", "text/html"},            // no extension: index.html...
  };
  handler_->setAssetPath(dir_.file("nowhere"));  // ...of a folder that does not exist
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = answer(c.url);
    EXPECT_FALSE(a.data);
    ASSERT_TRUE(a.response.statusCode);
    EXPECT_EQ(*a.response.statusCode, 404);
    EXPECT_EQ(a.response.headers["Content-Type"], c.mime);
    EXPECT_EQ(a.response.headers["Cache-Control"], "no-cache");
  }
}

TEST_F(AssetHandler, PathsThatClimbOutOfTheServedFolderAnswerNotFound) {
  for (const char* url : {"tarva://localhost/%2e%2e/secret.txt", "tarva://localhost/assets/%2E%2E/%2e%2e/secret.txt",
                          "tarva://localhost/..%2fsecret.txt", "tarva://localhost/assets/..%2F..%2Fsecret.txt",
                          "tarva://localhost/%2e%2e/outside/photo.jpg", "tarva://localhost/x%00.js"}) {
    SCOPED_TRACE(url);
    auto a = answer(url);
    EXPECT_FALSE(a.data);
    EXPECT_EQ(a.response.statusCode.value_or(0), 404);
  }
  // Dot segments that stay inside are fine.
  EXPECT_EQ(body(answer("tarva://localhost/assets/%2e%2e/assets/app.js")), "console.log(1)");
}

// "/_app_file_" reads the app's own container and bundle, nothing else of the computer.
TEST_F(AssetHandler, AppFilePathsReadTheAppsContainerAndBundleOnly) {
  lumora::test::ScopedAppGlobals globals;
  lumora::AppContainer::setCurrent(std::make_shared<lumora::AppContainer>(dir_.file("container")));
  lumora::Bundle::setMainBundle(std::make_shared<lumora::Bundle>(dir_.file("App.bundle")));
  dir_.write("container/Documents/photo.jpg", "JPEG");
  dir_.write("App.bundle/www/logo.png", "PNG");
  std::string photo = dir_.file("container/Documents/photo.jpg");
  auto a = answer("tarva://localhost/_app_file_" + photo);
  EXPECT_EQ(a.filePath, photo);
  EXPECT_EQ(body(a), "JPEG");
  EXPECT_EQ(a.response.headers["Content-Type"], "image/jpeg");
  EXPECT_EQ(body(answer("tarva://localhost/_app_file_" + dir_.file("App.bundle/www/logo.png"))), "PNG");
  // Every occurrence goes, not only the first.
  auto twice = answer("tarva://localhost/_app_file_" + dir_.file("container") + "/_app_file_/Documents/photo.jpg");
  EXPECT_EQ(twice.filePath, photo);
  EXPECT_EQ(body(twice), "JPEG");
  for (const std::string& outside :
       {dir_.file("outside/photo.jpg"), dir_.file("container/../secret.txt"), std::string("/etc/hostname")}) {
    SCOPED_TRACE(outside);
    auto refused = answer("tarva://localhost/_app_file_" + outside);
    EXPECT_FALSE(refused.data);
    EXPECT_EQ(refused.response.statusCode.value_or(0), 404);
  }
}

// A file of the app's folders is not a page of the app: without a type from its
// extension it is answered as bytes, never as HTML that would run with the bridge.
// Routes of the app (no extension under the served folder) stay its start page.
TEST_F(AssetHandler, AppFilesOfUnknownTypeAreNotHTML) {
  lumora::test::ScopedAppGlobals globals;
  lumora::AppContainer::setCurrent(std::make_shared<lumora::AppContainer>(dir_.file("container")));
  const std::string script = "<script>lumora.exec()</script>";
  dir_.write("container/Documents/notes", script);
  dir_.write("container/Documents/saved.unknownext", script);
  dir_.write("container/Documents/page.html", script);
  struct Case {
    std::string url;
    std::string type;
    bool nosniff;
  } cases[] = {
      {"tarva://localhost/_app_file_" + dir_.file("container/Documents/notes"), "application/octet-stream", true},
      {"tarva://localhost/_app_file_" + dir_.file("container/Documents/saved.unknownext"), "application/octet-stream",
       true},
      {"tarva://localhost/_app_file_" + dir_.file("container/Documents/page.html"), "text/html", true},
      {"tarva://localhost/about", "text/html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto a = answer(c.url);
    EXPECT_EQ(a.response.statusCode.value_or(0), 200);
    EXPECT_EQ(a.response.headers["Content-Type"], c.type);
    EXPECT_EQ(a.response.headers.count("X-Content-Type-Options") ? a.response.headers["X-Content-Type-Options"] : "",
              c.nosniff ? "nosniff" : "");
  }
}

// Symbolic links inside the served folder are followed only as far as they stay in it.
TEST_F(AssetHandler, LinksDoNotLeadOutOfTheServedFolder) {
  namespace fs = std::filesystem;
  fs::create_directory_symlink(dir_.file("outside"), dir_.file("www/sub"));
  fs::create_symlink("../secret.txt", dir_.file("www/out.txt"));
  fs::create_symlink(dir_.file("secret.txt"), dir_.file("www/absolute.txt"));
  fs::create_symlink("assets/app.js", dir_.file("www/alias.js"));
  fs::create_symlink(dir_.file("www/assets/app.js"), dir_.file("www/absolute-alias.js"));
  for (const char* url :
       {"tarva://localhost/sub%2F..%2Fsecret.txt", "tarva://localhost/sub/../secret.txt", "tarva://localhost/out.txt",
        "tarva://localhost/absolute.txt", "tarva://localhost/sub/photo.jpg"}) {
    SCOPED_TRACE(url);
    auto a = answer(url);
    EXPECT_FALSE(a.data);
    EXPECT_EQ(a.response.statusCode.value_or(0), 404);
  }
  EXPECT_EQ(body(answer("tarva://localhost/alias.js")), "console.log(1)");
  EXPECT_EQ(body(answer("tarva://localhost/absolute-alias.js")), "console.log(1)");
}

TEST_F(AssetHandler, MediaIsMappedAndAnsweredPlainlyWithItsLength) {
  auto a = answer("tarva://localhost/media/clip.MP4");
  ASSERT_TRUE(a.data);
  EXPECT_TRUE(a.data->isMapped());
  EXPECT_EQ(body(a), "MOVIEDATA");
  EXPECT_FALSE(a.response.statusCode);
  EXPECT_EQ(a.response.mimeType, "video/mp4");
  EXPECT_EQ(a.response.expectedContentLength, 9);
  EXPECT_FALSE(a.response.textEncodingName);
  EXPECT_TRUE(a.response.headers.empty());

  // An empty media file cannot be mapped: read plainly, still a plain response.
  auto empty = answer("tarva://localhost/media/empty.mp3");
  ASSERT_TRUE(empty.data);
  EXPECT_FALSE(empty.data->isMapped());
  EXPECT_EQ(empty.response.expectedContentLength, 0);
  // A missing media file is a 404 like any other.
  EXPECT_EQ(answer("tarva://localhost/media/none.mov").response.statusCode.value_or(0), 404);
}

// Only regular files are served. Anything else answers 404 at once: a named pipe
// would hold an open for reading (and the main thread) until a writer came.
TEST_F(AssetHandler, AnythingButARegularFileAnswersNotFoundAtOnce) {
  NamedPipe script(dir_.file("www/pipe.js"));
  NamedPipe media(dir_.file("www/media/pipe.mp4"));
  dir_.write("www/folder.css/inside.css", "");
  const std::pair<std::string, NamedPipe*> cases[] = {
      {"tarva://localhost/pipe.js", &script},
      {"tarva://localhost/media/pipe.mp4", &media},
      {"tarva://localhost/_app_file_" + script.path(), &script},
      {"tarva://localhost/folder.css", &script},
      {"tarva://localhost/_app_file_/dev/null", &script},
  };
  for (const auto& entry : cases) {
    const std::string& url = entry.first;
    SCOPED_TRACE(url);
    TRVAssetAnswer a;
    EXPECT_TRUE(entry.second->runsWithoutBlocking([&] { a = answer(url); })) << "blocked on the named pipe";
    EXPECT_FALSE(a.data);
    EXPECT_EQ(a.response.statusCode.value_or(0), 404);
  }
}

TEST_F(AssetHandler, SetAssetPathSwitchesTheServedFolder) {
  dir_.write("snap1/index.html", "<p>snapshot</p>");
  EXPECT_EQ(body(answer("tarva://localhost/")), "<p>home</p>");
  handler_->setAssetPath(dir_.file("snap1"));
  EXPECT_EQ(body(answer("tarva://localhost/")), "<p>snapshot</p>");
  EXPECT_EQ(answer("tarva://localhost/assets/app.js").response.statusCode.value_or(0), 404);
}

TEST(AssetHandlerTypes, MimeTypesAndMediaExtensions) {
  EXPECT_EQ(TRVAssetHandler::getMimeType(""), "text/html");
  EXPECT_EQ(TRVAssetHandler::getMimeType("css"), "text/css");
  EXPECT_EQ(TRVAssetHandler::getMimeType("PNG"), "image/png");
  EXPECT_EQ(TRVAssetHandler::getMimeType("js"), "text/javascript");
  EXPECT_EQ(TRVAssetHandler::getMimeType("wasm"), "application/wasm");
  EXPECT_EQ(TRVAssetHandler::getMimeType("nosuchextension"), "application/octet-stream");

  for (const char* media : {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav", "MP4", "Wav"}) {
    EXPECT_TRUE(TRVAssetHandler::isMediaExtension(media)) << media;
  }
  for (const char* other : {"", "js", "ogg", "webm", "mp", "mp44", "png"}) {
    EXPECT_FALSE(TRVAssetHandler::isMediaExtension(other)) << other;
  }
}

}  // namespace
