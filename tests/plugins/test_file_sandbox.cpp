// What the file plugin may reach on the computer: "root" reaches the app's container
// and bundle only, the bundle is read-only, symbolic links never lead out of a file
// system's folder, only regular files are read or written (never blocking), and a
// write at the end of a file adds to it in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/FileBeneath.h"
#include "support/NamedPipe.h"
#include "test_file_fixture.h"

namespace fs = std::filesystem;
using lumora::Value;
using namespace lumora::test;

namespace {

std::string rootURL(const std::string& nativePath) {
  return "lmrfile://localhost/root" + lumora::percentEncode(nativePath, lumora::URLCharacterSet::Path);
}

struct Case {
  std::string action;
  Value arguments;
  Answer answer;
};

void expectAnswers(FileFixture& f, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.arguments.dump());
    EXPECT_EQ(f.call(c.action, c.arguments), c.answer);
  }
}

}  // namespace

// "root" keeps its paths from "/" but reaches only what the app may: its container
// (read and write) and its bundle (read only). The bundle file system is read-only.
TEST(FileSandbox, RootReachesTheContainerAndTheBundleOnly) {
  FileFixture f;
  const std::string outside = f.dir.path() + "/host.txt";  // beside the container: the computer's
  std::ofstream(outside) << "host name";
  std::ofstream(f.bundlePath + "/config.xml") << "<widget/>";
  std::ofstream(f.bundlePath + "/www/index.html") << "home";
  std::ofstream(f.documents("a.txt")) << "a";
  const std::string config = "lmrfile://localhost/bundle/config.xml";
  expectAnswers(
      f,
      {
          {"readAsText", {rootURL(outside), "UTF-8", 0, -1}, ioError(LMRFileErrorSecurity)},
          {"readAsArrayBuffer", {rootURL("/etc/hostname"), 0, -1}, ioError(LMRFileErrorSecurity)},
          {"resolveLocalFileSystemURI", {rootURL(outside)}, ioError(LMRFileErrorSecurity)},
          {"readEntries", {rootURL("/etc")}, ioError(LMRFileErrorSecurity)},
          {"getFileMetadata", {rootURL(outside)}, error(LMRFileErrorSecurity)},
          {"write", {rootURL(f.dir.path() + "/new.txt"), "x", 0}, ioError(LMRFileErrorSecurity)},
          {"truncate", {rootURL(outside), 0}, ioError(LMRFileErrorSecurity)},
          {"remove", {rootURL(outside)}, ioError(LMRFileErrorSecurity)},
          {"getFile", {rootURL(f.dir.path()), "made.txt", {{"create", true}}}, ioError(LMRFileErrorSecurity)},
          {"copyTo", {rootURL(outside), persistent("/"), "copy.txt"}, ioError(LMRFileErrorSecurity)},
          {"copyTo", {persistent("/a.txt"), rootURL(f.dir.path()), "copy.txt"}, ioError(LMRFileErrorSecurity)},
          // The container through "root": as through its own file systems.
          {"readAsText", {rootURL(f.documents("a.txt")), "UTF-8", 0, -1}, ok("a")},
          {"write", {rootURL(f.documents("b.txt")), "b", 0}, ok(1)},
          // The bundle: read, never changed, by either name.
          {"readAsText", {rootURL(f.bundlePath + "/www/index.html"), "UTF-8", 0, -1}, ok("home")},
          {"write", {rootURL(f.bundlePath + "/config.xml"), "<evil/>", 0}, ioError(LMRFileErrorNoModificationAllowed)},
          {"write", {config, "<evil/>", 0}, ioError(LMRFileErrorNoModificationAllowed)},
          {"write", {config, "<evil/>", 9}, ioError(LMRFileErrorNoModificationAllowed)},
          {"truncate", {config, 0}, ioError(LMRFileErrorNoModificationAllowed)},
          {"remove", {config}, ioError(LMRFileErrorNoModificationAllowed)},
          {"removeRecursively", {"lmrfile://localhost/bundle/www"}, ioError(LMRFileErrorNoModificationAllowed)},
          {"moveTo", {config, persistent("/"), "moved.xml"}, ioError(LMRFileErrorNoModificationAllowed)},
          {"copyTo",
           {persistent("/a.txt"), "lmrfile://localhost/bundle/www", "a.txt"},
           ioError(LMRFileErrorNoModificationAllowed)},
          {"getFile",
           {"lmrfile://localhost/bundle/", "new.txt", {{"create", true}}},
           ioError(LMRFileErrorNoModificationAllowed)},
          {"setMetadata", {config, {{"com.apple.MobileBackup", 1}}}, ioError(LMRFileErrorNoModificationAllowed)},
          {"readAsText", {config, "UTF-8", 0, -1}, ok("<widget/>")},
      });
  EXPECT_EQ(contents(outside), "host name");
  EXPECT_FALSE(fs::exists(f.dir.path() + "/new.txt"));
  EXPECT_FALSE(fs::exists(f.dir.path() + "/made.txt"));
  EXPECT_EQ(contents(f.documents("b.txt")), "b");
  EXPECT_EQ(contents(f.bundlePath + "/config.xml"), "<widget/>");
  EXPECT_TRUE(fs::exists(f.bundlePath + "/www/index.html"));
  EXPECT_FALSE(fs::exists(f.bundlePath + "/www/a.txt"));
  // A copy out of the bundle is a read: allowed.
  EXPECT_EQ(f.call("copyTo", {config, persistent("/"), "config.xml"}).status, LMRCommandStatusOK);
  EXPECT_EQ(contents(f.documents("config.xml")), "<widget/>");
}

