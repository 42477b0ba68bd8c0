// Writing at positions, truncating, and the four ways of reading (with ranges).
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "plugins/file/LMRBackupExclusion.h"
#include "support/KillDuringWrites.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::Value;
namespace fs = std::filesystem;

namespace {

void put(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

}  // namespace

TEST(FileWrite, PositionsTruncationAndDataKinds) {
  FileFixture f;
  const std::string hundred(100, 'a');
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nothing: no file
    Value data;
    std::int64_t position;
    Answer answer;
    std::optional<std::string> after;  // nothing: still no file
  };
  const std::vector<Case> cases = {
      {"text at 0 replaces", hundred, "0123456789", 0, ok(10), "0123456789"},
      {"text at 50 keeps the head", hundred, "0123456789", 50, ok(10), std::string(50, 'a') + "0123456789"},
      {"at the end appends", "abc", "de", 3, ok(2), "abcde"},
      {"past the end fills with zeros", "ab", "c", 4, ok(1), std::string("ab\0\0c", 5)},
      {"creates a missing file", std::nullopt, "new", 0, ok(3), "new"},
      {"unicode text as UTF-8", std::nullopt, "é€", 0, ok(5), "é€"},
      {"bytes", "zzzz", lumora::makeBytes(std::string("\x00\xff\x01", 3)), 1, ok(3), std::string("z\x00\xff\x01", 4)},
      {"empty text empties", hundred, "", 0, ok(0.0), ""},
      {"empty text creates nothing", std::nullopt, "", 0, ok(0.0), std::nullopt},
      {"wrong kind is refused and the file kept", hundred, 42, 0, error("Invalid parameter type"), hundred},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = f.documents("w.bin");
    fs::remove(path);
    if (c.before) put(path, *c.before);
    Answer got = f.call("write", {persistent("/w.bin"), c.data, c.position});
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(got.message.is_number_float(), c.answer.message.is_number_float());
    if (c.after) {
      EXPECT_EQ(contents(path), *c.after);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  EXPECT_EQ(f.call("write", {persistent("/nodir/x.txt"), "x", 0}), error(9));
  EXPECT_EQ(f.call("write", {"lmrfile://localhost/nosuch/x", "x", 0}), ioError(1));
}

TEST(FileWrite, Truncate) {
  FileFixture f;
  const std::string hundred(100, 'b');
  struct Case {
    std::int64_t length;
    Answer answer;
    std::string after;
  };
  const std::vector<Case> cases = {
      {10, ok(10), std::string(10, 'b')},
      {200, ok(200), hundred + std::string(100, '\0')},
      {0, ok(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    put(f.documents("t.bin"), hundred);
    EXPECT_EQ(f.call("truncate", {persistent("/t.bin"), c.length}), c.answer);
    EXPECT_EQ(contents(f.documents("t.bin")), c.after);
  }
  EXPECT_EQ(f.call("truncate", {persistent("/missing.bin"), 5}), ok(0));
  EXPECT_FALSE(fs::exists(f.documents("missing.bin")));
}

TEST(FileRead, RangesAndKinds) {
  FileFixture f;
  put(f.documents("d.txt"), "0123456789");
  put(f.documents("bin.dat"), std::string("\x00\x41\xe9\xff", 4));
  put(f.documents("bad.txt"), "ok\xff");
  put(f.documents("empty.txt"), "");
  struct Case {
    std::string action;
    Value arguments;
    Answer answer;
  };
  auto bytes = [](std::string_view s) { return lumora::makeBytes(s); };
  const std::vector<Case> cases = {
      {"readAsText", {persistent("/d.txt"), "UTF-8", 0, -1}, ok("0123456789")},
      {"readAsText", {persistent("/d.txt"), "utf-8", 2, 5}, ok("234")},
      {"readAsText", {persistent("/d.txt"), "UTF-8", 2, -1}, ok("23456789")},
      {"readAsText", {persistent("/d.txt"), "UTF-8", 8, 100}, ok("89")},
      {"readAsText", {persistent("/d.txt"), "UTF-8", 5, 2}, ok("56789")},     // end before start: to the end
      {"readAsText", {persistent("/d.txt"), "UTF-8", -3, 4}, ok("0123456")},  // end - start bytes from 0
      {"readAsText", {persistent("/d.txt"), "UTF-8", 20, -1}, ok("")},
      {"readAsText", {persistent("/empty.txt"), "UTF-8", 0, -1}, ok("")},
      {"readAsText", {persistent("/d.txt"), "ISO-8859-1", 0, -1}, ioError(5)},
      {"readAsText", {persistent("/bad.txt"), "UTF-8", 0, -1}, ioError(5)},
      {"readAsText", {persistent("/missing.txt"), "UTF-8", 0, -1}, ioError(1)},
      {"readAsText", {"lmrfile://localhost/nosuch/d.txt", "UTF-8", 0, -1}, ioError(1)},
      {"readAsDataURL", {persistent("/d.txt"), 0, 3}, ok("data:text/plain;base64,MDEy")},
      {"readAsDataURL", {persistent("/bin.dat"), 0, -1}, ok("data:*/*;base64,AEHp/w==")},
      {"readAsArrayBuffer", {persistent("/bin.dat"), 1, 3}, ok(bytes("A\xe9"))},
      {"readAsArrayBuffer", {persistent("/missing"), 0, -1}, ioError(1)},
      {"readAsArrayBuffer", {"lmrfile://localhost/assets-library/a.jpg", 0, -1}, ioError(1)},
      {"readAsDataURL", {"lmrfile://localhost/assets-library/a.jpg", 0, -1}, ioError(1)},
      {"readAsBinaryString",
       {persistent("/bin.dat"), 0, -1},
       ok(std::string("\x00"
                      "A\u00e9\u00ff",
                      6))},
      {"readAsText", {persistent("/"), "UTF-8", 0, -1}, ioError(4)},  // a directory: no regular file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.arguments.dump());
    EXPECT_EQ(f.call(c.action, c.arguments), c.answer);
  }
}

// Bytes are read in place and data URLs encoded piece by piece as the file is read: a file of
// several pieces must come back byte for byte, whole and in ranges that start and end
// inside a piece.
TEST(FileRead, LargeFilesComeBackByteExact) {
  FileFixture f;
  std::string data((3u << 20) + 1, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 11));
  put(f.documents("big.txt"), data);
  struct Case {
    std::int64_t start, end;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, -1, data},
      {1, -1, data.substr(1)},
      {5, 2500001, data.substr(5, 2500001 - 5)},
      {786431, 786434, data.substr(786431, 3)},
  };
  auto decoded = [](const Value& text) {
    return lumora::base64Decode(text.get<std::string>()).value_or(lumora::Bytes{});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    lumora::Bytes expected(c.expected.begin(), c.expected.end());

    Answer buffer = f.call("readAsArrayBuffer", {persistent("/big.txt"), c.start, c.end});
    ASSERT_EQ(buffer.status, LMRCommandStatusOK);
    ASSERT_TRUE(buffer.message.is_binary());
    EXPECT_TRUE(static_cast<const lumora::Bytes&>(buffer.message.get_binary()) == expected);

    Answer url = f.call("readAsDataURL", {persistent("/big.txt"), c.start, c.end});
    ASSERT_EQ(url.status, LMRCommandStatusOK);
    const std::string prefix = "data:text/plain;base64,";
    std::string text = url.message.get<std::string>();
    ASSERT_EQ(text.rfind(prefix, 0), 0u);
    EXPECT_TRUE(decoded(text.substr(prefix.size())) == expected);
  }
}

TEST(FileRead, OnlyUtf8IsLogged) {
  FileFixture f;
  put(f.documents("d.txt"), "x");
  lumora::LogCapture log;
  f.call("readAsText", {persistent("/d.txt"), "latin1", 0, -1});
  EXPECT_TRUE(log.contains("Only UTF-8 encodings are currently supported by readAsText"));
}

namespace {

// A file system whose reads complete later, when the test says so, as a photo library
// does; only reads are served.
class LaterFilesystem : public LMRFileSystem {
 public:
  LaterFilesystem() : LMRFileSystem("later") {}
  Result entryForLocalURI(const LMRFilesystemURL&) override { return nullptr; }
  Result getFileForURL(const LMRFilesystemURL&, const std::string&, const Value&) override { return nullptr; }
  Result getParentForURL(const LMRFilesystemURL&) override { return nullptr; }
  Result setMetadataForURL(const LMRFilesystemURL&, const Value&) override { return nullptr; }
  Result removeFileAtURL(const LMRFilesystemURL&) override { return nullptr; }
  Result recursiveRemoveFileAtURL(const LMRFilesystemURL&) override { return nullptr; }
  Result readEntriesAtURL(const LMRFilesystemURL&) override { return nullptr; }
  Result truncateFileAtURL(const LMRFilesystemURL&, std::uint64_t) override { return nullptr; }
  Result writeToFileAtURL(const LMRFilesystemURL&, const lumora::Bytes&, bool) override { return nullptr; }
  void copyFileToURL(const LMRFilesystemURL&, const std::string&, const std::shared_ptr<LMRFileSystem>&,
                     const LMRFilesystemURL&, bool, ResultCallback) override {}
  void readFileAtURL(const LMRFilesystemURL&, std::int64_t, std::int64_t, ReadCallback callback) override {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(callback));
  }
  void getFileMetadataForURL(const LMRFilesystemURL&, ResultCallback) override {}
  std::optional<Value> makeEntryForLocalURL(const LMRFilesystemURL&) override { return std::nullopt; }
  Value makeEntryForPath(const std::string&, bool) override { return Value(); }

  std::mutex mutex;
  std::vector<ReadCallback> pending;
};

// Fills freed memory of this thread's recent allocations with a pattern, so that a
// use of something already destroyed reads the pattern instead of the old value.
std::vector<std::unique_ptr<unsigned char[]>> scribbleFreedMemory() {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  for (std::size_t size = 8; size <= 1024; size += 8) {
    for (int i = 0; i < 8; ++i) {
      blocks.emplace_back(new unsigned char[size]);
      std::memset(blocks.back().get(), 0xA5, size);
    }
  }
  return blocks;
}

}  // namespace

// The completion of a read may run after the action's background work has ended and
// its locals are gone: it must own what it uses.
TEST(FileRead, CompletionsThatComeLaterStillAnswer) {
  FileFixture f;
  auto later = std::make_shared<LaterFilesystem>();
  f.plugin->registerFilesystem(later);
  std::vector<std::thread> workers;
  std::atomic<int> finished{0};
  std::mutex scribbleMutex;
  std::vector<std::unique_ptr<unsigned char[]>> scribbles;
  f.recorder->setBackgroundRunner([&](std::function<void()> work) {
    workers.emplace_back([&, work = std::move(work)]() mutable {
      work();
      work = nullptr;
      auto blocks = scribbleFreedMemory();
      std::lock_guard lock(scribbleMutex);
      for (auto& b : blocks) scribbles.push_back(std::move(b));
      ++finished;
    });
  });
  const std::vector<std::pair<std::string, Value>> reads = {
      {"readAsText", {"lmrfile://localhost/later/a.txt", "UTF-8", 0, -1}},
      {"readAsBinaryString", {"lmrfile://localhost/later/a.txt", 0, -1}},
  };
  for (std::size_t i = 0; i < reads.size(); ++i) {
    SCOPED_TRACE(reads[i].first);
    std::string id = "Later" + std::to_string(i);
    (*f.plugin->actionNamed(reads[i].first))(*f.plugin, LMRInvokedUrlCommand(reads[i].second, id, "File",
                                                                             reads[i].first));
    ASSERT_TRUE(lumora::dispatch::pumpUntil([&] { return finished == static_cast<int>(i) + 1; }));
    LMRFileSystem::ReadCallback callback;
    {
      std::lock_guard lock(later->mutex);
      ASSERT_EQ(later->pending.size(), 1u);
      callback = std::move(later->pending.back());
      later->pending.clear();
    }
    const std::string text = "later";
    callback(lumora::Bytes(text.begin(), text.end()), "text/plain", 0);
    auto results = f.recorder->resultsFor(id);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ((Answer{results[0]->status(), results[0]->message()}), ok("later"));
  }
  for (auto& w : workers) w.join();
}

// A write replaces the file's content but keeps what belongs to the file: its
// permissions, its mark of being left out of backups, and a symbolic link to it.
TEST(FileWrite, KeepsModeBackupMarkAndLinks) {
  FileFixture f;
  std::string real = f.documents("real.txt");
  put(real, "old content");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  bool marked = lmr_setExcludedFromBackup(real, true);  // false where the file system has no marks
  fs::create_symlink(real, f.documents("link.txt"));
  EXPECT_EQ(f.call("write", {persistent("/link.txt"), "new", 0}), ok(3));
  EXPECT_TRUE(fs::is_symlink(f.documents("link.txt")));
  EXPECT_EQ(contents(real), "new");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(lmr_isExcludedFromBackup(real), marked);
  EXPECT_EQ(f.call("write", {persistent("/real.txt"), "er", 1}), ok(2));
  EXPECT_EQ(contents(real), "ner");
}

namespace {
// Descriptors of this process open on `name` or on what was called so before a rename.
int descriptorsOn(const std::string& name) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.find(name) != std::string::npos) ++count;
  }
  return count;
}
}  // namespace

