// The photo-asset file system on a small generated library: a JPEG that carries an
// EXIF date and a PNG that does not.
#include <chrono>
#include <cstring>
#include <fstream>

#include "platform/foundation/Base64.h"
#include "platform/services/PhotoLibrary.h"
#include "support/PhotoFiles.h"
#include "test_file_fixture.h"

using namespace lumora::test;
using lumora::PhotoLibrary;
using lumora::Value;
namespace fs = std::filesystem;

namespace {

// A photo library in a temporary folder for one test; the process-wide library is
// put back afterwards.
struct Library {
  // The folder lies inside the fixture's temporary directory, so a Library has to be declared
  // after its FileFixture. It is then also destroyed first, while that directory still exists.
  explicit Library(const FileFixture& f) : folder(f.dir.path() + "/photos") {
    fs::create_directories(folder);
    PhotoLibrary::current().setFolder(folder);
    // The encoded bytes are kept in members as the reference for later comparisons. The date goes
    // into the JPEG alone, which lets the metadata test tell a date from the picture apart from
    // one taken from the file.
    jpeg = withExifDate(encodeImage(6, 4, "jpeg"), "2021:07:04 12:30:15");
    png = encodeImage(3, 2, "png");
    std::ofstream(folder + "/IMG_0001.JPG", std::ios::binary) << jpeg;
    std::ofstream(folder + "/shot.png", std::ios::binary) << png;
    // Dereferencing relies on the name being accepted. A name such as ".hidden" yields no URL.
    jpegURL = *PhotoLibrary::urlForFileName("IMG_0001.JPG");
    pngURL = *PhotoLibrary::urlForFileName("shot.png");
  }
  ~Library() { PhotoLibrary::current().reset(); }
  std::string folder, jpeg, png, jpegURL, pngURL;
};

// Builds the expected payload of a data URL at run time, since the picture bytes are generated and
// cannot be written down as a literal.
std::string base64(const std::string& bytes) {
  lumora::Base64Encoder encoder("", bytes.size());
  encoder.append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return encoder.finish();
}

}  // namespace

TEST(FileAssets, UrlsAreStableAndTellTheirExtension) {
  auto url = PhotoLibrary::urlForFileName("IMG_0001.JPG");
  ASSERT_TRUE(url);
  // No library folder is set up in this test, so the URL has to follow from the file name alone.
  // The extension keeps its case, JPG here.
  EXPECT_EQ(*url, *PhotoLibrary::urlForFileName("IMG_0001.JPG"));
  EXPECT_NE(*url, *PhotoLibrary::urlForFileName("IMG_0002.JPG"));
  EXPECT_TRUE(url->starts_with("assets-library://asset/asset.JPG?id=")) << *url;
  EXPECT_TRUE(url->ends_with("&ext=JPG")) << *url;
  EXPECT_FALSE(PhotoLibrary::urlForFileName(".hidden"));
}

TEST(FileAssets, AnswersOfTheFileSystem) {
  FileFixture f;
  Library library(f);
  // The URL is well formed, but its id belongs to neither picture in the library.
  const std::string missing = "assets-library://asset/asset.JPG?id=00000000-0000-0000-0000-000000000000&ext=JPG";
  const std::string viaFile = "lmrfile://localhost/assets-library" + library.jpegURL.substr(std::string("assets-library:/").size());
  const std::string fullPath = library.jpegURL.substr(std::string("assets-library:/").size());

  // Entries are made without looking the asset up.
  for (const auto& url : {library.jpegURL, viaFile}) {
    SCOPED_TRACE(url);
    Answer entry = f.call("resolveLocalFileSystemURI", {url});
    EXPECT_EQ(entry.status, LMRCommandStatusOK);
    EXPECT_EQ(entry.message["fullPath"], fullPath);
    // The entry's name is the last part of the URL with its query, "asset.JPG?id=…&ext=JPG". The
    // real file name appears in the metadata instead.
    EXPECT_EQ(entry.message["name"], fullPath.substr(std::string("/asset/").size()));
    EXPECT_EQ(entry.message["nativeURL"], library.jpegURL);
    EXPECT_EQ(entry.message["filesystemName"], "assets-library");
    EXPECT_EQ(entry.message["isFile"], true);
  }
  // An unknown id still resolves. The failure comes when the asset itself is needed, as the first
  // two rows of the table show.
  EXPECT_EQ(f.call("resolveLocalFileSystemURI", {missing}).status, LMRCommandStatusOK);

  struct Case {
    std::string action;
    Value arguments;
    Answer answer;
  };
  // Status and message are both compared. The refusals differ by action: some answer an error
  // code, some a malformed-URL status with a text naming the action, and setMetadata an error
  // without a message.
  const std::vector<Case> cases = {
      {"getFileMetadata", {missing}, ioError(1)},
      {"readAsArrayBuffer", {missing, 0, -1}, ioError(1)},
      {"getFile", {library.jpegURL, "x"}, {LMRCommandStatusMalformedURL, "getFile not supported for assets-library URLs."}},
      {"getParent", {library.jpegURL}, ioError(4)},
      {"setMetadata", {library.jpegURL, {{"com.apple.MobileBackup", 1}}}, {LMRCommandStatusError, Value()}},
      {"remove", {library.jpegURL}, ioError(9)},
      {"removeRecursively", {library.jpegURL},
       {LMRCommandStatusMalformedURL, "removeRecursively not supported for assets-library URLs."}},
      {"readEntries", {library.jpegURL},
       {LMRCommandStatusMalformedURL, "readEntries not supported for assets-library URLs."}},
      {"truncate", {library.jpegURL, 0}, ioError(6)},
      {"write", {library.jpegURL, "x", 0}, ioError(6)},
      {"copyTo", {persistent("/a.txt"), "assets-library://asset/"}, ioError(9)},
  };
  // The source of the copyTo row has to exist, so that the refusal comes from the asset library as
  // destination and not from a missing file.
  std::ofstream(f.documents("a.txt")) << "A";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(f.call(c.action, c.arguments), c.answer);
  }
  // The rows above include a remove, a truncate and a write on this picture, so an unchanged size
  // shows that none of them reached the file.
  EXPECT_EQ(library.jpeg.size(), fs::file_size(library.folder + "/IMG_0001.JPG"));

  // Ranges: from 10 to the end, and 2 to 5, through either URL form.
  EXPECT_EQ(f.call("readAsArrayBuffer", {library.jpegURL, 10, -1}).message, lumora::makeBytes(library.jpeg.substr(10)));
  // The end is exclusive: from 2 to 5 gives the three bytes 2, 3 and 4, hence substr(2, 3).
  EXPECT_EQ(f.call("readAsArrayBuffer", {viaFile, 2, 5}).message, lumora::makeBytes(library.jpeg.substr(2, 3)));
  EXPECT_EQ(f.call("readAsDataURL", {library.pngURL, 0, -1}).message, "data:image/png;base64," + base64(library.png));

  Answer jpeg = f.call("getFileMetadata", {library.jpegURL});
  EXPECT_EQ(jpeg.status, LMRCommandStatusOK);
  EXPECT_EQ(jpeg.message["size"], library.jpeg.size());
  EXPECT_EQ(jpeg.message["name"], "IMG_0001.JPG");
  EXPECT_EQ(jpeg.message["type"], "image/jpeg");
  EXPECT_EQ(jpeg.message["fullPath"], fullPath);
  // The date is the one put into the EXIF data, read as UTC and answered in milliseconds. The
  // file's own time would be the moment of this test run.
  EXPECT_EQ(jpeg.message["lastModifiedDate"], 1625401815.0 * 1000);  // 2021-07-04 12:30:15 UTC

  Answer png = f.call("getFileMetadata", {library.pngURL});
  // The PNG has no date inside, so the file's modification time is expected. It is converted to
  // the system clock because the file clock may count from another epoch.
  auto mtime = fs::last_write_time(library.folder + "/shot.png");
  double seconds = std::chrono::duration<double>(
                       std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                       .count();
  EXPECT_EQ(png.message["type"], "image/png");
  // The tolerance of one millisecond allows for rounding of the fractional seconds.
  EXPECT_NEAR(png.message["lastModifiedDate"].get<double>(), seconds * 1000, 1.0);
}

