// The result type, reading and mapping files (only regular ones, never blocking),
// and the lexical "inside this folder" test.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/foundation/Expected.h"
#include "platform/foundation/FileBeneath.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/FilePaths.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace lumora {
namespace {

using test::NamedPipe;
using test::TempDir;

// Gives the tests one function with both outcomes: 4 yields the value 2, 3 yields a Failure.
Expected<int> half(int n) {
  if (n % 2) return Failure{EINVAL, "odd"};
  return n / 2;
}

TEST(Expected, HoldsAValueOrAFailure) {
  Expected<int> value = half(4);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 2);
  EXPECT_EQ(value.valueOr(7), 2);
  // Asking for the side that is not there throws instead of returning something made up, so
  // callers have to test the result first. valueOr is the way to read without testing.
  EXPECT_THROW((void)value.error(), std::logic_error);

  Expected<int> failure = half(3);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), (Failure{EINVAL, "odd"}));
  EXPECT_EQ(failure.valueOr(7), 7);
  EXPECT_THROW((void)failure.value(), std::logic_error);

  // Move-only values move out.
  Expected<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  // value() on an rvalue hands the object itself over; a copy would not compile for unique_ptr.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 5);

  // There is no value to give, so a default-made Expected<void> stands for success.
  Expected<void> done;
  EXPECT_TRUE(done);
  Expected<void> failed = Failure{ENOENT, "gone"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "gone");
}

TEST(FileData, ReadsAndMapsRegularFiles) {
  TempDir dir;
  std::string text = dir.write("a.txt", "hello");
  std::string empty = dir.write("empty.mp3", "");

  auto read = FileData::read(text);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->bytes(), "hello");
  EXPECT_FALSE(read->isMapped());

  auto mapped = FileData::map(text);
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_EQ(mapped->bytes(), "hello");
  EXPECT_TRUE(mapped->isMapped());
  // Moved data keeps its mapping.
  FileData moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes(), "hello");

  // An empty file cannot be mapped; load falls back to a read.
  EXPECT_EQ(FileData::map(empty).error().code, EINVAL);
  // The second argument asks for a mapping. It is a wish and not a promise: load() still succeeds
  // when mapping is impossible, and isMapped() tells which way was taken.
  auto loaded = FileData::load(empty, true);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), 0u);
  EXPECT_FALSE(loaded->isMapped());
  EXPECT_TRUE(FileData::load(text, true)->isMapped());
  EXPECT_FALSE(FileData::load(text, false)->isMapped());

  // A file whose size the system does not know beforehand is read to its end.
  auto proc = FileData::read("/proc/self/status");
  ASSERT_TRUE(proc);
  EXPECT_NE(proc->bytes().find("Pid:"), std::string_view::npos);
}

// Opening a pipe for reading normally waits for a writer, and this one has none, so a careless
// open would hang the caller. Both ways of loading must refuse with the same code: EISDIR for a
// folder, ENODEV for a pipe or a device.
TEST(FileData, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempDir dir;
  NamedPipe pipe(dir.file("pipe.mp4"));
  dir.write("folder/x", "");
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {pipe.path(), ENODEV},
      {dir.file("folder"), EISDIR},
      {"/dev/null", ENODEV},
      {dir.file("missing"), ENOENT},
  };
  for (const Case& c : cases) {
    for (bool mapped : {false, true}) {
      SCOPED_TRACE(c.path + (mapped ? " mapped" : " read"));
      std::optional<Failure> failure;
      // The load runs inside the pipe's helper, which tells whether it came back without waiting.
      // The failure is carried out through the optional, which stays empty if the load succeeded.
      EXPECT_TRUE(pipe.runsWithoutBlocking([&] {
        auto data = mapped ? FileData::map(c.path) : FileData::read(c.path);
        if (!data) failure = data.error();
      }));
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->code, c.code) << failure->message;
      // The message has to name the path, so that a log line is of use by itself.
      EXPECT_NE(failure->message.find(c.path), std::string::npos) << failure->message;
    }
  }
}

// The comparison works on the text alone, so none of these paths has to exist. "." and ".." are
// resolved first: "/app/www/img/../../www2/x.js" becomes "/app/www2/x.js" and is outside. What
// remains must continue the folder at a slash, and the result is given without a leading one.
TEST(FilePaths, PathInsideFolder) {
  struct Case {
    const char* folder;
    const char* file;
    std::optional<std::string> inside;
  };
  const Case cases[] = {
      {"/app/www", "/app/www/index.html", "index.html"},
      {"/app/www", "/app/www/img/./a/../logo.png", "img/logo.png"},
      {"/app/www/", "/app/www//img/logo.png", "img/logo.png"},
      {"/app/./www", "/app/www/x.js", "x.js"},
      {"/app/www", "/app/www/../secret.txt", std::nullopt},
      {"/app/www", "/app/www/img/../../www2/x.js", std::nullopt},
      {"/app/www", "/app/www2/x.js", std::nullopt},  // a sibling that starts alike
      {"/app/www", "/app/www", std::nullopt},        // the folder itself
      {"/app/www", "/app/www/.", std::nullopt},
      {"/app/www", "/elsewhere/x.js", std::nullopt},
      {"/", "/etc/hosts", "etc/hosts"},
      {"/", "/../etc/hosts", "etc/hosts"},  // nothing is above the root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathInsideFolder(c.folder, c.file), c.inside) << c.folder << " | " << c.file;
  }
  // The explicit length of 15 keeps the zero byte and the ".png" after it. Without it the string
  // would end at "/app/www/a", which is inside the folder, and the case would test nothing.
  EXPECT_EQ(pathInsideFolder("/app/www", std::string("/app/www/a\0.png", 15)), std::nullopt);
}

}  // namespace
}  // namespace lumora

