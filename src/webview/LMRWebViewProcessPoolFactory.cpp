#include "webview/LMRWebViewProcessPoolFactory.h"

LMRWebViewProcessPoolFactory::LMRWebViewProcessPoolFactory()
    : sharedPool_(std::make_shared<lumora::webkit::ProcessPool>()) {}

LMRWebViewProcessPoolFactory& LMRWebViewProcessPoolFactory::sharedFactory() {
  // Made once, also under concurrent first use; never destroyed, so the web
  // context outlives every web view, including ones torn down at exit.
  static auto* factory = new LMRWebViewProcessPoolFactory;
  return *factory;
}

std::shared_ptr<lumora::webkit::ProcessPool> LMRWebViewProcessPoolFactory::sharedProcessPool() const {
  std::lock_guard lock(mutex_);
  return sharedPool_;
}

void LMRWebViewProcessPoolFactory::setSharedPool(std::shared_ptr<lumora::webkit::ProcessPool> pool) {
  std::lock_guard lock(mutex_);
  sharedPool_ = std::move(pool);
}
