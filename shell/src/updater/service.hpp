#pragma once
// The update installer as an attachable service of the window framework.
#include <memory>

#include "framework/service.hpp"

namespace vortell::updater {

std::unique_ptr<framework::Service> make_service();

}  // namespace vortell::updater
