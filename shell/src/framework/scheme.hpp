#pragma once
// The local asset scheme as the framework sees it: a synchronous request -> response function
// that the backend calls on the main thread for every request addressed to the scheme.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortell::framework {

struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order; includes Content-Type
    std::vector<std::uint8_t> body;

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return &value;
        }
        return nullptr;
    }
};

// uri: the full request URI as the web view hands it over; origin: the requesting page's origin.
using SchemeHandler = std::function<SchemeResponse(const std::string& uri, const std::string& origin)>;

struct LocalScheme {
    std::string name;      // "vortell"
    std::string host;      // "localhost": pages live at <name>://<host>/...
    SchemeHandler handler;

    std::string origin() const { return name + "://" + host; }
};

}  // namespace vortell::framework
