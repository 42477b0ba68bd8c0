// File-system URLs, path mapping, the registry and its preferences, and the actions
// that describe file systems.
#include <sys/xattr.h>

#include <fstream>

#include "plugins/file/LMRBackupExclusion.h"
#include "plugins/file/LMRLocalFilesystem.h"
#include "platform/foundation/Log.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::Value;

// Checks file URLs from plain text parsing up to the answers script receives. The tests of
// parsing, path mapping and normalizing build their objects directly. The others start a whole
// plugin through FileFixture, optionally with settings, and look at its registry or send it
// actions with f.call. Answers are compared with ok, error and ioError values, so both status and
// message count. The order in which file systems are registered is part of what is checked, since
// script addresses them by index. The configuration error handler is static state, so a test that
// replaces it has to put it back.
TEST(FileURL, ParsesBothFormsAndNothingElse) {
  struct Case {
    std::string text, name, fullPath;
  };
  // Empty and "." segments disappear, so "//a.txt" becomes "/a.txt" and "/./x/.//y/" becomes
  // "/x/y". A ".." segment stays as it is, because climbing is judged later, when the path is
  // mapped to a root. The query stays in the full path too. In "y?./z" the dot belongs to the
  // segment "y?.", so it survives.
  const std::vector<Case> cases = {
      {"lmrfile://localhost/persistent/dir/a.txt", "persistent", "/dir/a.txt"},
      {"lmrfile://localhost/persistent/", "persistent", ""},
      {"lmrfile://localhost/persistent", "persistent", ""},
      {"lmrfile://localhost/persistent/dir/", "persistent", "/dir"},
      {"lmrfile://localhost/persistent/a%20b/c%C3%A9.txt", "persistent", "/a b/cé.txt"},
      {"lmrfile://localhost/persistent/a.txt?x=1", "persistent", "/a.txt?x=1"},
      {"lmrfile://localhost/persistent//a.txt", "persistent", "/a.txt"},
      {"lmrfile://localhost/persistent/./x/.//y/", "persistent", "/x/y"},
      {"lmrfile://localhost/persistent/.", "persistent", ""},
      {"lmrfile://localhost/persistent/x/../y?./z", "persistent", "/x/../y?./z"},
      {"lmrfile://localhost/my%20fs/x", "my fs", "/x"},
      {"lmrfile://localhost", "", ""},
      {"lmrfile://otherhost/persistent/a.txt", "", ""},
      {"file:///persistent/a.txt", "", ""},
      {"assets-library://asset/asset.JPG?id=1&ext=JPG", "assets-library", "/asset/asset.JPG?id=1&ext=JPG"},
      {"not a url at all %", "", ""},
  };
  // A foreign host, a foreign scheme or unparsable text gives two empty strings rather than an
  // exception, so an empty file system name is how a caller recognizes a URL that belongs nowhere.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LMRFilesystemURL url(c.text);
    EXPECT_EQ(url.fileSystemName(), c.name);
    EXPECT_EQ(url.fullPath(), c.fullPath);
  }
  EXPECT_EQ(LMRFilesystemURL("lmrfile://localhost/temporary/x/y").absoluteURL(), "lmrfile://localhost/temporary/x/y");
}

