// `lumora create` then `lumora run` on the result, as a person would: the page's
// console on standard output, native lines on standard error, a screenshot, and
// exit status 0 after --quit-after.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "bridge/LMRWebViewEngineRegistry.h"
#include "platform/services/PhotoLibrary.h"
#include "support/PhotoFiles.h"
#include "support/RunCommand.h"
#include "support/RunningApp.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {


using lumora::test::shellQuoted;

struct Outcome : lumora::test::CommandOutcome {
  std::string err;
};

// Runs the command line with a time limit; standard error goes through a file.
Outcome runLumora(const std::string& arguments, const lumora::test::TempDir& dir) {
  std::string errFile = dir.file("stderr.txt");
  Outcome outcome{lumora::test::runCommand("timeout 120 " + shellQuoted(lumora::test::lumoraProgram()) + " " + arguments + " 2>" +
                                           shellQuoted(errFile))};
  outcome.err = fs::exists(errFile) ? dir.read("stderr.txt") : "";
  return outcome;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LumoraRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(lumora::test::lumoraProgram())) GTEST_SKIP() << "the lumora program is not built";
  }
  lumora::test::TempDir dir;
};

TEST_F(LumoraRun, RunsACreatedAppPrintsItsConsoleAndWritesTheScreenshot) {
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  const std::string app = dir.file("Hello");
  Outcome created = runLumora("create " + shellQuoted(app) + " --id org.lumora.e2e --name Hello", dir);
  ASSERT_EQ(created.status, 0) << created.err;
  // One line of each level besides the template's own "deviceready".
  std::string page = dir.read("Hello/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body + 6,
              "<script>console.info('info', 1); console.warn({a: [1, 2]}); console.error('error line');</script>");
  dir.write("Hello/www/index.html", page);

  const std::string shot = dir.file("shot.png");
  Outcome run = runLumora("run " + shellQuoted(app) + " --data-dir " + shellQuoted(dir.file("data")) +
                              " --quit-after 1 --screenshot " + shellQuoted(shot),
                          dir);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = linesOf(run.out);
  for (const char* expected : {"[log] deviceready", "[info] info 1", "[warn] {\"a\":[1,2]}", "[error] error line"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << run.out;
  }
  for (const auto& line : lines) {
    EXPECT_TRUE(line.rfind("[log] ", 0) == 0 || line.rfind("[info] ", 0) == 0 || line.rfind("[warn] ", 0) == 0 ||
                line.rfind("[error] ", 0) == 0)
        << "not a console line on standard output: " << line;
  }
  EXPECT_NE(run.err.find("[LMRTimer][TotalPluginStartup]"), std::string::npos) << run.err;

  // The window at the phone's size in its pixels (scale 2), showing the page (its
  // background colour) rather than the launch view.
  GError* error = nullptr;
  GdkTexture* texture = gdk_texture_new_from_filename(shot.c_str(), &error);
  ASSERT_TRUE(texture) << (error ? error->message : "no texture");
  EXPECT_EQ(gdk_texture_get_width(texture), 750);
  EXPECT_EQ(gdk_texture_get_height(texture), 1334);
  std::vector<guchar> pixels(static_cast<std::size_t>(750) * 1334 * 4);
  gdk_texture_download(texture, pixels.data(), 750 * 4);
  g_object_unref(texture);
  const guchar* p = &pixels[(static_cast<std::size_t>(1200) * 750 + 374) * 4];  // B, G, R, A
  EXPECT_NEAR(p[2], 0xf4, 3);
  EXPECT_NEAR(p[1], 0xf6, 3);
  EXPECT_NEAR(p[0], 0xf8, 3);
  // The app's tmp folder is emptied when it ends.
  EXPECT_TRUE(fs::is_empty(dir.file("data/tmp")));
}

// The colour of one pixel of a PNG file, as 0xRRGGBB; nothing when it cannot be read.
std::optional<unsigned> pixelAt(const std::string& png, int x, int y) {
  GdkTexture* texture = gdk_texture_new_from_filename(png.c_str(), nullptr);
  if (!texture) return std::nullopt;
  const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
  std::vector<guchar> pixels(static_cast<std::size_t>(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  if (x >= width || y >= height) return std::nullopt;
  const guchar* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];  // B, G, R, A
  return (unsigned{p[2]} << 16) | (unsigned{p[1]} << 8) | p[0];
}

// The picture shows what the window shows when the app quits: a page that covers
// itself with a magenta block when a plugin's answer arrives (and logs that it did)
// is pictured with the block, run after run, however soon after the answer it quits.
TEST_F(LumoraRun, TheScreenshotShowsWhatThePluginsAnswersPainted) {
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  const std::string app = dir.file("Painter");
  Outcome created = runLumora("create " + shellQuoted(app) + " --id org.lumora.painter", dir);
  ASSERT_EQ(created.status, 0) << created.err;
  std::string page = dir.read("Painter/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body + 6, R"(
    <div id="block" style="display:none;position:fixed;left:0;top:0;right:0;bottom:0;background:#d01c8b"></div>
    <script>
      document.addEventListener('deviceready', function () {
        lumora.exec(function (info) {
          document.getElementById('block').style.display = 'block';
          console.log('painted for ' + info.model);
        }, function (error) { console.log('no answer: ' + error); }, 'Device', 'getDeviceInfo', []);
      });
    </script>)");
  dir.write("Painter/www/index.html", page);

  for (const char* quitAfter : {"1", "0.5", "2", "1", "3"}) {
    SCOPED_TRACE(std::string("--quit-after ") + quitAfter);
    const std::string shot = dir.file("painted.png");
    fs::remove(shot);
    Outcome run = runLumora("run " + shellQuoted(app) + " --data-dir " + shellQuoted(dir.file("data")) +
                                " --quit-after " + quitAfter + " --screenshot " + shellQuoted(shot),
                            dir);
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = linesOf(run.out);
    ASSERT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("[log] painted for ", 0) == 0; }),
              lines.end())
        << run.out;
    // Below the status bar, in the middle of the page (pixels at the phone's scale 2).
    EXPECT_EQ(pixelAt(shot, 374, 800), 0xd01c8bu);
  }
}

