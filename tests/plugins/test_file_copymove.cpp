// Copying and moving: onto itself, into itself, onto existing items, across file
// systems, and the argument checks.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "plugins/file/LMRLocalFilesystem.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::Value;
namespace fs = std::filesystem;

namespace {

// A fresh tree under Documents:
//   a.txt ("A"), b.txt ("B"), r/a/inner.txt, r/empty/, r/full/x.txt, r/b.txt
void makeTree(const FileFixture& f) {
  fs::remove_all(f.documents());
  fs::create_directories(f.documents("r/a"));
  fs::create_directories(f.documents("r/empty"));
  fs::create_directories(f.documents("r/full"));
  std::ofstream(f.documents("a.txt")) << "A";
  std::ofstream(f.documents("b.txt")) << "B";
  std::ofstream(f.documents("r/a/inner.txt")) << "I";
  std::ofstream(f.documents("r/full/x.txt")) << "X";
  std::ofstream(f.documents("r/b.txt")) << "rb";
}

}  // namespace

TEST(FileCopyMove, Table) {
  FileFixture f;
  struct Case {
    std::string name, action, source, destination;
    std::optional<std::string> newName;  // nothing: argument left out
    Answer answer;                       // for OK answers only the status and fullPath are compared
    std::string check;                   // native path (under Documents) and contents "path=contents"
  };
  const std::vector<Case> cases = {
      {"copy a file", "copyTo", "/a.txt", "/r", std::nullopt, ok("/r/a.txt"), "r/a.txt=A"},
      {"copy with a new name", "copyTo", "/a.txt", "/", "c.txt", ok("/c.txt"), "c.txt=A"},
      {"copy onto an existing file", "copyTo", "/a.txt", "/", "b.txt", ioError(12), "b.txt=B"},
      {"copy onto itself", "copyTo", "/a.txt", "/", "a.txt", ioError(9), "a.txt=A"},
      {"copy a directory into itself", "copyTo", "/r/a", "/r/a", "sub", ioError(9), ""},
      {"copy a directory next to itself", "copyTo", "/r/a", "/r", "ab", ok("/r/ab/"), "r/ab/inner.txt=I"},
      {"copy a directory onto a file", "copyTo", "/r/a", "/r", "b.txt", ioError(9), "r/b.txt=rb"},
      {"copy a directory onto a directory", "copyTo", "/r/a", "/r", "empty", ioError(12), ""},
      {"copy from a missing source", "copyTo", "/none.txt", "/r", std::nullopt, ioError(1), ""},
      {"copy into a missing directory", "copyTo", "/a.txt", "/nodir", std::nullopt, ioError(1), ""},
      {"a name with a colon", "copyTo", "/a.txt", "/r", "x:y", ioError(5), ""},
      {"move a file onto a file replaces it", "moveTo", "/a.txt", "/", "b.txt", ok("/b.txt"), "b.txt=A"},
      {"move onto itself", "moveTo", "/a.txt", "/", "a.txt", ioError(9), "a.txt=A"},
      {"move a file onto an empty directory", "moveTo", "/a.txt", "/r", "empty", ok("/r/empty"), "r/empty=A"},
      {"move a directory onto an empty one", "moveTo", "/r/a", "/r", "empty", ok("/r/empty/"), "r/empty/inner.txt=I"},
      {"move a directory onto a full one", "moveTo", "/r/a", "/r", "full", ioError(9), "r/a/inner.txt=I"},
      {"move a directory into itself", "moveTo", "/r", "/r/a", "r", ioError(9), "r/a/inner.txt=I"},
      {"move a directory", "moveTo", "/r/a", "/", "moved", ok("/moved/"), "moved/inner.txt=I"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeTree(f);
    Value arguments{persistent(c.source), persistent(c.destination)};
    if (c.newName) arguments.push_back(*c.newName);
    Answer got = f.call(c.action, arguments);
    if (c.answer.status == LMRCommandStatusOK) {
      EXPECT_EQ(got.status, LMRCommandStatusOK) << got;
      EXPECT_EQ(got.message["fullPath"], c.answer.message) << got;
      EXPECT_EQ(got.message["filesystemName"], "persistent");
    } else {
      EXPECT_EQ(got, c.answer);
    }
    if (!c.check.empty()) {
      auto eq = c.check.find('=');
      EXPECT_EQ(contents(f.documents(c.check.substr(0, eq))), c.check.substr(eq + 1)) << c.check;
    }
    if (c.action == "moveTo" && c.answer.status == LMRCommandStatusOK) {
      EXPECT_FALSE(fs::exists(f.documents(c.source.substr(1))));
    }
    if (c.action == "copyTo") {
      EXPECT_TRUE(fs::exists(f.documents("a.txt")));
    }
  }
}

TEST(FileCopyMove, AcrossFileSystemsAndArguments) {
  FileFixture f;
  makeTree(f);
  Answer moved = f.call("moveTo", {persistent("/a.txt"), temporary("/"), "t.txt"});
  EXPECT_EQ(moved.status, LMRCommandStatusOK);
  EXPECT_EQ(moved.message["filesystemName"], "temporary");
  EXPECT_EQ(moved.message["nativeURL"], "file://" + f.tmp("t.txt"));
  EXPECT_EQ(contents(f.tmp("t.txt")), "A");

  // A file URL as source resolves onto its file system.
  EXPECT_EQ(f.call("copyTo", {"file://" + f.documents("b.txt"), temporary("/")}).message["fullPath"], "/b.txt");
  EXPECT_EQ(f.call("copyTo", {persistent("/b.txt"), nullptr}), ioError(1));
  EXPECT_EQ(f.call("copyTo", {persistent("/b.txt"), temporary("/"), nullptr}), ioError(5));
  EXPECT_EQ(f.call("copyTo", {"lmrfile://localhost/nosuch/b.txt", temporary("/")}), ioError(1));
  // The photo library has nothing to give yet.
  EXPECT_EQ(f.call("copyTo", {"assets-library://asset/asset.JPG?id=1&ext=JPG", temporary("/"), "p.jpg"}), ioError(1));
}

// One item spelled two ways ("//", ".", "..") is still one item: copying or moving it
// onto itself or into itself is refused and nothing is lost. A file system's root is
// never moved away, and a move never takes its destination folder's own place.
TEST(FileCopyMove, SpellingsRootsAndDestinationFolders) {
  FileFixture f;
  struct Case {
    std::string name, action, source, destination;
    std::optional<std::string> newName;
    Answer answer;
    std::vector<std::string> kept;  // "path=contents" under Documents, all unchanged
  };
  const std::vector<Case> cases = {
      {"move onto itself through //", "moveTo", "lmrfile://localhost/persistent//a.txt", persistent("/"), "a.txt",
       ioError(9), {"a.txt=A"}},
      {"move onto itself through ..", "moveTo", persistent("/r/../a.txt"), persistent("/"), "a.txt", ioError(9),
       {"a.txt=A"}},
      {"move onto itself through .", "moveTo", persistent("/r/./b.txt"), persistent("/r/a/.."), "b.txt", ioError(9),
       {"r/b.txt=rb"}},
      {"copy onto itself through ..", "copyTo", persistent("/r/../a.txt"), persistent("/"), "a.txt", ioError(9),
       {"a.txt=A"}},
      {"copy a directory into itself through .", "copyTo", persistent("/r/./a"), persistent("/r/a"), "sub",
       ioError(9), {"r/a/inner.txt=I"}},
      {"copy a directory into itself through ..", "copyTo", persistent("/r/a"), persistent("/r/full/../a"), "sub",
       ioError(9), {"r/a/inner.txt=I"}},
      {"move a directory into itself through ..", "moveTo", persistent("/r"), persistent("/r/full/../a"), "r",
       ioError(9), {"r/a/inner.txt=I"}},
      {"move the root away", "moveTo", persistent("/"), temporary("/"), std::nullopt, ioError(6),
       {"a.txt=A", "r/a/inner.txt=I"}},
      {"move the root away under another spelling", "moveTo", persistent("/r/.."), temporary("/"), "docs",
       ioError(6), {"a.txt=A", "r/a/inner.txt=I"}},
      {"move onto the destination folder itself", "moveTo", persistent("/a.txt"), persistent("/r/empty"), "",
       ioError(6), {"a.txt=A"}},
      {"move onto the destination folder through .", "moveTo", persistent("/a.txt"), persistent("/r/empty"), ".",
       ioError(6), {"a.txt=A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeTree(f);
    Value arguments{c.source, c.destination};
    if (c.newName) arguments.push_back(*c.newName);
    EXPECT_EQ(f.call(c.action, arguments), c.answer);
    for (const auto& check : c.kept) {
      auto eq = check.find('=');
      EXPECT_EQ(contents(f.documents(check.substr(0, eq))), check.substr(eq + 1)) << check;
    }
    EXPECT_TRUE(fs::is_directory(f.documents("r/empty")));
    EXPECT_FALSE(fs::exists(f.documents("r/a/sub")));
    EXPECT_FALSE(fs::exists(f.tmp("persistent")));
    EXPECT_FALSE(fs::exists(f.tmp("docs")));
  }
}

// Entries made through "." and "//" carry the full path in its one spelling.
TEST(FileCopyMove, EntriesCarryOneSpelling) {
  FileFixture f;
  makeTree(f);
  EXPECT_EQ(f.call("getDirectory", {persistent("/"), "./x", {{"create", true}}}).message["fullPath"], "/x/");
  EXPECT_EQ(f.call("getFile", {persistent("/r//"), ".//a/./inner.txt"}).message["fullPath"], "/r/a/inner.txt");
  EXPECT_EQ(f.call("copyTo", {persistent("/./a.txt"), persistent("//x/.")}).message["fullPath"], "/x/a.txt");
}

namespace {

// Names under `dir` that are not in `expected` (leftovers of a failed operation).
std::vector<std::string> strayNames(const std::string& dir, const std::set<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!expected.count(name)) stray.push_back(name);
  }
  return stray;
}

// A directory that cannot be copied whole: files beside a named pipe, which no copy
// takes. Some files may be copied before the pipe is met.
void makeUncopyableTree(const std::string& path) {
  fs::create_directories(path + "/sub");
  for (int i = 0; i < 8; ++i) std::ofstream(path + "/f" + std::to_string(i)) << i;
  std::ofstream(path + "/sub/g") << "g";
  ASSERT_EQ(::mkfifo((path + "/pipe").c_str(), 0600), 0);
}

// A folder in /dev/shm (memory, another disk than the test's), removed at the end.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/lumora-test-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// A copy or move that fails leaves the destination as it was and no half-made item.
TEST(FileCopyMove, FailuresLeaveNothingHalfDone) {
  FileFixture f;
  makeTree(f);
  makeUncopyableTree(f.documents("bad"));
  Answer copied = f.call("copyTo", {persistent("/bad"), persistent("/"), "copy"});
  EXPECT_EQ(copied.status, LMRCommandStatusIOError) << copied;
  EXPECT_FALSE(fs::exists(f.documents("copy")));
  EXPECT_EQ(strayNames(f.documents(), {"a.txt", "b.txt", "r", "bad"}), std::vector<std::string>{});

  // A move to another disk copies first: when that fails, the old destination (an
  // empty directory it would replace) and the source both stay.
  ShmDir other;
  struct stat shm {}, docs {};
  if (other.path().empty() || ::stat(other.path().c_str(), &shm) != 0 || ::stat(f.documents().c_str(), &docs) != 0 ||
      shm.st_dev == docs.st_dev)
    GTEST_SKIP() << "no second disk for a move across disks";
  f.plugin->registerFilesystem(std::make_shared<LMRLocalFilesystem>("other", other.path()));
  const std::string otherRoot = "lmrfile://localhost/other";
  fs::create_directories(other.path() + "/dest");
  std::ofstream(other.path() + "/keep.txt") << "K";
  Answer moved = f.call("moveTo", {persistent("/bad"), otherRoot + "/", "dest"});
  EXPECT_EQ(moved.status, LMRCommandStatusIOError) << moved;
  EXPECT_TRUE(fs::is_directory(other.path() + "/dest"));
  EXPECT_TRUE(fs::is_empty(other.path() + "/dest"));
  EXPECT_EQ(strayNames(other.path(), {"dest", "keep.txt"}), std::vector<std::string>{});
  EXPECT_EQ(contents(f.documents("bad/f3")), "3");

  // Moves across disks that can succeed do: a file over a file, a directory over an
  // empty directory, a file over an empty directory.
  EXPECT_EQ(f.call("moveTo", {persistent("/a.txt"), otherRoot + "/", "keep.txt"}).status, LMRCommandStatusOK);
  EXPECT_EQ(contents(other.path() + "/keep.txt"), "A");
  EXPECT_EQ(f.call("moveTo", {persistent("/r/a"), otherRoot + "/", "dest"}).status, LMRCommandStatusOK);
  EXPECT_EQ(contents(other.path() + "/dest/inner.txt"), "I");
  fs::create_directories(other.path() + "/empty");
  EXPECT_EQ(f.call("moveTo", {persistent("/b.txt"), otherRoot + "/", "empty"}).status, LMRCommandStatusOK);
  EXPECT_EQ(contents(other.path() + "/empty"), "B");
  EXPECT_FALSE(fs::exists(f.documents("a.txt")));
  EXPECT_FALSE(fs::exists(f.documents("r/a")));
  EXPECT_EQ(strayNames(other.path(), {"dest", "keep.txt", "empty"}), std::vector<std::string>{});
}
