/*
 * Holds one process pool, made together with the factory, and reads or swaps the shared pointer to
 * it under a mutex.
 */
#include "localserver/LMRWKProcessPoolFactory.h"

LMRWKProcessPoolFactory::LMRWKProcessPoolFactory() : sharedPool_(std::make_shared<lumora::webkit::ProcessPool>()) {}

// The factory is never deleted, so code that runs during program exit can still use it.
LMRWKProcessPoolFactory& LMRWKProcessPoolFactory::sharedFactory() {
  // A function-local static is made exactly once, also under concurrent first use.
  static LMRWKProcessPoolFactory* factory = new LMRWKProcessPoolFactory();
  return *factory;
}

std::shared_ptr<lumora::webkit::ProcessPool> LMRWKProcessPoolFactory::sharedProcessPool() const {
  std::lock_guard lock(mutex_);
  return sharedPool_;
}

void LMRWKProcessPoolFactory::setSharedPool(std::shared_ptr<lumora::webkit::ProcessPool> pool) {
  std::lock_guard lock(mutex_);
  sharedPool_ = std::move(pool);
}
