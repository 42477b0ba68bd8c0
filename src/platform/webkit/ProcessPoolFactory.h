// The one process pool that every web view of one kind shares (an engine's web views,
// so that they all share one web content process with its cookies and caches). `Kind`
// only tells the kinds apart: each kind has its factory and its pool. The factory is
// made once, on first use, safely from any thread, and never destroyed, so the web
// context outlives every web view, including ones torn down at exit.
#pragma once

#include <memory>
#include <mutex>

#include "platform/webkit/ProcessPool.h"

namespace lumora::webkit {

template <typename Kind>
class ProcessPoolFactory {
 public:
  static ProcessPoolFactory& sharedFactory() {
    static auto* factory = new ProcessPoolFactory;
    return *factory;
  }

  // The pool this factory made at its creation, or the one set since.
  std::shared_ptr<ProcessPool> sharedProcessPool() const {
    std::lock_guard lock(mutex_);
    return sharedPool_;
  }
  std::shared_ptr<ProcessPool> sharedPool() const { return sharedProcessPool(); }
  void setSharedPool(std::shared_ptr<ProcessPool> pool) {
    std::lock_guard lock(mutex_);
    sharedPool_ = std::move(pool);
  }

  ProcessPoolFactory(const ProcessPoolFactory&) = delete;
  ProcessPoolFactory& operator=(const ProcessPoolFactory&) = delete;

 private:
  ProcessPoolFactory() : sharedPool_(std::make_shared<ProcessPool>()) {}

  mutable std::mutex mutex_;
  std::shared_ptr<ProcessPool> sharedPool_;
};

}  // namespace lumora::webkit