// Large replaced content is freed on the global queue after the answer: its descriptor
// is closed then and not leaked, and a write inside the file still keeps the part
// before its position from the old content.
TEST(FileWrite, LargeReplacedContentIsClosedAfterTheAnswer) {
  FileFixture f;
  std::string path = f.documents("big.txt");
  put(path, std::string(3 << 20, 'a'));
  const std::string replacement(2 << 20, 'b');
  EXPECT_EQ(f.call("write", {persistent("/big.txt"), replacement, 0}), ok(replacement.size()));
  EXPECT_EQ(contents(path), replacement);
  EXPECT_EQ(f.call("write", {persistent("/big.txt"), "cc", 1 << 20}), ok(2));
  EXPECT_EQ(contents(path), replacement.substr(0, 1 << 20) + "cc");
  lumora::dispatch::waitForGlobalQueue();
  EXPECT_EQ(descriptorsOn(path), 0);
}

// A write cut short by the process being killed leaves the old content or the new,
// never a torn file.
TEST(FileWrite, AKilledWriteLeavesOneWholeVersion) {
  FileFixture f;
  auto fileSystem = f.plugin->fileSystemByName("persistent");
  ASSERT_TRUE(fileSystem);
  auto url = LMRFilesystemURL::fileSystemURLWithString("lmrfile://localhost/persistent/save.txt");
  std::string path = f.documents("save.txt");
  lumora::test::killDuringWrites(
      [&](int n) {
        std::string text = lumora::test::dataVersion(n);
        fileSystem->writeToFileAtURLFromPosition(url, lumora::Bytes(text.begin(), text.end()), 0);
      },
      [&](int begun) {
        if (begun == 1 && !fs::exists(path)) return;
        int which = -1;
        std::string text = contents(path);
        EXPECT_TRUE(lumora::test::isWholeDataVersion(text, &which)) << "torn: " << text.size() << " bytes";
        // The killed write's unfinished copy has no name in the folder; only a kill in
        // the instant between naming the finished copy and renaming it leaves one.
        for (const auto& entry : fs::directory_iterator(f.documents())) {
          std::string name = entry.path().filename();
          if (name == "save.txt" || name.rfind("save.txt.lmrwrite-", 0) != 0) continue;
          int which = -1;
          EXPECT_TRUE(lumora::test::isWholeDataVersion(contents(entry.path()), &which)) << name << " is torn";
        }
      });
}