// Links placed in a file system lead nowhere outside its folder, whatever the action,
// with the kernel's openat2 and with the check by path that stands in for it.
TEST(FileSandbox, SymbolicLinksStayInsideTheFileSystem) {
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "checked by path" : "openat2");
    lumora::useOpenBeneathFallbackForTesting(fallback);
    FileFixture f;
    const std::string secret = f.dir.path() + "/secret.txt";
    std::ofstream(secret) << "secret";
    fs::create_directory(f.dir.path() + "/outside");
    std::ofstream(f.dir.path() + "/outside/x.txt") << "x";
    std::ofstream(f.documents("real.txt")) << "real";
    fs::create_symlink(secret, f.documents("out.txt"));
    fs::create_symlink("../../secret.txt", f.documents("relative-out.txt"));
    fs::create_directory_symlink(f.dir.path() + "/outside", f.documents("outdir"));
    fs::create_symlink("real.txt", f.documents("in.txt"));
    fs::create_directory(f.documents("folder"));
    fs::create_symlink(secret, f.documents("folder/leak.txt"));
    expectAnswers(
        f, {
               {"readAsText", {persistent("/out.txt"), "UTF-8", 0, -1}, ioError(LMRFileErrorSecurity)},
               {"readAsDataURL", {persistent("/relative-out.txt"), 0, -1}, ioError(LMRFileErrorSecurity)},
               {"readAsText", {persistent("/outdir/x.txt"), "UTF-8", 0, -1}, ioError(LMRFileErrorSecurity)},
               {"write", {persistent("/out.txt"), "overwritten", 0}, ioError(LMRFileErrorSecurity)},
               {"write", {persistent("/out.txt"), "appended", 6}, ioError(LMRFileErrorSecurity)},
               {"truncate", {persistent("/relative-out.txt"), 0}, ioError(LMRFileErrorSecurity)},
               {"getFile", {persistent("/outdir"), "planted.txt", {{"create", true}}}, ioError(LMRFileErrorSecurity)},
               {"readEntries", {persistent("/outdir")}, ioError(LMRFileErrorSecurity)},
               {"copyTo", {persistent("/out.txt"), persistent("/"), "copy.txt"}, ioError(LMRFileErrorSecurity)},
               {"copyTo", {persistent("/folder"), persistent("/"), "copied"}, ioError(LMRFileErrorSecurity)},
               {"copyTo", {persistent("/real.txt"), persistent("/outdir"), "copy.txt"}, ioError(LMRFileErrorSecurity)},
               // Links that stay inside work as before.
               {"readAsText", {persistent("/in.txt"), "UTF-8", 0, -1}, ok("real")},
           });
    EXPECT_EQ(contents(secret), "secret");
    EXPECT_FALSE(fs::exists(f.dir.path() + "/outside/planted.txt"));
    EXPECT_FALSE(fs::exists(f.dir.path() + "/outside/copy.txt"));
    EXPECT_FALSE(fs::exists(f.documents("copy.txt")));
    EXPECT_FALSE(fs::exists(f.documents("copied")));
    // A copy holds what an inside link names, never the link: moved anywhere later, it
    // cannot come to name something else.
    EXPECT_EQ(f.call("copyTo", {persistent("/in.txt"), persistent("/"), "copy-of-link.txt"}).status,
              LMRCommandStatusOK);
    EXPECT_FALSE(fs::is_symlink(f.documents("copy-of-link.txt")));
    EXPECT_EQ(contents(f.documents("copy-of-link.txt")), "real");
    // Pages read through the same file system.
    auto bytes = f.plugin->fileSystemByName("persistent");
    int code = -1;
    bytes->readFileAtURL(LMRFilesystemURL(persistent("/out.txt")), 0, -1,
                         [&](std::optional<lumora::Bytes>, std::string, int c) { code = c; });
    EXPECT_EQ(code, LMRFileErrorSecurity);
  }
  lumora::useOpenBeneathFallbackForTesting(false);
}

