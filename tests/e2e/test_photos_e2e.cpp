// File-system URLs in the real web view: the app's page shows a photo from
// "persistent" and one from the photo library through lmrfile: URLs and fetches
// them; a missing file reads as 404; a page of another origin, or of the in-app
// browser, cannot read them.
#include "inappbrowser_fixture.h"

#include <fstream>

#include "platform/foundation/AppContainer.h"
#include "platform/services/PhotoLibrary.h"
#include "support/PhotoFiles.h"

namespace lumora::engine_test {
namespace {

// The page that checks everything and leaves its findings in window.result.
constexpr const char* kCheckScript = R"(
  function loaded(img) {
    return new Promise(function (resolve) {
      if (img.complete) return resolve();
      img.onload = img.onerror = function () { resolve(); };
    });
  }
  function status(url) {
    return fetch(url).then(function (r) {
      return r.arrayBuffer().then(function (b) { return r.status + ' ' + (r.headers.get('Content-Type') || '') + ' ' + b.byteLength; });
    }, function (e) { return 'failed'; });
  }
  var p = document.getElementById('persistent'), a = document.getElementById('asset');
  Promise.all([loaded(p), loaded(a)]).then(function () {
    var out = {persistent: p.naturalWidth + 'x' + p.naturalHeight, asset: a.naturalWidth + 'x' + a.naturalHeight};
    return status(p.src).then(function (s) { out.fetched = s; return status(a.src); })
      .then(function (s) { out.fetchedAsset = s; return status('lmrfile://localhost/persistent/missing.png'); })
      .then(function (s) { out.missing = s; return status('lmrfile://localhost/root/etc/hostname'); })
      .then(function (s) { out.root = s; return out; });
  }).then(function (out) {
    // A frame of another origin tries the same fetch.
    if (!OTHER_ORIGIN_PAGE) return window.result = out;
    window.addEventListener('message', function (e) { out.otherOrigin = e.data; window.result = out; });
    var frame = document.createElement('iframe');
    frame.src = OTHER_ORIGIN_PAGE;
    document.body.appendChild(frame);
  });
)";

// Loaded in a frame under another host, this page tries to fetch the photo and reports to its
// parent. Both outcomes post a message, because the parent stores window.result only once one
// arrives; a silent refusal would leave the test waiting. The target '*' lets the message reach a
// parent of a different origin.
constexpr const char* kOtherOriginPage = R"(<!doctype html><script>
  fetch('lmrfile://localhost/persistent/photo.png').then(function (r) { parent.postMessage('read ' + r.status, '*'); },
                                                         function () { parent.postMessage('refused', '*'); });
</script>)";

class PhotosE2ETest : public EngineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    container = std::make_shared<AppContainer>(containerDir.path());
    ASSERT_TRUE(container->createDirectories());
    AppContainer::setCurrent(container);
    PhotoLibrary::current().setFolder(containerDir.path() + "/Photos");
    std::filesystem::create_directories(containerDir.path() + "/Photos");
  }
  // The photo library is reached through current() and is not a member of the fixture, so a folder
  // left set here would still be set for later tests.
  void TearDown() override {
    EngineTest::TearDown();
    PhotoLibrary::current().reset();
  }
  test::ScopedAppGlobals globals;  // puts the current container back
  test::TempDir containerDir;
  std::shared_ptr<AppContainer> container;
};

