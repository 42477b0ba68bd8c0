// Full paths that climb out of their file system's root through ".." are refused by
// every action, and nothing outside the root is read, created, changed or removed.
#include <fstream>

#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::Value;
namespace fs = std::filesystem;

// Sends each escaping URL through a table of actions, then looks at the disk once at the end, so a
// wrong answer and a real side effect are caught separately.
TEST(FileEscape, EveryActionRefusesPathsThatLeaveTheRoot) {
  FileFixture f;
  // The container root holds Documents (the root of "persistent") and, beside it, a
  // file that no "persistent" URL may reach.
  const std::string secret = f.container->root() + "/secret.txt";
  std::ofstream(secret) << "secret";
  // The directory must exist for "/dir/../../secret.txt": without it a plain lookup would fail as
  // not found, also code 1, and the refusal would prove nothing.
  fs::create_directories(f.documents("dir"));
  std::ofstream(f.documents("in.txt")) << "inside";

  // The same climb in several spellings: %2e is "." and %2F is "/", so a check made before
  // percent-decoding would miss some of them. In "/dir/../../secret.txt" the first ".." only
  // returns to the root and the second leaves it.
  const std::vector<std::string> escapes = {
      persistent("/../secret.txt"),
      persistent("/%2e%2e/secret.txt"),
      persistent("/%2E%2E%2Fsecret.txt"),
      persistent("/dir/../../secret.txt"),
      persistent("/./../secret.txt?x=1"),
  };
  for (const auto& url : escapes) {
    SCOPED_TRACE(url);
    struct Case {
      std::string action;
      Value arguments;
      Answer answer;
    };
    // Built anew for each URL because the arguments embed it. Position 0 would replace the
    // content, while 6 is the length of "secret" and so would append. Copies and moves get a valid
    // destination, leaving the source as the only reason to refuse.
    const std::vector<Case> cases = {
        {"resolveLocalFileSystemURI", {url}, ioError(1)},
        {"readAsText", {url, "UTF-8", 0, -1}, ioError(1)},
        {"readAsDataURL", {url, 0, -1}, ioError(1)},
        {"readAsArrayBuffer", {url, 0, -1}, ioError(1)},
        {"readAsBinaryString", {url, 0, -1}, ioError(1)},
        {"getFileMetadata", {url}, error(1)},
        {"write", {url, "overwritten", 0}, error(1)},
        {"write", {url, "appended", 6}, error(1)},
        {"truncate", {url, 0}, ioError(1)},
        {"remove", {url}, ioError(1)},
        {"removeRecursively", {url}, ioError(1)},
        {"setMetadata", {url, {{"com.apple.MobileBackup", 1}}}, ioError(1)},
        {"getParent", {url + "/x"}, ioError(1)},
        {"readEntries", {url + "/.."}, ioError(1)},
        {"copyTo", {url, persistent("/"), "copy.txt"}, ioError(1)},
        {"moveTo", {url, persistent("/"), "moved.txt"}, ioError(1)},
        {"_getLocalFilesystemPath", {url}, error("Cannot resolve URL to a file")},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.action);
      EXPECT_EQ(f.call(c.action, c.arguments), c.answer);
    }
  }
  // Also catches removal, since contents() gives an empty string for a file it cannot read.
  EXPECT_EQ(contents(secret), "secret");
  EXPECT_FALSE(fs::exists(f.documents("copy.txt")));
  EXPECT_FALSE(fs::exists(f.documents("moved.txt")));
}

// The reverse direction: the source is valid, and either the destination or the new name climbs
// out.
TEST(FileEscape, DestinationsAndNamesStayInside) {
  FileFixture f;
  std::ofstream(f.documents("in.txt")) << "inside";
  const std::string outside = f.container->root();
  struct Case {
    std::string action, destination;
    Value name;
  };
  // The explicit length 4 keeps the NUL and the "x"; built from the bare literal, the string would
  // end at "..".
  const std::vector<Case> cases = {
      {"copyTo", persistent("/.."), "out.txt"},
      {"copyTo", persistent("/%2e%2e"), "out.txt"},
      {"copyTo", persistent("/"), "../out.txt"},
      {"copyTo", persistent("/"), "a/../../out.txt"},
      {"moveTo", persistent("/.."), "out.txt"},
      {"moveTo", persistent("/"), "../out.txt"},
      // The system stops reading at a NUL byte: "..\0x" names the parent.
      {"copyTo", persistent("/"), std::string("..\0x", 4)},
      {"moveTo", persistent("/"), std::string("..\0x", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.destination + " " + c.name.dump());
    EXPECT_EQ(f.call(c.action, {persistent("/in.txt"), c.destination, c.name}), ioError(1));
    EXPECT_FALSE(fs::exists(outside + "/out.txt"));
    // The cases share this source, so a move that took it would spoil those after it.
    EXPECT_EQ(contents(f.documents("in.txt")), "inside");
  }
  // Creation below a directory is normalised inside the file system instead.
  Answer created = f.call("getFile", {persistent("/.."), "made.txt", {{"create", true}}});
  // The ".." is dropped at the root, so the file is made in Documents rather than refused.
  EXPECT_EQ(created.message["fullPath"], "/made.txt");
  EXPECT_TRUE(fs::exists(f.documents("made.txt")));
  EXPECT_FALSE(fs::exists(outside + "/made.txt"));
}

TEST(FileEscape, TheWholeDiskViewStays) {
  FileFixture f;
  std::ofstream(f.documents("in.txt")) << "inside";
  std::string url = "lmrfile://localhost/root" + f.documents("in.txt");
  EXPECT_EQ(f.call("readAsText", {url, "UTF-8", 0, -1}), ok("inside"));
  // On disk "/.." is "/" itself, so the native path would reach in.txt; the URL is refused all the
  // same.
  EXPECT_EQ(f.call("readAsText", {"lmrfile://localhost/root/../" + f.documents("in.txt"), "UTF-8", 0, -1}),
            ioError(1));
}
