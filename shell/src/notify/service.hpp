#pragma once
// The notification service: its page script replaces the pages' notification interface, and
// its bridge commands show desktop notifications when a deployment grants them.
#include <memory>

#include "framework/service.hpp"

namespace vortell::notify {

std::unique_ptr<framework::Service> make_service();

}  // namespace vortell::notify
