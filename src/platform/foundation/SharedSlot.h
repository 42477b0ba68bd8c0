// The process-wide instance of a service: made on first use by the service's own
// accessor, and replaceable (tests, other backends) under the same lock.
#pragma once

#include <memory>
#include <mutex>

namespace lumora {

// One slot, with its lock, per service type.
template <class Service>
struct SharedSlot {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<Service>& instance() {
    static std::shared_ptr<Service> s;
    return s;
  }
};

}  // namespace lumora
