// Copying and moving: onto itself, into itself, onto existing items, across file
// systems, and the argument checks.
#include <fstream>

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