TEST(FileURL, LocalPathMapping) {
  LMRLocalFilesystem documents("documents", "/r/Documents/");
  LMRLocalFilesystem root("root", "/");
  // The trailing slash given to the constructor is dropped, so that joining "/dir/a.txt" to the
  // root does not produce a double slash.
  EXPECT_EQ(documents.fsRoot(), "/r/Documents");

  struct Case {
    std::string fullPath;
    std::optional<std::string> docs, whole;
  };
  // A ".." is accepted while the path stays at or below the root, and is passed on unresolved.
  // "/a/../b" goes down one, up one and down again, so it maps; "/a/../../x" ends one level above
  // the root and gives nullopt. A "." adds no depth, hence "/./../x" fails too. The last case has
  // an explicit length of 6 to keep its NUL byte: the segment differs from ".." as a string, but a
  // C file call would stop reading right after the dots.
  const std::vector<Case> toNative = {
      {"/dir/a.txt", "/r/Documents/dir/a.txt", "/dir/a.txt"},
      {"/dir/", "/r/Documents/dir", "/dir"},
      {"", "/r/Documents", "/"},
      {"/a.txt?query=1", "/r/Documents/a.txt", "/a.txt"},
      {"var/x", "/r/Documents/var/x", "/var/x"},
      {"/a/../b", "/r/Documents/a/../b", "/a/../b"},
      {"/../etc/passwd", std::nullopt, std::nullopt},
      {"/a/../../x", std::nullopt, std::nullopt},
      {"/./../x", std::nullopt, std::nullopt},
      {std::string("/..\0/x", 6), std::nullopt, std::nullopt},
  };
  for (const auto& c : toNative) {
    SCOPED_TRACE(c.fullPath);
    EXPECT_EQ(documents.filesystemPathForFullPath(c.fullPath), c.docs);
    EXPECT_EQ(root.filesystemPathForFullPath(c.fullPath), c.whole);
  }

  // Here the first field holds a native path and the other two the expected full paths. The root
  // must match up to a separator, which is why "/r/Documents2/x" is not inside "/r/Documents". The
  // root folder itself gives an empty path, distinct from nullopt for a path outside. With the
  // root "/" the leading slash is the whole prefix, so the results start without one.
  const std::vector<Case> fromNative = {
      {"/r/Documents/dir/a.txt", "/dir/a.txt", "r/Documents/dir/a.txt"},
      {"/r/Documents", "", "r/Documents"},
      {"/r/Documents2/x", std::nullopt, "r/Documents2/x"},  // a sibling, not inside
      {"/elsewhere", std::nullopt, "elsewhere"},
  };
  for (const auto& c : fromNative) {
    SCOPED_TRACE(c.fullPath);
    EXPECT_EQ(documents.fullPathForFileSystemPath(c.fullPath), c.docs);
    EXPECT_EQ(root.fullPathForFileSystemPath(c.fullPath), c.whole);
  }

  // The "#" has to be escaped as %23, or a parser would take "#1.txt" for a fragment and lose the
  // end of the name. Slashes stay unescaped as separators, and reading fullPath back gives the
  // original text.
  auto url = documents.URLforFullPath("/a b/é#1.txt");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->url()->absoluteString(), "lmrfile://localhost/documents/a%20b/%C3%A9%231.txt");
  EXPECT_EQ(url->fullPath(), "/a b/é#1.txt");
  // A missing leading slash is added, so "var/x" and "/var/x" name the same entry; an empty path
  // yields no URL.
  EXPECT_EQ(root.URLforFullPath("var/x")->fullPath(), "/var/x");
  EXPECT_FALSE(documents.URLforFullPath(""));
}

TEST(FileURL, NormalizePath) {
  // A ".." removes the segment before it, and one with nothing left to remove is dropped:
  // "x/../../y" loses x, then ignores the second "..", leaving "y". An absolute path that runs out
  // of segments stays "/". A "." segment is left alone, as "/a/./b" shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b/../c", "/a/c"}, {"x/../../y", "y"},   {"/../../a", "/a"}, {"/a/./b", "/a/./b"},
      {"a/b/c/../..", "a"},  {"/a/b/../../..", "/"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LMRLocalFilesystem::normalizePath(in), out) << in;
}

