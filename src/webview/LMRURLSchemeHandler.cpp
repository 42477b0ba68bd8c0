#include "webview/LMRURLSchemeHandler.h"

#include <filesystem>
#include <vector>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileData.h"
#include "platform/foundation/FilePaths.h"
#include "platform/foundation/MimeTypes.h"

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

std::optional<std::string> LMRURLSchemeHandler::filePathForRequestPath(const std::string& path, bool hasExtension,
                                                                       const std::string& baseFolder,
                                                                       const std::string& startPage) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  if (path.rfind(kAppFilePrefix, 0) == 0) {
    // An absolute file of the device: the feature of "/_app_file_" paths.
    std::string file = path;
    const std::string prefix = kAppFilePrefix;
    for (auto at = file.find(prefix); at != std::string::npos; at = file.find(prefix, at)) file.erase(at, prefix.size());
    return file;
  }
  std::string relative = path;
  if (path.empty() || !hasExtension) {
    relative = "/" + startPage.substr(0, startPage.find_first_of("?#"));
  }
  // The file must stay inside the web folder once "." and ".." are resolved.
  auto inside = lumora::pathInsideFolder(baseFolder, baseFolder + relative);
  if (!inside) return std::nullopt;
  return (std::filesystem::path(baseFolder).lexically_normal() / *inside).string();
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

  std::optional<std::string> file;
  auto appScheme = host ? host->appScheme() : std::nullopt;
  if (appScheme && url.scheme() == *appScheme) {
    std::string startPage = host->startPageOrDefault();
    file = filePathForRequestPath(path, !extension.empty(), baseFolder, startPage);
  }
  // Any other scheme reads the web folder itself, which is no file: 404.

  bool media = isMediaExtension(extension);
  // Media is mapped where possible. Only regular files are read: anything else
  // (a folder, a named pipe, a device) is refused before it is read.
  // The task keeps the file's bytes (read or mapped) until WebKit has read them.
  std::shared_ptr<const lumora::FileData> data;
  if (file) {
    if (auto loaded = lumora::FileData::load(*file, media)) data = std::make_shared<lumora::FileData>(std::move(*loaded));
  }
  std::string mimeType = getMimeType(extension);
  if (media && data) {
    task->didReceiveResponse(URLResponse::plain(url, mimeType, static_cast<std::int64_t>(data->size())));
  } else {
    task->didReceiveResponse(URLResponse::http(url, data ? 200 : 404,
                                               {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}}));
  }
  if (data) task->didReceiveData(data->bytes(), data);
  task->didFinish();
}

void LMRURLSchemeHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  auto it = takenOver_.find(task.get());
  if (it == takenOver_.end()) return;  // served from files: nothing to tell
  auto plugin = it->second.second.lock();
  takenOver_.erase(it);
  if (auto* hook = dynamic_cast<LMRSchemeTaskHook*>(plugin.get())) hook->stopSchemeTask(task);
}
