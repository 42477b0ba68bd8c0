#include "webview/LMRURLSchemeHandler.h"

#include <filesystem>
#include <vector>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/FilePaths.h"
#include "platform/foundation/FileBeneath.h"
#include "platform/foundation/MimeTypes.h"
#include "platform/webkit/ServedFile.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr const char* kAppFilePrefix = "/_app_file_";

}  // namespace

LMRURLSchemeHandler::LMRURLSchemeHandler(const std::shared_ptr<LMRWebViewEngineHost>& host) : host_(host) {}

std::string LMRURLSchemeHandler::getMimeType(const std::string& extension) {
  return lumora::mimeTypeForServedExtension(extension);
}

bool LMRURLSchemeHandler::isMediaExtension(const std::string& extension) { return lumora::isMediaExtension(extension); }

std::optional<lumora::FolderAndPath> LMRURLSchemeHandler::placeForRequestPath(const std::string& path,
                                                                              bool hasExtension,
                                                                              const std::string& baseFolder,
                                                                              const std::string& startPage) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.rfind(kAppFilePrefix, 0) == 0) {
    // An absolute file of the app: its container or its bundle, nothing else.
    std::string file = path;
    const std::string prefix = kAppFilePrefix;
    for (auto at = file.find(prefix); at != std::string::npos; at = file.find(prefix, at)) file.erase(at, prefix.size());
    return lumora::appFolderHolding(file);
  }
  std::string relative = path;
  if (path.empty() || !hasExtension) {
    relative = "/" + startPage.substr(0, startPage.find_first_of("?#"));
  }
  // The file must stay inside the web folder once "." and ".." are resolved.
  auto inside = lumora::pathInsideFolder(baseFolder, baseFolder + relative);
  if (!inside) return std::nullopt;
  return lumora::FolderAndPath{std::filesystem::path(baseFolder).lexically_normal().string(), *inside};
}

std::optional<std::string> LMRURLSchemeHandler::filePathForRequestPath(const std::string& path, bool hasExtension,
                                                                       const std::string& baseFolder,
                                                                       const std::string& startPage) {
  auto place = placeForRequestPath(path, hasExtension, baseFolder, startPage);
  if (!place) return std::nullopt;
  return (std::filesystem::path(place->folder) / place->relative).lexically_normal().string();
}

void LMRURLSchemeHandler::startURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  for (auto it = takenOver_.begin(); it != takenOver_.end();) {
    it = it->second.first.expired() ? takenOver_.erase(it) : std::next(it);
  }
  auto host = host_.lock();
  auto bundle = lumora::Bundle::mainBundle();
  std::string wwwFolder = host ? host->wwwFolderName() : std::string("www");
  std::string baseFolder = (bundle ? bundle->bundlePath() : std::string(".")) + "/" + wwwFolder;
  const lumora::URL& url = task->request().url;
  std::string path = url.path();
  std::string extension = url.pathExtension();

  if (host) {
    for (const auto& plugin : host->pluginsOffering<LMRSchemeTaskHook>()) {
      schemePlugin_ = plugin.plugin;
      if (plugin->overrideSchemeTask(task)) {
        takenOver_[task.get()] = {task, plugin.plugin};
        return;
      }
    }
  }

  std::optional<lumora::FolderAndPath> file;
  auto appScheme = host ? host->appScheme() : std::nullopt;
  if (appScheme && url.scheme() == *appScheme) {
    std::string startPage = host->startPageOrDefault();
    file = placeForRequestPath(path, !extension.empty(), baseFolder, startPage);
  }
  // Any other scheme reads the web folder itself, which is no file: 404.

  // Opened and read on a worker, beneath its folder (links inside cannot lead out), and
  // handed to WebKit in pieces; media is mapped. Only regular files are read: anything
  // else (a folder, a named pipe, a device) is refused before it is read.
  bool media = isMediaExtension(extension);
  bool appFile = path.rfind(kAppFilePrefix, 0) == 0;
  std::string mimeType = getMimeType(extension);
  std::map<std::string, std::string> headers{{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}};
  if (appFile) {
    // Files of the app's own folders are no pages of it: a type the extension does not
    // give is not guessed (and never taken for HTML, which would run in the app's origin).
    std::string known = lumora::mimeTypeForExtension(extension);
    headers["Content-Type"] = known.empty() ? std::string("application/octet-stream") : known;
    headers["X-Content-Type-Options"] = "nosniff";
    mimeType = headers["Content-Type"];
  }
  lumora::webkit::ServedFile served;
  if (file) {
    served.open = [place = *file]() -> lumora::Expected<int> {
      auto folder = lumora::openFolder(place.folder);
      if (!folder) return folder.error();
      return lumora::openRegularFileBeneath(folder->get(), place.relative);
    };
  }
  served.mapped = media;
  served.respond = [url, media, mimeType, headers](std::optional<std::uint64_t> size) {
    if (media && size) return URLResponse::plain(url, mimeType, static_cast<std::int64_t>(*size));
    return URLResponse::http(url, size ? 200 : 404, headers);
  };
  lumora::webkit::serveFile(task, std::move(served));
}

void LMRURLSchemeHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  auto it = takenOver_.find(task.get());
  if (it == takenOver_.end()) return;  // served from files: nothing to tell
  auto plugin = it->second.second.lock();
  takenOver_.erase(it);
  if (auto* hook = dynamic_cast<LMRSchemeTaskHook*>(plugin.get())) hook->stopSchemeTask(task);
}
