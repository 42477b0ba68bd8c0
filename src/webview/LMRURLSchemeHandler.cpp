#include "webview/LMRURLSchemeHandler.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <glib.h>

#include "bridge/LMRPlugin.h"
#include "bridge/LMRWebViewEngineHost.h"
#include "platform/foundation/Bundle.h"
#include "platform/services/MimeTypes.h"

using lumora::webkit::URLResponse;
using lumora::webkit::URLSchemeTask;

namespace {

constexpr const char* kAppFilePrefix = "/_app_file_";

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A file read whole, or mapped into memory.
struct FileData {
  std::string bytes;
  GMappedFile* mapped = nullptr;
  bool ok = false;

  FileData() = default;
  FileData(const FileData&) = delete;
  FileData& operator=(const FileData&) = delete;
  ~FileData() {
    if (mapped) g_mapped_file_unref(mapped);
  }
  std::string_view view() const {
    if (mapped) return {g_mapped_file_get_contents(mapped), g_mapped_file_get_length(mapped)};
    return bytes;
  }
};

bool isReadableFile(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void readWhole(const std::string& path, FileData& out) {
  if (!isReadableFile(path)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  out.ok = !in.bad();
}

void readMapped(const std::string& path, FileData& out) {
  if (!isReadableFile(path)) return;
  // Mapping an empty file fails on some systems; a normal read copes with it.
  if (GMappedFile* mapped = g_mapped_file_new(path.c_str(), FALSE, nullptr)) {
    out.mapped = mapped;
    out.ok = true;
    return;
  }
  readWhole(path, out);
}

}  // namespace

LMRURLSchemeHandler::LMRURLSchemeHandler(const std::shared_ptr<LMRWebViewEngineHost>& host) : host_(host) {}

std::string LMRURLSchemeHandler::getMimeType(const std::string& extension) {
  if (extension.empty()) return "text/html";
  std::string type = lumora::mimeTypeForExtension(extension);
  return type.empty() ? std::string("application/octet-stream") : type;
}

bool LMRURLSchemeHandler::isMediaExtension(const std::string& extension) {
  static const char* const kMedia[] = {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav"};
  std::string lower = lowercased(extension);
  return std::any_of(std::begin(kMedia), std::end(kMedia), [&](const char* media) { return lower == media; });
}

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
  std::filesystem::path base = std::filesystem::path(baseFolder).lexically_normal();
  std::filesystem::path file = std::filesystem::path(baseFolder + relative).lexically_normal();
  std::filesystem::path inside = file.lexically_relative(base);
  if (inside.empty() || inside == "." || *inside.begin() == "..") return std::nullopt;
  return file.string();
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
  // The task keeps the file's bytes (read or mapped) until WebKit has read them.
  auto data = std::make_shared<FileData>();
  if (file) {
    if (media) {
      readMapped(*file, *data);
    } else {
      readWhole(*file, *data);
    }
  }
  std::string mimeType = getMimeType(extension);
  if (media && data->ok) {
    task->didReceiveResponse(URLResponse::plain(url, mimeType, static_cast<std::int64_t>(data->view().size())));
  } else {
    task->didReceiveResponse(URLResponse::http(url, data->ok ? 200 : 404,
                                               {{"Content-Type", mimeType}, {"Cache-Control", "no-cache"}}));
  }
  if (data->ok) task->didReceiveData(data->view(), data);
  task->didFinish();
}

void LMRURLSchemeHandler::stopURLSchemeTask(lumora::webkit::WebView&, const std::shared_ptr<URLSchemeTask>& task) {
  auto it = takenOver_.find(task.get());
  if (it == takenOver_.end()) return;  // served from files: nothing to tell
  auto plugin = it->second.second.lock();
  takenOver_.erase(it);
  if (auto* hook = dynamic_cast<LMRSchemeTaskHook*>(plugin.get())) hook->stopSchemeTask(task);
}
