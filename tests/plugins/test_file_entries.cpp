// Looking up and creating files and directories, removing them, parents, listings,
// metadata.
#include <fstream>

#include "plugins/file/LMRBackupExclusion.h"
#include "platform/foundation/Log.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::Value;
namespace fs = std::filesystem;

namespace {

// The entry of an item under Documents; `onDisk` says whether a directory stands
// there (its native URL then ends with "/"), by default the kind asked for.
Value entry(const FileFixture& f, const std::string& fullPath, bool dir, const std::string& name,
            std::optional<bool> onDisk = std::nullopt) {
  std::string native = f.documents() + fullPath;
  // One trailing slash is dropped before the next step may add it back, so "/dir/" and "/dir" lead
  // to the same native path without a doubled slash.
  if (native.back() == '/') native.pop_back();
  // What stands on disk decides here, not the kind asked for. An entry for "/dir" as a file with
  // `onDisk` true gets a native URL ending in "/dir/", although isFile is true.
  if (onDisk.value_or(dir)) native += "/";
  return Value{{"isFile", !dir},       {"isDirectory", dir},             {"name", name},
               {"fullPath", fullPath}, {"filesystemName", "persistent"}, {"nativeURL", "file://" + native}};
}

}  // namespace

TEST(FileEntries, GetFileAndDirectory) {
  FileFixture f;
  fs::create_directories(f.documents("dir"));
  std::ofstream(f.documents("file.txt")) << "x";
  Value create{{"create", true}};
  Value exclusive{{"create", true}, {"exclusive", true}};

  // An empty `created` means that nothing is looked up on disk for that row.
  struct Case {
    std::string action, base, path;
    Value options;
    Answer answer;
    std::string created;  // native path under Documents that must exist afterwards
  };
  // The rows share one tree that is not rebuilt in between, so a new row must allow for items made
  // earlier. In "x/../../y.txt" the first ".." cancels x and the second stays at the root, which
  // gives "/y.txt" although x does not exist.
  const std::vector<Case> cases = {
      {"getFile", persistent("/"), "file.txt", nullptr, ok(entry(f, "/file.txt", false, "file.txt")), ""},
      {"getFile", persistent("/"), "/file.txt", nullptr, ok(entry(f, "/file.txt", false, "file.txt")), ""},
      {"getFile", persistent("/"), "missing.txt", nullptr, ioError(1), ""},
      {"getFile", persistent("/"), "dir", nullptr, ioError(11), ""},
      {"getDirectory", persistent("/"), "file.txt", nullptr, ioError(11), ""},
      {"getDirectory", persistent("/"), "dir", Value::object(), ok(entry(f, "/dir/", true, "dir")), ""},
      {"getFile", persistent("/"), "file.txt", exclusive, ioError(12), ""},
      {"getDirectory", persistent("/"), "dir", exclusive, ioError(12), ""},
      // create without exclusive on an existing item answers the kind asked for
      {"getFile", persistent("/"), "dir", create, ok(entry(f, "/dir", false, "dir", true)), ""},
      {"getFile", persistent("/dir"), "new.txt", create, ok(entry(f, "/dir/new.txt", false, "new.txt")), "dir/new.txt"},
      {"getFile", persistent("/"), "fresh.txt", exclusive, ok(entry(f, "/fresh.txt", false, "fresh.txt")), "fresh.txt"},
      {"getDirectory", persistent("/"), "sub", create, ok(entry(f, "/sub/", true, "sub")), "sub"},
      {"getDirectory", persistent("/"), "a/b", create, ioError(3), ""},  // parents are not made
      {"getFile", persistent("/"), "a:b", create, ioError(5), ""},
      {"getFile", persistent("/"), "x/../../y.txt", create, ok(entry(f, "/y.txt", false, "y.txt")), "y.txt"},
      {"getFile", "lmrfile://localhost/nosuch/", "a", create, ioError(1), ""},
      {"getFile", persistent("/"), "", Value("not options"), ioError(1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.base + " " + c.path + " " + c.options.dump());
    Value arguments{c.base, c.path};
    // Null options leave the argument out of the call altogether, while an empty object is passed
    // on. The table covers both forms.
    if (!c.options.is_null()) arguments.push_back(c.options);
    EXPECT_EQ(f.call(c.action, arguments), c.answer);
    if (!c.created.empty()) {
      EXPECT_TRUE(fs::exists(f.documents(c.created)));
    }
  }
  // Creating a file makes it empty, and the refused "a/b" must not have left its parent behind.
  EXPECT_EQ(fs::file_size(f.documents("dir/new.txt")), 0u);
  EXPECT_FALSE(fs::exists(f.documents("a")));
}

TEST(FileEntries, RemoveAndRemoveRecursively) {
  FileFixture f;
  // The capture starts before the calls, because the message checked at the end is logged while
  // the table runs.
  lumora::LogCapture log;
  struct Case {
    std::string action, url;
    Answer answer;
    std::string gone;  // must not exist afterwards
  };
  fs::create_directories(f.documents("empty"));
  fs::create_directories(f.documents("full/deeper"));
  std::ofstream(f.documents("full/deeper/a.txt")) << "x";
  std::ofstream(f.documents("file.txt")) << "x";
  // The order of the rows matters. Removing "/file.txt" twice gives success and then code 1, and
  // "/full" has to survive the plain remove so that removeRecursively finds it. The root is
  // refused in four spellings, the last being "/x/..", which comes back to the root although x
  // does not exist.
  const std::vector<Case> cases = {
      {"remove", persistent("/file.txt"), ok(), "file.txt"},
      {"remove", persistent("/file.txt"), ioError(1), ""},
      {"remove", persistent("/empty"), ok(), "empty"},
      {"remove", persistent("/full"), ioError(9), ""},
      {"removeRecursively", persistent("/full"), ok(), "full"},
      {"removeRecursively", persistent("/full"), ioError(1), ""},
      {"remove", persistent(""), ioError(6), ""},
      {"remove", persistent("/"), ioError(6), ""},
      {"removeRecursively", persistent("/"), ioError(6), ""},
      {"removeRecursively", persistent("/."), ioError(6), ""},
      {"removeRecursively", persistent("/x/.."), ioError(6), ""},
      {"removeRecursively", "lmrfile://localhost/nosuch/x", ioError(1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.url);
    EXPECT_EQ(f.call(c.action, {c.url}), c.answer);
    if (!c.gone.empty()) {
      EXPECT_FALSE(fs::exists(f.documents(c.gone)));
    }
  }
  // The refused calls on the root must have left the Documents directory in place.
  EXPECT_TRUE(fs::is_directory(f.documents()));
  // The message names the native path, not the URL from the call. The search text ends at the
  // colon, so the reason that follows is left open.
  EXPECT_TRUE(log.containsSubstring("error removing filesystem entry at " + f.documents("full") + ": "));
}

TEST(FileEntries, ParentsAndListings) {
  FileFixture f;
  fs::create_directories(f.documents("dir/sub"));
  std::ofstream(f.documents("dir/a.txt")) << "x";

  EXPECT_EQ(f.call("getParent", {persistent("/dir/a.txt")}), ok(entry(f, "/dir/", true, "dir")));
  // A trailing slash does not count as a level of its own: the parent of "/dir/sub/" is "/dir/",
  // not "/dir/sub/".
  EXPECT_EQ(f.call("getParent", {persistent("/dir/sub/")}), ok(entry(f, "/dir/", true, "dir")));
  EXPECT_EQ(f.call("getParent", {persistent("/dir")}).message["fullPath"], "/");
  // The root is its own parent, so walking upwards ends there without an error.
  EXPECT_EQ(f.call("getParent", {persistent("")}).message["fullPath"], "/");
  // The parent has to exist to be answered, and there is no "/gone" directory.
  EXPECT_EQ(f.call("getParent", {persistent("/gone/a.txt")}), ioError(1));

  Answer listing = f.call("readEntries", {persistent("/dir")});
  ASSERT_EQ(listing.status, LMRCommandStatusOK);
  // A directory is listed in no fixed order, so the entries are gathered by name before they are
  // compared.
  std::map<std::string, Value> byName;
  for (const auto& e : listing.message) byName[e["name"].get<std::string>()] = e;
  EXPECT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["a.txt"], entry(f, "/dir/a.txt", false, "a.txt"));
  EXPECT_EQ(byName["sub"], entry(f, "/dir/sub/", true, "sub"));
  // An empty directory answers an empty array with success, unlike a missing one, which gives code
  // 1.
  EXPECT_EQ(f.call("readEntries", {persistent("/dir/sub")}), ok(Value::array()));
  EXPECT_EQ(f.call("readEntries", {persistent("/missing")}), ioError(1));
}

TEST(FileEntries, Metadata) {
  FileFixture f;
  fs::create_directories(f.documents("dir"));
  std::ofstream(f.documents("page.html")) << "<p>hello</p>";
  std::ofstream(f.documents("blob")) << "xyz";
  // The time is read from disk after the file was written, and converted from the file clock to
  // the system clock so that it counts from the Unix epoch.
  auto mtime = fs::last_write_time(f.documents("page.html"));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                .count();

  Answer html = f.call("getFileMetadata", {persistent("/page.html")});
  ASSERT_EQ(html.status, LMRCommandStatusOK);
  // The text "<p>hello</p>" has 3 + 5 + 4 = 12 characters.
  EXPECT_EQ(html.message["size"], 12);
  EXPECT_EQ(html.message["type"], "text/html");
  EXPECT_EQ(html.message["name"], "page.html");
  EXPECT_EQ(html.message["fullPath"], "/page.html");
  // The value has to arrive as a floating-point number. An integer of the same size would fail
  // here.
  ASSERT_TRUE(html.message["lastModifiedDate"].is_number_float());
  // The expected count was cut to whole milliseconds, so the answer may differ from it by a
  // fraction of one.
  EXPECT_NEAR(html.message["lastModifiedDate"].get<double>(), static_cast<double>(ms), 1.0);

  // A directory is answered with size 0 and the general binary type, the same type as a file
  // without an extension, such as "blob".
  Answer dir = f.call("getFileMetadata", {persistent("/dir")});
  EXPECT_EQ(dir.message["size"], 0);
  EXPECT_EQ(dir.message["type"], "application/octet-stream");
  EXPECT_EQ(f.call("getFileMetadata", {persistent("/blob")}).message["type"], "application/octet-stream");

  lumora::LogCapture log;
  // A missing item is answered here with error(1), not with the ioError(1) that look-ups and
  // listings give, and it leaves a line in the log.
  EXPECT_EQ(f.call("getFileMetadata", {persistent("/missing")}), error(1));
  EXPECT_TRUE(log.containsSubstring("error getting metadata: "));
}

TEST(FileEntries, SetMetadataMarksBackupExclusion) {
  FileFixture f;
  std::ofstream(f.documents("a.txt")) << "x";
  EXPECT_EQ(f.call("setMetadata", {persistent("/a.txt"), {{"com.apple.MobileBackup", 1}}}), ok());
  // The right-hand side is evaluated when the mark was not found, and it has to read errno at
  // once, before another call can change it. ENOTSUP says that the file system cannot hold the
  // mark, and the test accepts that.
  bool supported = lmr_isExcludedFromBackup(f.documents("a.txt")) || errno == ENOTSUP;
  EXPECT_TRUE(supported);
  // The value may be a number or a boolean: 1 sets the mark and false takes it away again.
  EXPECT_EQ(f.call("setMetadata", {persistent("/a.txt"), {{"com.apple.MobileBackup", false}}}), ok());
  EXPECT_FALSE(lmr_isExcludedFromBackup(f.documents("a.txt")));
  // A string is refused, even one that reads like a yes.
  EXPECT_EQ(f.call("setMetadata", {persistent("/a.txt"), {{"com.apple.MobileBackup", "yes"}}}),
            error(nullptr));
  // Without the backup key there is nothing to set, which counts as a failure and not as an empty
  // success.
  EXPECT_EQ(f.call("setMetadata", {persistent("/a.txt"), Value::object()}), error(nullptr));
  // The key and value are valid here, so the failure comes from the missing file. It is answered
  // the same way as the two bad arguments above.
  EXPECT_EQ(f.call("setMetadata", {persistent("/missing"), {{"com.apple.MobileBackup", 1}}}),
            error(nullptr));
}