// Opening beneath a folder: links and ".." are followed only as far as they stay in
// it, with the kernel's openat2 and with the check that stands in where it is missing.
TEST(FileBeneath, NothingOutsideTheFolderIsOpened) {
  namespace fs = std::filesystem;
  lumora::test::TempDir dir;
  dir.write("secret.txt", "secret");
  dir.write("www/index.html", "home");
  dir.write("www/a/b.txt", "b");
  const std::string www = dir.file("www");
  // Links come in pairs: a relative and an absolute one that lead to a file in the folder, and the
  // same two leading to the secret next to it. Where a link ends decides, not how it is written.
  fs::create_symlink("a/b.txt", www + "/relative-in.txt");
  fs::create_symlink(www + "/a/b.txt", www + "/absolute-in.txt");
  fs::create_symlink("../secret.txt", www + "/relative-out.txt");
  fs::create_symlink(dir.file("secret.txt"), www + "/absolute-out.txt");
  // The target folder is created on the next line; a link may be made before what it points to
  // exists.
  fs::create_directory_symlink(dir.file("outside"), www + "/sub");
  fs::create_directory(dir.file("outside"));
  // /proc/self/root is a link the kernel resolves itself, straight to the root of this process, so
  // this path would reach the secret without climbing through "..".
  fs::create_symlink("/proc/self/root" + dir.file("secret.txt"), www + "/magic.txt");
  lumora::test::NamedPipe pipe(www + "/pipe.js");
  struct Case {
    // A leading slash means the folder itself, so "/a/b.txt" is opened beneath it. In
    // "sub/../secret.txt" the text stays inside, but on disk "sub" leads to the outside folder,
    // whose parent holds the secret; removing ".." from the text alone would miss that.
    const char* path;
    std::optional<std::string> contents;  // nothing: refused
  } cases[] = {
      {"index.html", "home"},
      {"/a/b.txt", "b"},
      {"a/../index.html", "home"},
      {"relative-in.txt", "b"},
      {"absolute-in.txt", "b"},
      {"../secret.txt", std::nullopt},
      {"a/../../secret.txt", std::nullopt},
      {"relative-out.txt", std::nullopt},
      {"absolute-out.txt", std::nullopt},
      {"sub/../secret.txt", std::nullopt},
      {"magic.txt", std::nullopt},
      {"pipe.js", std::nullopt},
      {"a", std::nullopt},
  };
  // Both ways of opening must give the same answers for the whole table. The switch stays set
  // until it is changed, so it is turned off again after the loop.
  for (bool fallback : {false, true}) {
    lumora::useOpenBeneathFallbackForTesting(fallback);
    auto folder = lumora::openFolder(www);
    ASSERT_TRUE(folder);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.path) + (fallback ? " (checked by path)" : " (openat2)"));
      std::optional<std::string> got;
      EXPECT_TRUE(pipe.runsWithoutBlocking([&] {
        if (auto data = lumora::FileData::loadBeneath(folder->get(), c.path, false)) got = std::string(data->bytes());
      }));
      // Refusals and missing contents both leave the optional empty, so an empty file could not be
      // mistaken for one.
      EXPECT_EQ(got, c.contents);
    }
    // A creating open names one entry of the folder and never follows a link.
    EXPECT_FALSE(lumora::openBeneath(folder->get(), "relative-out.txt", O_WRONLY | O_CREAT, 0600));
    EXPECT_FALSE(lumora::openBeneath(folder->get(), "sub/new.txt", O_WRONLY | O_CREAT, 0600));
    // In the second round the file is already there from the first. Without O_EXCL the open still
    // succeeds.
    EXPECT_TRUE(lumora::openBeneath(folder->get(), "new.txt", O_WRONLY | O_CREAT, 0600));
    EXPECT_EQ(dir.read("secret.txt"), "secret");
    // "sub" is a link to this folder, so a creating open that followed it would have left the file
    // here.
    EXPECT_FALSE(fs::exists(dir.file("outside/new.txt")));
  }
  lumora::useOpenBeneathFallbackForTesting(false);
}