TEST_F(LumoraRun, ABrokenBundleEndsWithOneClearLine) {
  lumora::test::TempDir bundles;
  bundles.write("NoConfig/Info.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                "<string>a.b</string></dict></plist>");
  struct Case {
    std::string path;
    std::string message;
  };
  for (const Case& c : {Case{bundles.file("Missing"), "lumora run: no app bundle at '" + bundles.file("Missing") + "'\n"},
                        Case{bundles.file("NoConfig"),
                             "lumora run: the app bundle '" + bundles.file("NoConfig") + "' has no config.xml\n"}}) {
    Outcome run = runLumora("run " + shellQuoted(c.path), dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

// The app shows a photo of the library folder given with --photos through its
// lmrfile: URL; a folder that is not there ends the run with one clear line.
TEST_F(LumoraRun, ThePageShowsAPhotoOfTheLibraryFolder) {
  if (!LMRWebViewEngineRegistry::shared().classNamed("LMRWebViewEngine")) GTEST_SKIP() << "no web view engine";
  const std::string app = dir.file("Photos");
  Outcome created = runLumora("create " + shellQuoted(app) + " --id org.lumora.photos", dir);
  ASSERT_EQ(created.status, 0) << created.err;
  dir.write("library/IMG_0007.JPG", lumora::test::encodeImage(12, 9, "jpeg"));
  std::string asset = *lumora::PhotoLibrary::urlForFileName("IMG_0007.JPG");
  std::string page = dir.read("Photos/www/index.html");
  auto body = page.find("<body>");
  ASSERT_NE(body, std::string::npos);
  page.insert(body + 6, "<img src='lmrfile://localhost/assets-library" + asset.substr(std::string("assets-library:/").size()) +
                            "' onload=\"console.log('photo ' + this.naturalWidth + 'x' + this.naturalHeight)\">");
  dir.write("Photos/www/index.html", page);

  Outcome run = runLumora("run " + shellQuoted(app) + " --data-dir " + shellQuoted(dir.file("data")) + " --photos " +
                              shellQuoted(dir.file("library")) + " --quit-after 1",
                          dir);
  ASSERT_EQ(run.status, 0) << run.err;
  auto lines = linesOf(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[log] photo 12x9"), lines.end()) << run.out;

  Outcome missing = runLumora("run " + shellQuoted(app) + " --photos " + shellQuoted(dir.file("nowhere")), dir);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "lumora run: no photo library folder at '" + dir.file("nowhere") + "'\n");
}

}  // namespace
