// The file plugin through its script wrapper in the real web view: a page writes
// files into the app container's Documents, reads them back and lists the folder.
#include "test_engine_fixture.h"

#include <filesystem>
#include <fstream>

#include "platform/foundation/AppContainer.h"

namespace lumora::engine_test {
namespace {

// Drives file reads and writes from page script and checks them against files on disk. Each test
// puts the wrapper's source into the bundle, calls start(), maps "file" to LMRFile, waits for
// deviceready, and then polls page variables until the script's promises have settled. Bundle
// files have to be added before start(), which builds the bundle, and the mapping has to follow
// it, because start() creates the view controller. fileWrapper() yields an empty string when the
// script cannot be opened, which the first test turns into a clear failure.
std::string fileWrapper() {
  std::ifstream in(LUMORA_SOURCE_DIR "/js/plugins/File.js");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// TearDown runs before the members are destroyed, so the engine and view controller are released
// while the container's folder still exists.
class FileE2ETest : public EngineTest {
 protected:
  // The container is current before a test calls start(), so the engine and the plugin never run
  // against the previous one.
  void SetUp() override {
    EngineTest::SetUp();
    container = std::make_shared<AppContainer>(containerDir.path());
    ASSERT_TRUE(container->createDirectories());
    AppContainer::setCurrent(container);
  }
  // Constructed with the fixture, so before SetUp replaces the container. As the first of these
  // members it is destroyed last.
  test::ScopedAppGlobals globals;  // puts the current container back
  test::TempDir containerDir;
  // Kept so that tests can ask for documents() and place files there natively before the page
  // loads.
  std::shared_ptr<AppContainer> container;
};

// Each promise step leaves its finding in one object, which is published as window.result only at
// the end, so a single comparison covers the whole sequence.
TEST_F(FileE2ETest, WritesReadsBackAndListsThroughTheWrapper) {
  std::string wrapper = fileWrapper();
  ASSERT_FALSE(wrapper.empty()) << "js/plugins/File.js is missing";
  // page() puts lumora.js in the head and this script in the body, so the bridge module runs
  // before the wrapper.
  bundle.file("www/plugins/File.js", wrapper)
      .file("www/index.html", page("files", "<script src='plugins/File.js'></script>"));
  start();
  // Mapped before the page loads, so the name is known by the time its script calls the plugin.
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
  // A rejected chain sets window.result too, as {failed: ...}, so an error shows up in the
  // comparison below instead of as a timeout.
  ASSERT_TRUE(waitForScript("window.result"));
  Value result = parseJson(evaluate("JSON.stringify(window.result)").get<std::string>()).value();
  // Sizes and ranges count UTF-8 bytes, not characters: the text has 11 characters, two of them
  // two bytes long, so 13 are written. Reading from 1 up to but not including 3 gives the two
  // bytes of the single "é".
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
  // Fatal on a wrong size, so the loop never indexes past the end.
  ASSERT_EQ(bytes.size(), 256u);
  // The cast matters where char is signed: the first byte, 255, would otherwise compare as -1.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), 255 - i) << i;
}

// Byte buffers reach the page as bytes, apart from the callback's script: exact
// (zero bytes, a size above what one evaluation carries), in the order native code
// sent the results, and nothing is left behind once a page has fetched them or has
// gone without fetching them.
TEST_F(FileE2ETest, ByteBuffersArriveExactAndInOrder) {
  // 204807 bytes, deliberately not a round size, so a lost tail would change the length.
  std::string big(200 * 1024 + 7, '\0');
  // Every fifth byte is zero and the others follow the index, for example 37 * 7 = 259 gives 3.
  // The page recomputes the same formula, so no expected data has to be sent to it.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 5 == 0 ? 0 : (i * 7) & 255);
  // The files are written natively, before any plugin call, so the folder has to exist by now; an
  // existing one is left alone.
  std::filesystem::create_directories(container->documents());
  std::ofstream(container->documents() + "/big.bin", std::ios::binary) << big;
  // Built with a count because a literal of zero characters would end at the first one and give an
  // empty file.
  std::ofstream(container->documents() + "/zeros.bin", std::ios::binary) << std::string(3, '\0');
  bundle.file("www/plugins/File.js", fileWrapper())
      .file("www/index.html", page("bytes", "<script src='plugins/File.js'></script>"));
  start();
  viewController->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  // The range 5 to 9 must give four bytes, 0, 42, 49 and 56, which is why its check shifts the
  // index by 5. In the echo part the 150 KiB buffer goes first, so a short result overtaking it
  // would change the recorded order. Its second byte is set to 9 to show that content arrived, not
  // just a length.
  evaluate(R"(
    var F = plugins.File, out = {};
    function same(buffer, length, byteAt) {
      if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== length) return false;
      var bytes = new Uint8Array(buffer);
      for (var i = 0; i < length; i++) if (bytes[i] !== byteAt(i)) return false;
      return true;
    }
    Promise.all([
      F.readAsArrayBuffer('lmrfile://localhost/persistent/big.bin'),
      F.readAsArrayBuffer('lmrfile://localhost/persistent/zeros.bin'),
      F.readAsArrayBuffer('lmrfile://localhost/persistent/big.bin', {start: 5, end: 9}),
    ]).then(function (buffers) {
      out.big = same(buffers[0], 200 * 1024 + 7, function (i) { return i % 5 === 0 ? 0 : (i * 7) & 255; });
      out.zeros = same(buffers[1], 3, function () { return 0; });
      out.range = same(buffers[2], 4, function (i) { i += 5; return i % 5 === 0 ? 0 : (i * 7) & 255; });
    }).then(function () {
      // Results sent one after the other: bytes (large and small) between plain ones.
      var order = [];
      var large = new Uint8Array(150 * 1024);
      large[1] = 9;
      var sent = [large, 'b', new Uint8Array([0, 0]), 'd'];
      return new Promise(function (done) {
        sent.forEach(function (value, i) {
          lumora.exec(function (m) {
            order.push(m instanceof ArrayBuffer ? 'bytes:' + m.byteLength + ':' + new Uint8Array(m)[1] : m);
            if (order.length === sent.length) done(order);
          }, null, 'echo', 'echo', [value]);
        });
      });
    }).then(function (order) { out.order = order; window.result = out; },
            function (e) { window.result = {failed: String(e && e.message || e)}; });
  )");
  ASSERT_TRUE(waitForScript("window.result"));
  Value result = parseJson(evaluate("JSON.stringify(window.result)").get<std::string>()).value();
  EXPECT_EQ(result, (Value{{"big", true},
                           {"zeros", true},
                           {"range", true},
                           {"order", Value::array({"bytes:153600:9", "b", "bytes:2:0", "d"})}}))
      << result.dump();
  // Buffers are held natively until the page has fetched them, so after all the results above none
  // may remain.
  EXPECT_EQ(engine->pageBytes()->count(), 0u);

  // A page that goes before it has fetched its bytes: they go with it.
  evaluate(R"(
    window.fetch = function () { window.fetching = true; return new Promise(function () {}); };
    plugins.File.readAsArrayBuffer('lmrfile://localhost/persistent/big.bin');
  )");
  // The replaced fetch never settles, which keeps the buffer unclaimed; the flag shows that the
  // page has been told about it.
  ASSERT_TRUE(waitForScript("window.fetching"));
  EXPECT_EQ(engine->pageBytes()->count(), 1u);
  engine->webView()->reload();
  ASSERT_TRUE(dispatch::pumpUntil([&] { return engine->pageBytes()->count() == 0; }, kTimeout));
  // The old page was ready as well, so readiness alone proves nothing. The missing flag shows that
  // this is the new document, where the real fetch is back too.
  ASSERT_TRUE(waitForScript("window.lumora && lumora.isDeviceReady() && !window.fetching"));
  evaluate("plugins.File.readAsArrayBuffer('lmrfile://localhost/persistent/zeros.bin')"
           ".then(function (b) { window.again = b.byteLength; })");
  // A fresh read after the reload shows that dropping the old page's buffers did not disturb
  // delivery to the new one.
  EXPECT_TRUE(waitForScript("window.again === 3"));
  EXPECT_EQ(engine->pageBytes()->count(), 0u);
}

// A page whose Content-Security-Policy does not let it fetch "lmrbytes:" gets the
// same ArrayBuffers, in the same order, by message instead.
TEST_F(FileE2ETest, ByteBuffersReachAPageThatMayNotFetchThem) {
  std::string big(100 * 1024 + 1, '\0');
  // A different pattern from the previous test, wrapping at 256: index 20 gives 260, stored as 4.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 13) & 255);
  std::filesystem::create_directories(container->documents());
  std::ofstream(container->documents() + "/big.bin", std::ios::binary) << big;
  // The page is written out by hand because page() has no place for a policy in the head.
  // connect-src limits fetches but not script elements, so both scripts still load.
  bundle.file("www/plugins/File.js", fileWrapper())
      .file("www/index.html",
            "<!doctype html><html><head><meta charset='utf-8'><title>csp</title>"
            "<meta http-equiv='Content-Security-Policy' content=\"connect-src 'none'\">"
            "<script src='lumora.js'></script><script src='plugins/File.js'></script></head><body></body></html>");
  start();
  viewController->mapPluginName("file", "LMRFile");
  ASSERT_TRUE(loadAndWaitForDeviceReady(fileURL("index.html")));

  // The echoes are sent only after the file has been read, so "big" must come first. The direct
  // fetch at the end is a control: it confirms that the policy really refuses the scheme, so the
  // buffers must have come another way.
  evaluate(R"(
    window.order = [];
    function record(m) {
      order.push(m instanceof ArrayBuffer ? 'bytes:' + m.byteLength + ':' + new Uint8Array(m)[1] : m);
    }
    plugins.File.readAsArrayBuffer('lmrfile://localhost/persistent/big.bin').then(function (buffer) {
      var bytes = new Uint8Array(buffer), exact = bytes.length === 100 * 1024 + 1;
      for (var i = 0; exact && i < bytes.length; i++) exact = bytes[i] === ((i * 13) & 255);
      order.push(exact ? 'big' : 'wrong:' + JSON.stringify(buffer));
      var large = new Uint8Array(150 * 1024);
      large[1] = 9;
      [large, 'after', new Uint8Array([7, 8])].forEach(function (value) {
        lumora.exec(record, null, 'echo', 'echo', [value]);
      });
    });
    fetch('lmrbytes://localhost/0').then(function () { window.fetched = 'yes'; },
                                         function () { window.fetched = 'refused'; });
  )");
  // The echoes and the control fetch finish independently, so both are awaited. A failed read
  // would leave the order short and end in a timeout here.
  ASSERT_TRUE(waitForScript("order.length === 4 && window.fetched"));
  // The last entry reads 8 because record() notes the second byte of [7, 8].
  EXPECT_EQ(evaluate("JSON.stringify([order, fetched])").get<std::string>(),
            R"([["big","bytes:153600:9","after","bytes:2:8"],"refused"])");
  // Buffers delivered by message must be released natively as well, although no fetch ever claimed
  // them.
  EXPECT_EQ(engine->pageBytes()->count(), 0u);
}

}  // namespace
}  // namespace lumora::engine_test
