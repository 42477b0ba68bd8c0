#include "localserver/TRVAssetHandler.h"

#include "platform/foundation/FilePaths.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MimeTypes.h"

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

std::optional<std::string> TRVAssetHandler::filePathForURL(const lumora::URL& url) const {
  if (url.scheme() != scheme_) return std::nullopt;
  std::string path = url.path();
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.rfind(kAppFilePrefix, 0) == 0) {
    // Any absolute file of the device: what "/_app_file_" paths are for.
    for (auto at = path.find(kAppFilePrefix); at != std::string::npos; at = path.find(kAppFilePrefix, at)) {
      path.erase(at, kAppFilePrefix.size());
    }
    return path;
  }
  if (path.empty() || url.pathExtension().empty()) path = "/index.html";
  std::string base = basePath().value_or("");
  std::string file = base + path;
  // The served folder's files only: no way out through "..".
  if (!lumora::pathInsideFolder(base.empty() ? "/" : base, file)) return std::nullopt;
  return file;
}

TRVAssetAnswer TRVAssetHandler::answerForURL(const lumora::URL& url) const {
  TRVAssetAnswer answer;
  std::string extension = url.pathExtension();
  bool media = isMediaExtension(extension);
  if (auto file = filePathForURL(url)) {
    answer.filePath = *file;
    // Mapped media falls back to a plain read (an empty file cannot be mapped).
    if (auto data = lumora::FileData::load(*file, media)) {
      answer.data = std::make_unique<lumora::FileData>(std::move(*data));
    }
  }
  std::string mimeType = getMimeType(extension);
  lumora::URL responseURL = lumora::URL::parse(url.absoluteString()).value_or(url);
  if (answer.data && media) {
    answer.response = URLResponse::plain(std::move(responseURL), mimeType,
                                         static_cast<std::int64_t>(answer.data->bytes().size()));
  } else {
    answer.response = URLResponse::http(std::move(responseURL), answer.data ? 200 : 404,
                                        {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}});
  }
  return answer;
}

void TRVAssetHandler::startURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  TRVAssetAnswer answer = answerForURL(task->request().url);
  task->didReceiveResponse(answer.response);
  if (answer.data) {
    // The task keeps the bytes (read or mapped) until WebKit has read them.
    std::shared_ptr<const lumora::FileData> data = std::move(answer.data);
    task->didReceiveData(data->bytes(), data);
  }
  task->didFinish();
}

void TRVAssetHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>&) {
  lumora::logLine("stop");
}
