// Serves "lmrfile" URLs to the app's URL loading: the item the URL names is read
// whole through the file plugin's file system for that URL and answered as
//   200, "Content-Type": its MIME type, "Cache-Control": "no-cache", all bytes in one piece
//   404, "Cache-Control": "no-cache", no body   when the read fails, the URL names no
//                                              registered file system or the plugin has
//                                              not started
// never as a failed load, and never stored by a cache. The file plugin registers it
// when it starts.
//
// Loads asked for by web content are not served from a file system the plugin keeps
// from pages (LMRFile::servesToWebContent: "root" unless the app asks for it).
#pragma once

#include "platform/foundation/URLProtocol.h"

class LMRFilesystemURLProtocol : public lumora::URLProtocol {
 public:
  using URLProtocol::URLProtocol;

  // True exactly when the URL's scheme is "lmrfile" (as written, case-sensitive).
  static bool canInitWithRequest(const lumora::URLLoadRequest& request);
  static lumora::URLLoadRequest canonicalRequestForRequest(const lumora::URLLoadRequest& request) { return request; }
  // Equal when the URLs agree on everything after the scheme and its colon.
  static bool requestIsCacheEquivalent(const lumora::URLLoadRequest& a, const lumora::URLLoadRequest& b);

  void startLoading() override;
  void stopLoading() override {}

  // Adds the protocol to the URL loading registry (once per process).
  static void registerProtocol();
  static constexpr const char* kClassName = "LMRFilesystemURLProtocol";
};
