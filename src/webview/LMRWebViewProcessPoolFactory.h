// The one WebKit process pool that every web view of the built-in engine uses, so
// that they all share one web content process (and its cookies and caches).
#pragma once

#include <memory>
#include <mutex>

#include "platform/webkit/ProcessPool.h"

class LMRWebViewProcessPoolFactory {
 public:
  // The process-wide factory, made on first use (safe under concurrent first use).
  static LMRWebViewProcessPoolFactory& sharedFactory();

  // The pool this factory made at its creation, or the one set since.
  std::shared_ptr<lumora::webkit::ProcessPool> sharedProcessPool() const;
  std::shared_ptr<lumora::webkit::ProcessPool> sharedPool() const { return sharedProcessPool(); }
  void setSharedPool(std::shared_ptr<lumora::webkit::ProcessPool> pool);

  LMRWebViewProcessPoolFactory();
  LMRWebViewProcessPoolFactory(const LMRWebViewProcessPoolFactory&) = delete;
  LMRWebViewProcessPoolFactory& operator=(const LMRWebViewProcessPoolFactory&) = delete;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<lumora::webkit::ProcessPool> sharedPool_;
};
