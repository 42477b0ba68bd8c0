// The one WebKit process pool that every web view of the local-server engine
// shares. The factory is made once, on first use, safely from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/webkit/ProcessPool.h"

class LMRWKProcessPoolFactory {
 public:
  static LMRWKProcessPoolFactory& sharedFactory();

  std::shared_ptr<lumora::webkit::ProcessPool> sharedProcessPool() const;
  void setSharedPool(std::shared_ptr<lumora::webkit::ProcessPool> pool);

 private:
  LMRWKProcessPoolFactory();
  mutable std::mutex mutex_;
  std::shared_ptr<lumora::webkit::ProcessPool> sharedPool_;
};
