// The result type, reading and mapping files (only regular ones, never blocking),
// and the lexical "inside this folder" test.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/foundation/Expected.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/FilePaths.h"
#include "support/NamedPipe.h"
#include "support/TempDir.h"

namespace lumora {
namespace {

using test::NamedPipe;
using test::TempDir;

Expected<int> half(int n) {
  if (n % 2) return Failure{EINVAL, "odd"};
  return n / 2;
}

TEST(Expected, HoldsAValueOrAFailure) {
  Expected<int> value = half(4);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 2);
  EXPECT_EQ(value.valueOr(7), 2);
  EXPECT_THROW((void)value.error(), std::logic_error);

  Expected<int> failure = half(3);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), (Failure{EINVAL, "odd"}));
  EXPECT_EQ(failure.valueOr(7), 7);
  EXPECT_THROW((void)failure.value(), std::logic_error);

  // Move-only values move out.
  Expected<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 5);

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
      EXPECT_TRUE(pipe.runsWithoutBlocking([&] {
        auto data = mapped ? FileData::map(c.path) : FileData::read(c.path);
        if (!data) failure = data.error();
      }));
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->code, c.code) << failure->message;
      EXPECT_NE(failure->message.find(c.path), std::string::npos) << failure->message;
    }
  }
}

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
  EXPECT_EQ(pathInsideFolder("/app/www", std::string("/app/www/a\0.png", 15)), std::nullopt);
}

}  // namespace
}  // namespace lumora
