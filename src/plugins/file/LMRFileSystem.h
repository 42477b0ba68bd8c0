// What every file system registered with the file plugin offers. URLs are
// file-system URLs; answers are plugin results ready to send to script (an error
// result carries an LMRFileError code as its integer message unless said otherwise).
//
// The operations that take a completion function call it exactly once, on the
// calling thread or later on another one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "bridge/LMRPluginResult.h"
#include "plugins/file/LMRFileError.h"
#include "plugins/file/LMRFilesystemURL.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

// Takes the bytes of a read in order, piece by piece, so that no buffer of the whole
// range needs to exist. Calls come in this order: begin once, append as often as
// there are bytes, finish once.
class LMRFileReadSink {
 public:
  virtual ~LMRFileReadSink() = default;
  // The MIME type, and the number of bytes the range held when it was measured (0
  // when the read fails at once); a file that grows meanwhile can give more.
  virtual void begin(const std::string& mimeType, std::uint64_t byteCount) = 0;
  // The next bytes; `data` is only valid during the call.
  virtual void append(const std::uint8_t* data, std::size_t size) = 0;
  // Where the file system may put up to `wanted` next bytes itself (it then hands
  // them over with append, pointing there), so that they are not copied from a
  // buffer of its own; empty when the sink offers none.
  virtual std::span<std::uint8_t> room(std::size_t wanted) {
    (void)wanted;
    return {};
  }
  // 0 when every byte was handed over, else the LMRFileError code of the failure.
  virtual void finish(int errorCode) = 0;
};

class LMRFileSystem : public std::enable_shared_from_this<LMRFileSystem> {
 public:
  using Result = LMRPluginResult::Ptr;
  using ResultCallback = std::function<void(Result)>;
  // Bytes (nothing on failure), the MIME type, and an LMRFileError code (0 on success).
  using ReadCallback = std::function<void(std::optional<lumora::Bytes>, std::string mimeType, int errorCode)>;
  using UrlTransformer = std::function<lumora::URL(const lumora::URL&)>;

  virtual ~LMRFileSystem() = default;

  // OK with the item's entry, or an error.
  virtual Result entryForLocalURI(const LMRFilesystemURL& url) = 0;
  // Looks up (or creates) `requestedPath` below the directory `baseURL`. Options:
  // "create", "exclusive", "getDir".
  virtual Result getFileForURL(const LMRFilesystemURL& baseURL, const std::string& requestedPath,
                               const lumora::Value& options) = 0;
  virtual Result getParentForURL(const LMRFilesystemURL& url) = 0;
  virtual Result setMetadataForURL(const LMRFilesystemURL& url, const lumora::Value& metadata) = 0;
  virtual Result removeFileAtURL(const LMRFilesystemURL& url) = 0;
  virtual Result recursiveRemoveFileAtURL(const LMRFilesystemURL& url) = 0;
  // OK with an array of entries.
  virtual Result readEntriesAtURL(const LMRFilesystemURL& url) = 0;
  // OK with the resulting length.
  virtual Result truncateFileAtURL(const LMRFilesystemURL& url, std::uint64_t position) = 0;
  // OK with the number of bytes written.
  virtual Result writeToFileAtURL(const LMRFilesystemURL& url, const lumora::Bytes& data, bool append) = 0;
  // The file plugin's write: cuts the file at `position`, then appends `data`. File
  // systems that can replace a file as a whole do so, so that a write cut short (the
  // process killed) leaves the old content instead of a torn one.
  virtual Result writeToFileAtURLFromPosition(const LMRFilesystemURL& url, const lumora::Bytes& data,
                                              std::uint64_t position) {
    truncateFileAtURL(url, position);
    return writeToFileAtURL(url, data, true);
  }
  // This file system is the destination: copies (or, with `copy` false, moves) the
  // item at `srcURL` of `srcFs` into the directory `destURL` under `newName`.
  virtual void copyFileToURL(const LMRFilesystemURL& destURL, const std::string& newName,
                             const std::shared_ptr<LMRFileSystem>& srcFs, const LMRFilesystemURL& srcURL,
                             bool copy, ResultCallback callback) = 0;
  // Bytes from `start` up to `end` (exclusive); a negative end reads to the end.
  virtual void readFileAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                             ReadCallback callback) = 0;
  // The same read handed to `sink` in pieces. This form reads the whole range with
  // readFileAtURL and hands it over as one piece; file systems that can read in
  // pieces do so.
  virtual void readFileInPiecesAtURL(const LMRFilesystemURL& url, std::int64_t start, std::int64_t end,
                                     std::shared_ptr<LMRFileReadSink> sink) {
    readFileAtURL(url, start, end, [sink](std::optional<lumora::Bytes> bytes, std::string mimeType, int errorCode) {
      sink->begin(mimeType, bytes ? bytes->size() : 0);
      if (bytes && !bytes->empty()) sink->append(bytes->data(), bytes->size());
      sink->finish(bytes ? LMRFileErrorNoError : (errorCode ? errorCode : LMRFileErrorNotFound));
    });
  }
  virtual void getFileMetadataForURL(const LMRFilesystemURL& url, ResultCallback callback) = 0;
  // The entry of an existing item, or nothing.
  virtual std::optional<lumora::Value> makeEntryForLocalURL(const LMRFilesystemURL& url) = 0;
  virtual lumora::Value makeEntryForPath(const std::string& fullPath, bool isDirectory) = 0;

  // The registered name.
  std::string name() const {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }
  // Applied to the native URL of every entry; empty when there is none.
  UrlTransformer urlTransformer() const {
    std::lock_guard lock(mutex_);
    return urlTransformer_;
  }
  void setUrlTransformer(UrlTransformer transformer) {
    std::lock_guard lock(mutex_);
    urlTransformer_ = std::move(transformer);
  }

 protected:
  explicit LMRFileSystem(std::string name) : name_(std::move(name)) {}

 private:
  mutable std::mutex mutex_;
  std::string name_;
  UrlTransformer urlTransformer_;
};

// Optional: the native path of an item; nothing when there is none.
class LMRFilesystemPathForURL {
 public:
  virtual ~LMRFilesystemPathForURL() = default;
  virtual std::optional<std::string> filesystemPathForURL(const LMRFilesystemURL& url) const = 0;
};

// Optional: the file-system URL of a native path; nothing when the path lies outside.
class LMRURLForFilesystemPath {
 public:
  virtual ~LMRURLForFilesystemPath() = default;
  virtual std::optional<LMRFilesystemURL> URLforFilesystemPath(const std::string& path) const = 0;
};
