#pragma once
// The application manifest compiled into this program.
#include <string>
#include <string_view>

#include "framework/app_manifest.hpp"

namespace vortell {

inline constexpr std::string_view kLocalScheme = "vortell";
inline constexpr std::string_view kLocalHost = "localhost";

// The content policy for pages of the local scheme, for a service origin such as
// "https://chat.example.org/" (an http origin pairs with ws://, https with wss://).
std::string content_policy_for(std::string_view service_origin);

framework::AppManifest build_manifest();

}  // namespace vortell
