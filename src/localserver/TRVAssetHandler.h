// Serves every request of the local-server engine's web view under its custom
// scheme: files of the served folder (the bundle's www or a snapshot folder), any
// absolute file of the device behind the "/_app_file_" prefix, and the served
// folder's "/index.html" for paths without an extension (client-side routes).
//
// Each request is answered from a worker (lumora::webkit::serveFile): the file is
// opened there and handed over in pieces, so a large file neither stalls the app nor
// fills its memory. Media files (see isMediaExtension) are memory-mapped and answered
// with a plain response that carries the length; everything else with an HTTP
// response, status 200 or 404, "Content-Type" and "Cache-Control: no-cache". A path
// under the served folder that leaves it through ".." (after percent-decoding) or
// through a symbolic link answers 404, and so does anything that is not a regular
// file (a folder, a named pipe, a device), refused before it is read.
// "/_app_file_" paths reach the app's container and bundle only; their answers carry
// "X-Content-Type-Options: nosniff" and, when the extension gives no type,
// "application/octet-stream" (not the "text/html" of the app's routes).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/AppFiles.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/URL.h"
#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/URLSchemeTask.h"

// The answer to one request, before it is handed to a task.
struct TRVAssetAnswer {
  lumora::webkit::URLResponse response;
  // Absent when the file could not be read (the answer is then a 404).
  std::unique_ptr<lumora::FileData> data;
  // The file that was read, empty when none could be chosen.
  std::string filePath;
};

class TRVAssetHandler : public lumora::webkit::URLSchemeHandler {
 public:
  TRVAssetHandler(std::optional<std::string> basePath, std::string scheme);
  static std::shared_ptr<TRVAssetHandler> initWithBasePath(std::optional<std::string> basePath, std::string scheme) {
    return std::make_shared<TRVAssetHandler>(std::move(basePath), std::move(scheme));
  }

  // Replaces the served folder; requests started afterwards read from it.
  void setAssetPath(std::optional<std::string> path);
  std::optional<std::string> basePath() const;
  const std::string& scheme() const { return scheme_; }

  // "text/html" for an empty extension, else the shared MIME registry's type,
  // else "application/octet-stream" (lumora::mimeTypeForServedExtension).
  static std::string getMimeType(const std::string& extension);
  // The lower-cased extension is one of m4v mov mp4 aac ac3 aiff au flac m4a mp3 wav.
  static bool isMediaExtension(const std::string& extension);

  // The file a request URL reads, as the folder it is read beneath (links inside it
  // cannot lead out) and its path there, or nothing (then the answer is 404): another
  // scheme, a path that leaves the served folder, a path with a NUL byte, a
  // "/_app_file_" path outside the app's container and bundle.
  std::optional<lumora::FolderAndPath> placeForURL(const lumora::URL& url) const;
  // The same as one path.
  std::optional<std::string> filePathForURL(const lumora::URL& url) const;
  // The response for a file of `size` bytes, or for none (404).
  lumora::webkit::URLResponse responseForURL(const lumora::URL& url, std::optional<std::uint64_t> size) const;
  static lumora::webkit::URLResponse responseForURL(const lumora::URL& url, std::optional<std::uint64_t> size,
                                                    const std::string& scheme);
  // What startURLSchemeTask hands the task, read whole here and now.
  TRVAssetAnswer answerForURL(const lumora::URL& url) const;

  // URLSchemeHandler.
  void startURLSchemeTask(lumora::webkit::WebView& webView,
                          const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;
  // Logs "stop"; every task was already answered.
  void stopURLSchemeTask(lumora::webkit::WebView& webView,
                         const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> basePath_;
  std::string scheme_;
};
