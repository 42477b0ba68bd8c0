/*
 * Presents the photo library as a file system that can be read but not changed. Local URLs are
 * translated to assets-library URLs, which the two read methods and the metadata method pass to
 * the photo library; it answers through either a success or an error callback. Both reads clip the
 * requested range with the same helper, one delivering pieces to a sink and the other a single
 * block of bytes. Entries are built from the path text alone, and the operations that would list,
 * create, alter or remove something answer with an error at once.
 */
#include "plugins/file/LMRAssetLibraryFilesystem.h"

#include <algorithm>
#include <memory>

#include "plugins/file/LMRLocalFilesystem.h"
#include "plugins/file/LMRLocalFilesystemSupport.h"
#include "platform/foundation/Log.h"
#include "platform/services/PhotoLibrary.h"

using lumora::Value;
using lmr_local_fs::ioError;
using lmr_local_fs::kReadPiece;

namespace {

LMRPluginResult::Ptr malformed(const char* text) {
  return LMRPluginResult::messageAsString(LMRCommandStatusMalformedURL, text);
}

// The bytes to copy for a read from `start` to `end` of an asset of `size` bytes:
// end − start when end is past start, else everything from start.
struct Range {
  // The offset may lie past the end of the asset, in which case the length is 0 and nothing is
  // read.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

Range rangeOf(const lumora::PhotoAsset& asset, std::int64_t start, std::int64_t end) {
  std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
  // For 1000 bytes, start 200 and end 500 want 300 bytes from offset 200. Start 200 and end 0 want
  // 1000, which the last line cuts to the 800 available. With start -5 and end 100 the start
  // counts as 0, so 100 bytes are wanted, not 105.
  std::uint64_t wanted = end > start ? static_cast<std::uint64_t>(end - std::max<std::int64_t>(start, 0)) : asset.size();
  // The comparison guards an unsigned subtraction: with size 1000 and offset 1200 it would
  // otherwise wrap to a huge number instead of giving 0.
  std::uint64_t available = asset.size() > offset ? asset.size() - offset : 0;
  return {offset, std::min(wanted, available)};
}

}  // namespace

std::string LMRAssetLibraryFilesystem::assetLibraryURLForLocalURL(const LMRFilesystemURL& url) {
  if (!url.url()) return "assets-library:/" + url.fullPath();
  const std::string& text = url.url()->absoluteString();
  if (url.url()->scheme() != kLMRFilesystemURLPrefix) return text;
  constexpr std::string_view kPrefix = "lmrfile://localhost/assets-library";
  return "assets-library:/" + (text.size() > kPrefix.size() ? text.substr(kPrefix.size()) : std::string());
}

std::string LMRAssetLibraryFilesystem::getMimeTypeFromPath(const std::string& path) {
  return LMRLocalFilesystem::getMimeTypeFromPath(path);
}

// ---- entries -----------------------------------------------------------------------

Value LMRAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
  // The last component of the path, with the query that follows it.
  std::size_t query = fullPath.find('?');
  // Searching backwards from the question mark ignores slashes inside the query:
  // "/asset/a.jpg?id=x/y" gives the name "a.jpg?id=x/y", not "y".
  std::size_t slash = fullPath.rfind('/', query == std::string::npos ? std::string::npos : query);
  std::string name = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
  std::string entryPath = fullPath;
  // Only the entry's path gains the closing slash; the native URL below is built from the path as
  // given.
  if (isDirectory && (entryPath.empty() || entryPath.back() != '/')) entryPath += "/";
  std::string nativeURL = "assets-library:/" + fullPath;
  if (auto url = lumora::URL::parse(nativeURL)) {
    // Applied only when a transformer is set and the URL parses; otherwise the assets-library URL
    // is reported unchanged.
    if (auto transform = urlTransformer()) nativeURL = transform(*url).absoluteString();
  }
  return Value{{"isFile", !isDirectory},         {"isDirectory", isDirectory}, {"name", std::move(name)},
               {"fullPath", std::move(entryPath)}, {"filesystemName", this->name()}, {"nativeURL", std::move(nativeURL)}};
}

std::optional<Value> LMRAssetLibraryFilesystem::makeEntryForLocalURL(const LMRFilesystemURL& url) {
  // Assets are always described as files. The photo library is not asked, so an entry says nothing
  // about whether the asset exists.
  return makeEntryForPath(url.fullPath(), false);
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::entryForLocalURI(const LMRFilesystemURL& url) {
  // The dereference relies on makeEntryForLocalURL() returning a value for every URL; if it ever
  // returns nothing, this needs a check.
  return LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, *makeEntryForLocalURL(url));
}

