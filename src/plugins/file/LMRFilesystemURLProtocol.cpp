/*
 * Answers a URL load by looking up the file system through the current file plugin and reading the
 * item from it. Missing plugin, unknown file system, refused web content and failed read all end
 * in the same answer function, which reports to the load's client.
 */
#include "plugins/file/LMRFilesystemURLProtocol.h"

#include "plugins/file/LMRFile.h"
#include "plugins/file/LMRFilesystemURL.h"

using lumora::URLLoadRequest;

namespace {

// Everything after the scheme and its colon.
std::string resourceSpecifier(const lumora::URL& url) {
  const std::string& text = url.absoluteString();
  std::size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

}  // namespace

bool LMRFilesystemURLProtocol::canInitWithRequest(const URLLoadRequest& request) {
  // The scheme as the URL's text writes it: "LMRFILE:" is not taken.
  const std::string& text = request.url.absoluteString();
  // The size test makes the index of the colon valid; the colon test turns down longer schemes
  // such as "lmrfiles:".
  return text.size() > kLMRFilesystemURLPrefix.size() && text.compare(0, kLMRFilesystemURLPrefix.size(), kLMRFilesystemURLPrefix) == 0 &&
         text[kLMRFilesystemURLPrefix.size()] == ':';
}

bool LMRFilesystemURLProtocol::requestIsCacheEquivalent(const URLLoadRequest& a, const URLLoadRequest& b) {
  return resourceSpecifier(a.url) == resourceSpecifier(b.url);
}

void LMRFilesystemURLProtocol::registerProtocol() {
  lumora::URLProtocolClass::registerClass(lumora::URLProtocolClass::of<LMRFilesystemURLProtocol>(kClassName));
}

void LMRFilesystemURLProtocol::startLoading() {
  LMRFilesystemURL url(request().url);
  auto plugin = LMRFile::filePlugin();
  auto fileSystem = plugin ? plugin->filesystemForURL(url) : nullptr;
  // Dropping the file system here gives a page the same 404 as an unknown name.
  if (fileSystem && request().fromWebContent && !plugin->servesToWebContent(*fileSystem)) fileSystem.reset();

  // The read may complete later on another thread, after the load was given up.
  std::weak_ptr<URLProtocol> weak = weak_from_this();
  // Holds the load weakly, so a pending read does not keep it alive; once locked, it stays alive
  // through the client calls below.
  auto answer = [weak](std::optional<lumora::Bytes> bytes, std::string mimeType, int errorCode) {
    auto self = weak.lock();
    if (!self) return;
    auto client = self->client();
    if (!client) return;
    lumora::HTTPURLResponse response;
    response.url = self->request().url;
    response.headerFields = {{"Cache-Control", "no-cache"}};
    if (errorCode != 0 || !bytes) {
      response.statusCode = 404;
      client->didReceiveResponse(*self, response, lumora::URLCacheStoragePolicy::NotAllowed);
    } else {
      response.statusCode = 200;
      response.headerFields["Content-Type"] = mimeType;
      client->didReceiveResponse(*self, response, lumora::URLCacheStoragePolicy::NotAllowed);
      client->didLoadData(*self, std::make_shared<const lumora::Bytes>(std::move(*bytes)));
    }
    // Sent after both outcomes, and last: the client gets the response, then any data, then the
    // finish.
    client->didFinishLoading(*self);
  };
  if (!fileSystem) return answer(std::nullopt, std::string(), LMRFileErrorNotFound);
  // Start 0 with a negative end reads the whole file.
  fileSystem->readFileAtURL(url, 0, -1, std::move(answer));
}
