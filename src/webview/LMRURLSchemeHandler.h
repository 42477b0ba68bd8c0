// Serves the application scheme of the built-in engine: plugins may take a request
// over first; otherwise the answer is a file of the web folder in the bundle (the
// start page for the root and for routes without an extension), or any absolute
// file behind the prefix "/_app_file_". A path that climbs out of the web folder
// (such as "/../" once percent-decoded) answers 404, and so does anything that is
// not a regular file (a folder, a named pipe, a device), refused before it is read.
#pragma once

#include "platform/foundation/AppFiles.h"

#include <map>
#include <memory>
#include <string>

#include "platform/webkit/URLSchemeHandler.h"
#include "platform/webkit/URLSchemeTask.h"

class LMRPlugin;
class LMRWebViewEngineHost;

// Plugins that serve some requests of the application scheme themselves.
class LMRSchemeTaskHook {
 public:
  virtual ~LMRSchemeTaskHook() = default;
  // True when the plugin answers `task` itself (now or later).
  virtual bool overrideSchemeTask(const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) = 0;
  // WebKit no longer wants the answer of a task this plugin took over.
  virtual void stopSchemeTask(const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) {}
};

class LMRURLSchemeHandler : public lumora::webkit::URLSchemeHandler {
 public:
  // `host` (the view controller) tells the web folder, the start page, the
  // application scheme and the plugins; the handler refers to it weakly.
  explicit LMRURLSchemeHandler(const std::shared_ptr<LMRWebViewEngineHost>& host);
  static std::shared_ptr<LMRURLSchemeHandler> initWithHost(const std::shared_ptr<LMRWebViewEngineHost>& host) {
    return std::make_shared<LMRURLSchemeHandler>(host);
  }

  void startURLSchemeTask(lumora::webkit::WebView& webView,
                          const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;
  void stopURLSchemeTask(lumora::webkit::WebView& webView,
                         const std::shared_ptr<lumora::webkit::URLSchemeTask>& task) override;

  // "text/html" for no extension; the registry's type; else "application/octet-stream".
  static std::string getMimeType(const std::string& extension);
  // Audio and video extensions, compared in lower case.
  static bool isMediaExtension(const std::string& extension);

  // The file a request path of the application scheme reads, as the folder it must
  // stay beneath and the path inside it, or nothing when the path leaves the web
  // folder, or names by "/_app_file_" a file outside the app's container and bundle.
  // `baseFolder` is the web folder's absolute path.
  static std::optional<lumora::FolderAndPath> placeForRequestPath(const std::string& path, bool hasExtension,
                                                                  const std::string& baseFolder,
                                                                  const std::string& startPage);
  // The same as one path.
  static std::optional<std::string> filePathForRequestPath(const std::string& path, bool hasExtension,
                                                           const std::string& baseFolder,
                                                           const std::string& startPage);

  std::shared_ptr<LMRWebViewEngineHost> host() const { return host_.lock(); }
  // The plugin asked last whether it takes a request over.
  std::shared_ptr<LMRPlugin> schemePlugin() const { return schemePlugin_; }

 private:
  std::weak_ptr<LMRWebViewEngineHost> host_;
  std::shared_ptr<LMRPlugin> schemePlugin_;
  // Tasks that plugins took over, so that a cancellation reaches the plugin that
  // serves the task and no other.
  std::map<const lumora::webkit::URLSchemeTask*,
           std::pair<std::weak_ptr<lumora::webkit::URLSchemeTask>, std::weak_ptr<LMRPlugin>>>
      takenOver_;
};