std::optional<std::string> LMRAssetLibraryFilesystem::filesystemPathForURL(const LMRFilesystemURL& url) const {
  // The result is a path within the library's URL, without the query when it comes from an
  // assets-library URL. At most one trailing slash is removed.
  std::string path = url.url() && url.url()->scheme() == "assets-library" ? url.url()->path() : url.fullPath();
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// ---- refused -----------------------------------------------------------------------

LMRFileSystem::Result LMRAssetLibraryFilesystem::getFileForURL(const LMRFilesystemURL&, const std::string&,
                                                               const Value&) {
  return malformed("getFile not supported for assets-library URLs.");
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::getParentForURL(const LMRFilesystemURL&) {
  return ioError(LMRFileErrorNotReadable);
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::setMetadataForURL(const LMRFilesystemURL&, const Value&) {
  // Carries a bare error status, without the file error code that the ioError() refusals give.
  return LMRPluginResult::resultWithStatus(LMRCommandStatusError);
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::removeFileAtURL(const LMRFilesystemURL&) {
  return ioError(LMRFileErrorInvalidModification);
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::recursiveRemoveFileAtURL(const LMRFilesystemURL&) {
  return malformed("removeRecursively not supported for assets-library URLs.");
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::readEntriesAtURL(const LMRFilesystemURL&) {
  return malformed("readEntries not supported for assets-library URLs.");
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::truncateFileAtURL(const LMRFilesystemURL&, std::uint64_t) {
  return ioError(LMRFileErrorNoModificationAllowed);
}

LMRFileSystem::Result LMRAssetLibraryFilesystem::writeToFileAtURL(const LMRFilesystemURL&, const lumora::Bytes&,
                                                                  bool) {
  return ioError(LMRFileErrorNoModificationAllowed);
}

void LMRAssetLibraryFilesystem::copyFileToURL(const LMRFilesystemURL&, const std::string&,
                                              const std::shared_ptr<LMRFileSystem>&, const LMRFilesystemURL&, bool,
                                              ResultCallback callback) {
  // The callback runs before this method returns, so callers must be ready for an answer during
  // the call itself.
  callback(ioError(LMRFileErrorInvalidModification));
}

// ---- reading -----------------------------------------------------------------------

void LMRAssetLibraryFilesystem::readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start,
                                                      std::int64_t end, std::shared_ptr<LMRFileReadSink> sink) {
  // The lambdas capture the sink's shared pointer and the numbers by value, so they need neither
  // this object nor the URL when they run.
  lumora::PhotoLibrary::current().assetForURL(
      assetLibraryURLForLocalURL(url),
      [sink, start, end](std::shared_ptr<lumora::PhotoAsset> asset) {
        if (!asset) {
          // The sink gets begin() before finish() on failures too, here with no type and a length
          // of 0, so its call order is the same on every path.
          sink->begin(std::string(), 0);
          return sink->finish(LMRFileErrorNotFound);
        }
        Range range = rangeOf(*asset, start, end);
        // This length is what the clipped range promises; fewer bytes follow if a read fails or
        // the asset ends early.
        sink->begin(lumora::PhotoAsset::preferredMIMEType(asset->typeIdentifier()), range.length);
        // The buffer is no larger than one piece, or than the range if that is shorter. The lower
        // bound of 1 avoids an empty buffer for an empty range, where the loop does not run.
        auto size = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(range.length, 1), kReadPiece));
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::uint64_t got = 0;
        while (got < range.length) {
          auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, range.length - got));
          auto n = asset->getBytes(buffer.get(), range.offset + got, piece);
          // Pieces already appended are not taken back, so the sink may hold part of the range
          // when this error arrives.
          if (!n) return sink->finish(LMRFileErrorNotReadable);
          if (*n == 0) break;  // the file became shorter
          sink->append(buffer.get(), *n);
          // Advancing by the bytes received, not those requested, lets a short read continue
          // exactly where it stopped.
          got += *n;
        }
        sink->finish(LMRFileErrorNoError);
      },
      [sink](const std::string& error) {
        lumora::logf("Error: {}", error);
        sink->begin(std::string(), 0);
        sink->finish(LMRFileErrorSecurity);
      });
}


void LMRAssetLibraryFilesystem::readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                              ReadCallback callback) {
  // The range is read straight into the bytes handed over: one copy, as a plain read.
  auto shared = std::make_shared<ReadCallback>(std::move(callback));
  // Both lambdas need the one callback that was moved in, so they share it through the pointer.
  lumora::PhotoLibrary::current().assetForURL(
      assetLibraryURLForLocalURL(url),
      [shared, start, end](std::shared_ptr<lumora::PhotoAsset> asset) {
        if (!asset) return (*shared)(std::nullopt, std::string(), LMRFileErrorNotFound);
        Range range = rangeOf(*asset, start, end);
        // Sized from the clipped range, so an end far beyond the asset does not enlarge the
        // allocation.
        lumora::Bytes bytes(static_cast<std::size_t>(range.length));
        // One call fetches the whole range, unlike the loop in readFileInPiecesAtURL(); whatever
        // count it returns becomes the final size.
        auto n = asset->getBytes(bytes.data(), range.offset, bytes.size());
        if (!n) return (*shared)(std::nullopt, std::string(), LMRFileErrorNotReadable);
        bytes.resize(*n);  // the file became shorter
        (*shared)(std::move(bytes), lumora::PhotoAsset::preferredMIMEType(asset->typeIdentifier()), LMRFileErrorNoError);
      },
      [shared](const std::string& error) {
        lumora::logf("Error: {}", error);
        (*shared)(std::nullopt, std::string(), LMRFileErrorSecurity);
      });
}

void LMRAssetLibraryFilesystem::getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) {
  // Copied because the lambda may run after the caller's URL is gone.
  std::string fullPath = url.fullPath();
  lumora::PhotoLibrary::current().assetForURL(
      assetLibraryURLForLocalURL(url),
      [callback, fullPath](std::shared_ptr<lumora::PhotoAsset> asset) {
        if (!asset) return callback(ioError(LMRFileErrorNotFound));
        // The type is worked out from the file name, whereas the reads use the asset's type
        // identifier. The date is scaled from seconds to milliseconds, so 1.5 becomes 1500.
        Value metadata{{"size", asset->size()},
                       {"fullPath", fullPath},
                       {"name", asset->fileName()},
                       {"type", getMimeTypeFromPath(asset->fileName())},
                       {"lastModifiedDate", asset->date() * 1000.0}};
        callback(LMRPluginResult::messageAsDictionary(LMRCommandStatusOK, std::move(metadata)));
      },
      [callback](const std::string& error) {
        // Passes on the library's own error text with an I/O status, where the reads log it and
        // report a security error.
        callback(LMRPluginResult::messageAsString(LMRCommandStatusIOError, error));
      });
}
