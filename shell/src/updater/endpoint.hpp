#pragma once
// Endpoint templates: the https rule and the variables a check fills in.
#include <string>
#include <string_view>
#include <vector>

namespace vortell::updater {

struct EndpointVariables {
    std::string current_version;
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Throws UpdateError unless the list is non-empty and every entry is an https URL.
void require_secure_endpoints(const std::vector<std::string>& endpoints);

// Fills "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}", their percent-encoded
// spellings first. Values are percent-encoded so that none can add path segments or a query.
std::string fill_endpoint(std::string_view url_template, const EndpointVariables& vars);

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string percent_encode(std::string_view text);

}  // namespace vortell::updater