TEST_P(PhotosE2ETest, ThePageShowsAndFetchesPhotosThatOtherOriginsCannotRead) {
  const std::string scheme = GetParam();
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the page loads it and before its size is read below.
  std::ofstream(container->documents() + "/photo.png", std::ios::binary) << test::encodeImage(7, 5, "png");
  std::ofstream(containerDir.path() + "/Photos/IMG_0001.JPG", std::ios::binary)
      << test::withExifDate(test::encodeImage(12, 9, "jpeg"), "2021:07:04 12:30:15");
  std::string asset = *PhotoLibrary::urlForFileName("IMG_0001.JPG");
  std::string assetSrc = "lmrfile://localhost/assets-library" + asset.substr(std::string("assets-library:/").size());

  // The other origin: the same app scheme under another host. (Pages from files
  // load no frame of another origin without a navigation rule that allows it.)
  std::string otherPage = scheme.empty() ? std::string() : scheme + "://elsewhere.example/other.html";
  bundle.file("www/other.html", kOtherOriginPage)
      .file("www/index.html", page("photos", "<img id='persistent' src='lmrfile://localhost/persistent/photo.png'>"
                                             "<img id='asset' src='" + assetSrc + "'>"));
  start(scheme.empty() ? Value::object() : Value{{"scheme", scheme}});
  viewController->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(viewController->getCommandInstance("file"));  // registers the URL protocol
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "photos"));

  // dump() turns the address into a quoted JavaScript string. The variable has to be set ahead of
  // the script that reads it; an empty address counts as false there, so the script stores its
  // result without making a frame.
  evaluate("var OTHER_ORIGIN_PAGE = " + Value(otherPage).dump() + ";" + kCheckScript);
  // The script assigns window.result only at the end of its promise chain, so once it is set no
  // field is still to come.
  ASSERT_TRUE(waitForScript("window.result"));
  Value result = parseJson(evaluate("JSON.stringify(window.result)").get<std::string>()).value();
  auto size = [](const std::string& path) { return std::to_string(std::filesystem::file_size(path)); };
  // The fetched entries read "status type length", with the length taken from the file on disk so
  // that no encoder's output size is fixed here. "404  0" has two spaces because the content type
  // between them is empty.
  Value expected{{"persistent", "7x5"},
                 {"asset", "12x9"},
                 {"fetched", "200 image/png " + size(container->documents() + "/photo.png")},
                 {"fetchedAsset", "200 image/jpeg " + size(containerDir.path() + "/Photos/IMG_0001.JPG")},
                 {"missing", "404  0"},
                 {"root", "404  0"}};
  // The comparison covers the whole object, so the run from files also fails if an otherOrigin
  // entry turns up.
  if (!scheme.empty()) expected["otherOrigin"] = "refused";
  EXPECT_EQ(result, expected) << result.dump();
}

// A test name suffix may not be empty, so the scheme cannot serve as one. The first character
// decides instead: 'a' of "app" gives AppScheme, the terminating zero of "" gives FileURLs.
INSTANTIATE_TEST_SUITE_P(AppSchemeAndFiles, PhotosE2ETest, ::testing::Values("app", ""),
                         [](const auto& info) { return std::string(*info.param ? "AppScheme" : "FileURLs"); });

class PhotosInBrowserTest : public InAppBrowserTest {
 protected:
  void SetUp() override {
    InAppBrowserTest::SetUp();
    container = std::make_shared<AppContainer>(containerDir.path());
    ASSERT_TRUE(container->createDirectories());
    AppContainer::setCurrent(container);
  }
  test::ScopedAppGlobals globals;  // puts the current container back
  test::TempDir containerDir;
  std::shared_ptr<AppContainer> container;
};

// The same probe runs in the app's page and then in the browser's. The first must succeed, which
// shows that the photo and the plugin work and that the later refusal comes from where the page
// lives.
TEST_F(PhotosInBrowserTest, TheBrowsersPagesCannotReadWhatTheAppsPageReads) {
  std::ofstream(container->documents() + "/photo.png", std::ios::binary) << test::encodeImage(7, 5, "png");
  http.pages["/a.html"] = "<!doctype html><title>A</title>";
  startApp();
  // A fatal assertion inside a helper returns only from that helper, so the test has to stop
  // itself here.
  ASSERT_FALSE(HasFatalFailure());
  viewController->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(viewController->getCommandInstance("file"));
  // 'pending' is set at once and replaced when the fetch settles, which gives the waits below
  // something to poll. The closing true makes the script's value a plain one rather than the
  // promise.
  const std::string probe =
      "window.probe = 'pending'; fetch('lmrfile://localhost/persistent/photo.png').then("
      "function (r) { window.probe = 'read ' + r.status; }, function () { window.probe = 'refused'; }); true";

  evaluate(probe);
  ASSERT_TRUE(waitForScript("window.probe !== 'pending'"));
  EXPECT_EQ(evaluate("window.probe"), Value("read 200"));

  run("open(" + Value(http.url("/a.html")).dump() + ", '_blank', '')");
  // The probe must run in the loaded page, so the test waits for the browser's loadstop event
  // first.
  ASSERT_TRUE(waitForScript("events.some(function (e) { return e.type === 'loadstop'; })"));
  evaluateInBrowser(probe);
  // A timeout here does not end the test, so the next line still reports the value the probe was
  // left with.
  EXPECT_TRUE(dispatch::pumpUntil([&] { return evaluateInBrowser("window.probe") != Value("pending"); }, kTimeout));
  EXPECT_EQ(evaluateInBrowser("window.probe"), Value("refused"));
}

}  // namespace
}  // namespace lumora::engine_test
