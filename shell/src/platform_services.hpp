#pragma once
// The platform services the program attaches, in the order it attaches them.
#include <memory>

#include "framework/service.hpp"

namespace vortell {

std::unique_ptr<framework::Service> make_update_installer();
std::unique_ptr<framework::Service> make_notification_service();

}  // namespace vortell
