#pragma once

#include <memory>
#include <utility>

#include "core/services.h"

namespace testing_support {

// Publishes `services` for the lifetime of this object and then publishes again what was there
// before.
class ScopedServices {
  public:
    explicit ScopedServices(core::Services services) : saved_(core::services()) {
        core::publish_services(std::move(services));
    }
    ~ScopedServices() { core::publish_services(*saved_); }
    ScopedServices(const ScopedServices&) = delete;
    ScopedServices& operator=(const ScopedServices&) = delete;

  private:
    std::shared_ptr<const core::Services> saved_;
};

}  // namespace testing_support
