#pragma once
// The update installer as an attachable service of the window framework.
#include <memory>
#include <optional>
#include <string>

#include "framework/service.hpp"

namespace vortell::updater {

struct ServiceOptions {
    // Extra trusted certificates for every request. The program never sets it; window tests
    // use it to reach a local release server with a throw-away authority.
    std::optional<std::string> ca_file;
};

std::unique_ptr<framework::Service> make_service(ServiceOptions options = {});

}  // namespace vortell::updater
