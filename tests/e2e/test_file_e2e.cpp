// The file plugin through its script wrapper in the real web view: a page writes
// files into the app container's Documents, reads them back and lists the folder.
#include "test_engine_fixture.h"

#include "platform/foundation/AppContainer.h"

namespace lumora::engine_test {
namespace {

std::string fileWrapper() {
  std::ifstream in(LUMORA_SOURCE_DIR "/js/plugins/File.js");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FileE2ETest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    container = std::make_shared<AppContainer>(containerDir.path());
    ASSERT_TRUE(container->createDirectories());
    AppContainer::setCurrent(container);
  }
  test::ScopedAppGlobals globals;  // puts the current container back
  test::TempDir containerDir;
  std::shared_ptr<AppContainer> container;
};

TEST_F(FileE2ETest, WritesReadsBackAndListsThroughTheWrapper) {
  std::string wrapper = fileWrapper();
  ASSERT_FALSE(wrapper.empty()) << "js/plugins/File.js is missing";
  bundle.file("www/plugins/File.js", wrapper)
      .file("www/index.html", page("files", "<script src='plugins/File.js'></script>"));
  start();
  viewController->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  // Text and every byte value through the bridge, then the folder's listing and a
  // file that is not there.
  evaluate(R"(
    var F = plugins.File, out = {};
    F.requestFileSystem(F.PERSISTENT, 0).then(function (fs) {
      out.fs = fs.name;
      return F.getDirectory(fs.root, 'notes', {create: true});
    }).then(function (dir) {
      out.dir = dir.fullPath;
      return F.getFile(dir, 'a.txt', {create: true}).then(function (file) {
        return F.write(file, 'h\u00e9llo\nw\u00f6rld').then(function (n) {
          out.written = n;
          return F.readAsText(file);
        }).then(function (text) {
          out.text = text;
          return F.readAsText(file, {start: 1, end: 3});
        }).then(function (part) {
          out.part = part;
        });
      }).then(function () {
        return F.getFile(dir, 'bytes.bin', {create: true, exclusive: true});
      }).then(function (file) {
        var bytes = new Uint8Array(256);
        for (var i = 0; i < 256; i++) bytes[i] = 255 - i;
        return F.write(file, bytes).then(function () { return F.readAsArrayBuffer(file); });
      }).then(function (buffer) {
        var bytes = new Uint8Array(buffer);
        out.bytesBack = bytes.length === 256 && Array.prototype.every.call(bytes, function (b, i) { return b === 255 - i; });
        return F.list(dir);
      }).then(function (entries) {
        out.listed = entries.map(function (e) { return e.name + (e.isFile ? ':file' : ':dir'); }).sort();
        return F.getFile(dir, 'missing.txt', {});
      }).then(function () { out.missing = 'found'; },
              function (e) { out.missing = e instanceof F.FileError ? e.code : String(e); });
    }).then(function () { window.result = out; },
            function (e) { window.result = {failed: String(e && e.message || e)}; });
  )");
  ASSERT_TRUE(waitForScript("window.result"));
  Value result = parseJson(evaluate("JSON.stringify(window.result)").get<std::string>()).value();
  EXPECT_EQ(result, (Value{{"fs", "persistent"},
                           {"dir", "/notes/"},
                           {"written", 13},
                           {"text", "h\u00e9llo\nw\u00f6rld"},
                           {"part", "\u00e9"},
                           {"bytesBack", true},
                           {"listed", Value::array({"a.txt:file", "bytes.bin:file"})},
                           {"missing", 1}}))
      << result.dump();

  // The files are where the persistent file system says: the container's Documents.
  EXPECT_EQ(containerDir.read("Documents/notes/a.txt"), "h\u00e9llo\nw\u00f6rld");
  std::string bytes = containerDir.read("Documents/notes/bytes.bin");
  ASSERT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), 255 - i) << i;
}

}  // namespace
}  // namespace lumora::engine_test
