#include "localserver/TRVAssetHandler.h"

#include "platform/foundation/FileBeneath.h"
#include "platform/foundation/FilePaths.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/webkit/ServedFile.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr std::string_view kAppFilePrefix = "/_app_file_";

}  // namespace

TRVAssetHandler::TRVAssetHandler(std::optional<std::string> basePath, std::string scheme)
    : basePath_(std::move(basePath)), scheme_(std::move(scheme)) {}

void TRVAssetHandler::setAssetPath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  basePath_ = std::move(path);
}

std::optional<std::string> TRVAssetHandler::basePath() const {
  std::lock_guard lock(mutex_);
  return basePath_;
}

std::string TRVAssetHandler::getMimeType(const std::string& extension) {
  return lumora::mimeTypeForServedExtension(extension);
}

bool TRVAssetHandler::isMediaExtension(const std::string& extension) { return lumora::isMediaExtension(extension); }

std::optional<lumora::FolderAndPath> TRVAssetHandler::placeForURL(const lumora::URL& url) const {
  if (url.scheme() != scheme_) return std::nullopt;
  std::string path = url.path();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.rfind(kAppFilePrefix, 0) == 0) {
    // An absolute file of the app: its container or its bundle, nothing else.
    for (auto at = path.find(kAppFilePrefix); at != std::string::npos; at = path.find(kAppFilePrefix, at)) {
      path.erase(at, kAppFilePrefix.size());
    }
    return lumora::appFolderHolding(path);
  }
  if (path.empty() || url.pathExtension().empty()) path = "/index.html";
  std::string base = basePath().value_or("");
  // The served folder's files only: no way out through "..".
  auto inside = lumora::pathInsideFolder(base.empty() ? "/" : base, base + path);
  if (!inside) return std::nullopt;
  return lumora::FolderAndPath{base.empty() ? std::string("/") : base, *inside};
}

std::optional<std::string> TRVAssetHandler::filePathForURL(const lumora::URL& url) const {
  auto place = placeForURL(url);
  if (!place) return std::nullopt;
  return place->folder == "/" ? "/" + place->relative : place->folder + "/" + place->relative;
}

lumora::webkit::URLResponse TRVAssetHandler::responseForURL(const lumora::URL& url,
                                                            std::optional<std::uint64_t> size) const {
  return responseForURL(url, size, scheme_);
}

lumora::webkit::URLResponse TRVAssetHandler::responseForURL(const lumora::URL& url, std::optional<std::uint64_t> size,
                                                            const std::string& scheme) {
  std::string extension = url.pathExtension();
  std::string mimeType = getMimeType(extension);
  lumora::URL responseURL = lumora::URL::parse(url.absoluteString()).value_or(url);
  if (size && isMediaExtension(extension)) {
    return URLResponse::plain(std::move(responseURL), mimeType, static_cast<std::int64_t>(*size));
  }
  std::map<std::string, std::string> headers{{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}};
  if (url.scheme() == scheme && url.path().rfind(kAppFilePrefix, 0) == 0) {
    // The app's files are no pages of it: "no extension means the start page" is for
    // routes only; a type the extension does not give is not guessed (as HTML, the
    // file's script would run in the app's origin with the bridge).
    std::string known = lumora::mimeTypeForExtension(extension);
    headers["Content-Type"] = known.empty() ? std::string("application/octet-stream") : known;
    headers["X-Content-Type-Options"] = "nosniff";
  }
  return URLResponse::http(std::move(responseURL), size ? 200 : 404, std::move(headers));
}

namespace {

lumora::Expected<int> openServedFile(const lumora::FolderAndPath& place) {
  auto folder = lumora::openFolder(place.folder);
  if (!folder) return folder.error();
  return lumora::openRegularFileBeneath(folder->get(), place.relative);
}

}  // namespace

TRVAssetAnswer TRVAssetHandler::answerForURL(const lumora::URL& url) const {
  TRVAssetAnswer answer;
  bool media = isMediaExtension(url.pathExtension());
  if (auto place = placeForURL(url)) {
    answer.filePath = *filePathForURL(url);
    // Mapped media falls back to a plain read (an empty file cannot be mapped).
    if (auto folder = lumora::openFolder(place->folder)) {
      if (auto data = lumora::FileData::loadBeneath(folder->get(), place->relative, media)) {
        answer.data = std::make_unique<lumora::FileData>(std::move(*data));
      }
    }
  }
  answer.response = responseForURL(url, answer.data ? std::optional<std::uint64_t>(answer.data->size()) : std::nullopt);
  return answer;
}

void TRVAssetHandler::startURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  // Opened and read on a worker and handed over in pieces (media mapped), so that a
  // large file neither stalls the app nor fills its memory.
  const lumora::URL url = task->request().url;
  lumora::webkit::ServedFile served;
  if (auto place = placeForURL(url)) served.open = [place = *place] { return openServedFile(place); };
  served.mapped = isMediaExtension(url.pathExtension());
  served.respond = [scheme = scheme_, url](std::optional<std::uint64_t> size) {
    return responseForURL(url, size, scheme);
  };
  lumora::webkit::serveFile(task, std::move(served));
}

void TRVAssetHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>&) {
  lumora::logLine("stop");
}