// Pipes, devices and sockets are refused without being opened for reading or writing:
// a pipe would hold the reader or writer (truncate: the main thread) forever.
TEST(FileSandbox, OnlyRegularFilesAreReadOrWritten) {
  FileFixture f;
  NamedPipe pipe(f.documents("pipe"));
  fs::create_directory(f.documents("dir"));
  std::ofstream(f.documents("dir/a.txt")) << "a";
  const std::vector<Case> cases = {
      {"readAsText", {persistent("/pipe"), "UTF-8", 0, -1}, ioError(LMRFileErrorNotReadable)},
      {"readAsArrayBuffer", {persistent("/pipe"), 0, -1}, ioError(LMRFileErrorNotReadable)},
      {"truncate", {persistent("/pipe"), 0}, ioError(LMRFileErrorInvalidModification)},
      {"write", {persistent("/pipe"), "x", 0}, error(LMRFileErrorInvalidModification)},
      {"write", {persistent("/pipe"), "x", 5}, error(LMRFileErrorInvalidModification)},
      {"copyTo", {persistent("/pipe"), persistent("/dir"), "copy"}, ioError(LMRFileErrorInvalidModification)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.arguments.dump());
    Answer got;
    EXPECT_TRUE(pipe.runsWithoutBlocking([&] { got = f.call(c.action, c.arguments); })) << "blocked on the pipe";
    EXPECT_EQ(got, c.answer);
  }
  EXPECT_FALSE(fs::exists(f.documents("dir/copy")));
  EXPECT_FALSE(fs::exists(f.tmp("copy")));
}

// A write at or past the end adds to the file where it is (the same file, its old
// bytes untouched) instead of making a whole new copy; one before the end still
// replaces the file as a whole.
TEST(FileSandbox, WritesAtTheEndAppendInPlace) {
  FileFixture f;
  const std::string path = f.documents("log.bin");
  std::ofstream(path) << "0123456789";
  auto inode = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  const auto before = inode();
  struct Step {
    Value data;
    std::int64_t position;
    Answer answer;
    std::string after;
    bool sameFile;
  } steps[] = {
      {"ab", 10, ok(2), "0123456789ab", true},
      {"cd", 12, ok(2), "0123456789abcd", true},
      {"x", 16, ok(1), std::string("0123456789abcd\0\0x", 17), true},  // a gap of zero bytes
      {"Z", 0, ok(1), "Z", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.position);
    EXPECT_EQ(f.call("write", {persistent("/log.bin"), s.data, s.position}), s.answer);
    EXPECT_EQ(contents(path), s.after);
    EXPECT_EQ(inode() == before, s.sameFile);
  }
}