TEST(FileRegistry, DefaultOrderAndRoots) {
  FileFixture f;
  std::vector<std::string> names;
  for (const auto& fs : f.plugin->fileSystems()) names.push_back(fs->name());
  EXPECT_EQ(names, (std::vector<std::string>{"temporary", "persistent", "assets-library", "library",
                                             "library-nosync", "documents", "documents-nosync", "cache", "bundle",
                                             "root"}));
  // Gives "-" when the name is unknown or the file system is not a local one, since the cast then
  // yields null; a wrong registry thus shows up as a failed comparison instead of a crash.
  auto rootOf = [&](const std::string& name) {
    auto* local = dynamic_cast<LMRLocalFilesystem*>(f.plugin->fileSystemByName(name).get());
    return local ? local->fsRoot() : std::string("-");
  };
  EXPECT_EQ(rootOf("temporary"), f.container->tmp());
  EXPECT_EQ(rootOf("persistent"), f.container->documents());
  EXPECT_EQ(rootOf("library-nosync"), f.container->noCloud());
  EXPECT_EQ(rootOf("documents-nosync"), f.container->documents() + "/NoCloud");
  EXPECT_EQ(rootOf("cache"), f.container->caches());
  EXPECT_EQ(rootOf("bundle"), f.bundlePath);
  EXPECT_EQ(rootOf("root"), "/");
  EXPECT_EQ(LMRFile::filePlugin(), f.plugin);

  // The folders kept out of backups exist and carry the mark where the disk keeps one.
  for (const auto& path : {f.container->noCloud(), f.container->documents() + "/NoCloud"}) {
    EXPECT_TRUE(std::filesystem::is_directory(path));
    char buffer[4];
    // A missing attribute also makes getxattr return -1, but with another errno. ENOTSUP alone
    // means that this disk keeps no user attributes, and then the mark cannot be checked. errno is
    // read after a failed call, thanks to the short circuit.
    bool supported = getxattr(path.c_str(), "user.probe", buffer, sizeof buffer) >= 0 || errno != ENOTSUP;
    if (supported) {
      EXPECT_TRUE(lmr_isExcludedFromBackup(path)) << path;
    }
  }
}

TEST(FileRegistry, Preferences) {
  // Has to exist before the fixture, because the warning about "bogus" is logged while the fixture
  // starts the plugin.
  lumora::LogCapture log;
  FileFixture f(Value{{"iospersistentfilelocation", "Library"},
                      {"iosextrafilesystems", "root,cache,bogus,root,documents"}});
  std::vector<std::string> names;
  for (const auto& fs : f.plugin->fileSystems()) names.push_back(fs->name());
  // The extra file systems follow the fixed ones in the order of the preference. The second "root"
  // adds nothing, and the unknown "bogus" is skipped without stopping the names after it.
  EXPECT_EQ(names, (std::vector<std::string>{"temporary", "persistent", "assets-library", "root", "cache", "documents"}));
  auto* persistentFs = dynamic_cast<LMRLocalFilesystem*>(f.plugin->fileSystemByName("persistent").get());
  ASSERT_NE(persistentFs, nullptr);
  EXPECT_EQ(persistentFs->fsRoot(), f.container->library() + "/files");
  EXPECT_TRUE(std::filesystem::is_directory(f.container->library() + "/files"));
  EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: bogus"));
}

TEST(FileRegistry, UnknownPersistentLocationIsAFatalConfigurationError) {
  std::vector<std::string> reported;
  // Must be installed before the fixture starts the plugin. This handler returns, so the process
  // lives on and the half-filled registry can be examined.
  LMRFile::setConfigurationErrorHandler([&](const std::string& message) { reported.push_back(message); });
  {
    FileFixture f(Value{{"iospersistentfilelocation", "elsewhere"}});
    EXPECT_EQ(f.plugin->fileSystems().size(), 1u);  // stopped after "temporary"
  }
  // The handler refers to the local vector, so it has to go before that vector does.
  LMRFile::setConfigurationErrorHandler(nullptr);
  EXPECT_EQ(reported, std::vector<std::string>{
                          "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one "
                          "of \"library\" (for new applications) or \"compatibility\" (for compatibility with "
                          "previous versions)"});
}

