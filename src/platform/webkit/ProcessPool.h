// A pool of web content processes: one WebKitWebContext. Web views whose
// configurations share a pool share its content process and its URL schemes.
#pragma once

#include <memory>
#include <set>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace lumora::webkit {

class ProcessPool {
 public:
  // A pool of its own (a new web context, made when first needed).
  ProcessPool();
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  // The pool of WebKit's default web context, shared by configurations that name
  // no pool of their own.
  static std::shared_ptr<ProcessPool> defaultPool();

  // The web context (made on first use). Main thread.
  WebKitWebContext* context();

  // Routes requests for `scheme` in this pool's web views to the scheme handler
  // that each web view's configuration has for it. A scheme is registered once per
  // pool; it is also made secure (so pages under it are a secure context and may
  // use what needs one) and CORS-enabled (so fetch and XMLHttpRequest work from
  // pages under it and to it). Main thread.
  void registerURLScheme(const std::string& scheme);
  bool hasRegisteredURLScheme(const std::string& scheme) const;

 private:
  struct DefaultTag {};
  explicit ProcessPool(DefaultTag);
  bool isDefault_ = false;
  WebKitWebContext* context_ = nullptr;
  std::set<std::string> schemes_;
};

}  // namespace lumora::webkit