TEST(FileAssets, CopyAndMoveIntoPersistentLeaveTheAsset) {
  FileFixture f;
  Library library(f);
  Answer copied = f.call("copyTo", {library.jpegURL, persistent("/"), "copy.jpg"});
  EXPECT_EQ(copied.status, LMRCommandStatusOK) << copied;
  EXPECT_EQ(copied.message["fullPath"], "/copy.jpg");
  EXPECT_EQ(contents(f.documents("copy.jpg")), library.jpeg);
  // No new name is passed here, so the check below takes the name from the answer.
  Answer moved = f.call("moveTo", {library.pngURL, persistent("/")});
  EXPECT_EQ(moved.status, LMRCommandStatusOK) << moved;
  EXPECT_EQ(contents(f.documents(moved.message["name"].get<std::string>())), library.png);
  // A move out of the library acts as a copy: the picture is still in its folder with the same
  // bytes.
  EXPECT_EQ(contents(library.folder + "/shot.png"), library.png);
}

TEST(FileAssets, ADeniedLibraryFails) {
  FileFixture f;
  Library library(f);
  // The switch acts on the process-wide library, which the destructor of Library resets when the
  // test ends.
  PhotoLibrary::current().setAccessAllowed(false);
  EXPECT_EQ(f.call("readAsArrayBuffer", {library.jpegURL, 0, -1}), ioError(2));
  // Metadata reports the denial as a text, while reading and copying answer code 2.
  EXPECT_EQ(f.call("getFileMetadata", {library.jpegURL}),
            (Answer{LMRCommandStatusIOError, lumora::kPhotoAccessDeniedText}));
  EXPECT_EQ(f.call("copyTo", {library.jpegURL, persistent("/"), "c.jpg"}), ioError(2));
  EXPECT_FALSE(fs::exists(f.documents("c.jpg")));
  // The entry needs no look-up.
  EXPECT_EQ(f.call("resolveLocalFileSystemURI", {library.jpegURL}).status, LMRCommandStatusOK);
}

TEST(FileAssets, LibraryAddsUnderFreeNamesAndLists) {
  FileFixture f;
  Library library(f);
  std::string error;
  // The picture added already lies in the library under that name, so the new one has to take a
  // free name, "shot-2.png".
  auto first = PhotoLibrary::current().add(library.folder + "/shot.png", &error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(*first, *PhotoLibrary::urlForFileName("shot-2.png"));
  EXPECT_FALSE(PhotoLibrary::current().add(f.dir.path() + "/none.png", &error));
  auto listed = PhotoLibrary::current().list();
  std::vector<std::string> names;
  for (const auto& asset : listed) names.push_back(asset.fileName);
  // The order is part of the check. Upper-case "I" sorts before "s", and "shot-2.png" comes before
  // "shot.png" because "-" precedes "." in ASCII.
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.JPG", "shot-2.png", "shot.png"}));
  EXPECT_EQ(listed[0].url, library.jpegURL);
  // The field holds a MIME type here, found for an upper-case extension.
  EXPECT_EQ(listed[0].typeIdentifier, "image/jpeg");
}