TEST(FileRegistryDeathTest, DefaultConfigurationErrorHandlerEndsTheProcess) {
  // In this style the child process runs the test binary afresh instead of continuing a fork,
  // which matters once the process may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FileFixture f(Value{{"iospersistentfilelocation", "nowhere"}});
      },
      ::testing::ExitedWithCode(1), "File plugin configuration error");
}

TEST(FileRegistry, FileURLsResolveIntoTheFileSystemWithTheShortestFullPath) {
  FileFixture f;
  std::filesystem::create_directories(f.container->noCloud());
  std::ofstream(f.documents("a.txt")) << "x";
  std::ofstream(f.container->noCloud() + "/n.txt") << "x";
  std::filesystem::create_symlink(f.documents(), f.dir.path() + "/docs-link");

  struct Case {
    std::string argument, name, fullPath;
  };
  // Several roots can contain one file, and the shortest remaining path wins. For a.txt,
  // "persistent" and "documents" both give "/a.txt", and the one registered first is taken; "root"
  // would give the whole native path. The file outside.txt is not created here, so mapping does
  // not depend on the file being there.
  const std::vector<Case> cases = {
      {"file://" + f.documents("a.txt"), "persistent", "/a.txt"},
      {"file://" + f.dir.path() + "/docs-link/a.txt", "persistent", "/a.txt"},  // link resolved
      {"file://" + f.container->noCloud() + "/n.txt", "library-nosync", "/n.txt"},
      {"file://" + f.dir.path() + "/outside.txt", "root", f.dir.path() + "/outside.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto url = f.plugin->fileSystemURLforArg(c.argument);
    EXPECT_EQ(url.fileSystemName(), c.name);
    EXPECT_EQ(url.fullPath(), c.fullPath);
  }
}

TEST(FileActions, ResolveLocalFileSystemURI) {
  FileFixture f;
  std::ofstream(f.documents("a b.txt")) << "x";
  std::filesystem::create_directories(f.documents("dir"));
  Value fileEntry{{"isFile", true},
                  {"isDirectory", false},
                  {"name", "a b.txt"},
                  {"fullPath", "/a b.txt"},
                  {"filesystemName", "persistent"},
                  {"nativeURL", "file://" + f.documents("a%20b.txt")}};
  // A directory entry ends in a slash in both fullPath and nativeURL, although the argument that
  // asks for it below has none.
  Value dirEntry{{"isFile", false},
                 {"isDirectory", true},
                 {"name", "dir"},
                 {"fullPath", "/dir/"},
                 {"filesystemName", "persistent"},
                 {"nativeURL", "file://" + f.documents("dir/")}};
  struct Case {
    std::string argument;
    Answer answer;
  };
  // A missing file in a known file system is ioError(1), whereas an unknown file system or a
  // foreign URL is error(5). A space may arrive raw or as %20 and gives the same entry.
  const std::vector<Case> cases = {
      {persistent("/a b.txt"), ok(fileEntry)},
      {persistent("/a%20b.txt"), ok(fileEntry)},
      {"file://" + f.documents("a%20b.txt"), ok(fileEntry)},
      {persistent("/dir"), ok(dirEntry)},
      {persistent("/missing"), ioError(1)},
      {"lmrfile://localhost/nosuchfs/a", error(5)},
      {"http://example.com/a", error(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(f.call("resolveLocalFileSystemURI", {c.argument}), c.answer);
  }
}

TEST(FileActions, RequestFileSystems) {
  FileFixture f;
  Value rootEntry{{"isFile", false},
                  {"isDirectory", true},
                  {"name", "/"},
                  {"fullPath", "/"},
                  {"filesystemName", "temporary"},
                  {"nativeURL", "file://" + f.tmp() + "/"}};
  lumora::LogCapture log;
  EXPECT_EQ(f.call("requestFileSystem", {0, 0}), ok(Value{{"name", "temporary"}, {"root", rootEntry}}));
  EXPECT_EQ(f.call("requestFileSystem", {1, 1024}).message["name"], "persistent");
  // The second argument is a size: a negative one and one larger than the disk can offer get the
  // same error, before a file system is handed out.
  EXPECT_EQ(f.call("requestFileSystem", {0, -1}), ioError(10));
  EXPECT_EQ(f.call("requestFileSystem", {0, INT64_MAX}), ioError(10));
  // The type is an index into the registry. With ten file systems the valid range is 0 to 9, so 10
  // is the first value past the end. Both bad indexes log the message counted below.
  EXPECT_EQ(f.call("requestFileSystem", {10, 0}), error(1));
  EXPECT_EQ(f.call("requestFileSystem", {-1, 0}), error(1));
  EXPECT_EQ(log.count("No filesystem of type requested"), 2u);

  Answer all = f.call("requestAllFileSystems", Value::array());
  ASSERT_EQ(all.message.size(), f.plugin->fileSystems().size());
  EXPECT_EQ(all.message[0], rootEntry);
  EXPECT_EQ(all.message[9]["filesystemName"], "root");
  EXPECT_EQ(all.message[9]["nativeURL"], "file:///");

  Answer paths = f.call("requestAllPaths", Value::array());
  EXPECT_EQ(paths.message,
            (Value{{"applicationDirectory", "file://" + f.bundlePath + "/"},
                   {"applicationStorageDirectory", "file://" + f.container->root() + "/"},
                   {"dataDirectory", "file://" + f.container->noCloud() + "/"},
                   {"syncedDataDirectory", "file://" + f.container->cloud() + "/"},
                   {"documentsDirectory", "file://" + f.documents() + "/"},
                   {"cacheDirectory", "file://" + f.container->caches() + "/"},
                   {"tempDirectory", "file://" + f.tmp() + "/"}}));
  EXPECT_TRUE(std::filesystem::is_directory(f.container->cloud()));

  Answer space = f.call("getFreeDiskSpace", Value::array());
  EXPECT_EQ(space.status, LMRCommandStatusOK);
  EXPECT_GT(std::stoull(space.message.get<std::string>()), 0u);
}

TEST(FileActions, NativePathTests) {
  FileFixture f;
  std::ofstream(f.documents("a.txt")) << "x";
  // testFileExists answers 1 for a directory as well, while testDirectoryExists tells the two
  // apart. The answers are the numbers 0 and 1, not booleans.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"testFileExists", f.documents("a.txt"), 1},      {"testFileExists", f.documents(), 1},
      {"testFileExists", f.documents("missing"), 0},    {"testDirectoryExists", f.documents(), 1},
      {"testDirectoryExists", f.documents("a.txt"), 0}, {"testDirectoryExists", f.documents("missing"), 0},
  };
  for (const auto& [action, path, expected] : cases) EXPECT_EQ(f.call(action, {path}), ok(expected)) << action << path;

  EXPECT_EQ(f.call("_getLocalFilesystemPath", {persistent("/a.txt")}), ok(f.documents("a.txt")));
  EXPECT_EQ(f.call("_getLocalFilesystemPath", {"lmrfile://localhost/assets-library/x"}),
            error("Cannot resolve URL to a file"));
}

TEST(FileActions, EntriesCarryTheDelegatesUrlTransformer) {
  FileFixture f;
  std::ofstream(f.documents("a.txt")) << "x";
  // The transformer sees the file URL and its result is what script gets as nativeURL. Keeping the
  // path lets the check below tell that the right file was passed in.
  f.recorder->setUrlTransformer([](const lumora::URL& url) {
    return *lumora::URL::parse("app://local" + url.path());
  });
  EXPECT_EQ(f.call("resolveLocalFileSystemURI", {persistent("/a.txt")}).message["nativeURL"],
            "app://local" + f.documents("a.txt"));
}
