/*
 * Builds the compiled-in manifest: product data, two windows, the content policy for local pages
 * and the updater settings. Build-time macros supply the service origin, identifier, author and
 * update key, and the icon bytes are linked in as a begin/end symbol pair named from
 * VORTELL_ICON_SYMBOL. The splash loads a local page and starts visible, while main loads the
 * remote service origin hidden, so that the start-up hook can reveal it.
 */
#include "manifest.hpp"

#include <cstdint>

#include "manifest_config.hpp"

// Two levels make VORTELL_ICON_SYMBOL expand to its value before pasting; pasting it directly
// would glue the macro's own name.
#define VORTELL_CONCAT_(a, b) a##b
#define VORTELL_CONCAT(a, b) VORTELL_CONCAT_(a, b)
extern "C" const std::uint8_t VORTELL_CONCAT(VORTELL_ICON_SYMBOL, _begin)[];
extern "C" const std::uint8_t VORTELL_CONCAT(VORTELL_ICON_SYMBOL, _end)[];

namespace vortell {
namespace {

// "https://host/" -> "https://host" (the origin text without the trailing slash).
std::string without_trailing_slash(std::string_view origin) {
    if (origin.ends_with('/')) origin.remove_suffix(1);
    return std::string(origin);
}

std::string socket_origin(const std::string& origin) {
    if (origin.starts_with("https://")) return "wss://" + origin.substr(8);
    if (origin.starts_with("http://")) return "ws://" + origin.substr(7);
    return origin;
}

framework::WindowSpec window(std::string label, std::string url, bool visible) {
    framework::WindowSpec spec;
    spec.label = std::move(label);
    spec.url = std::move(url);
    spec.title = "Vortell Chat";
    spec.visible = visible;
    spec.inner_size = {1200, 800};
    spec.min_inner_size = framework::Size{720, 540};
    spec.centered = true;
    spec.background = {5, 6, 11, 255};  // #05060b
    spec.file_drop = true;
    spec.zoom_hotkeys = false;
    spec.browser_extensions = false;
    spec.incognito = false;
    spec.javascript = true;
    spec.autofill = true;
    spec.devtools = false;
    return spec;
}

}  // namespace

std::string content_policy_for(std::string_view service_origin) {
    const std::string service = without_trailing_slash(service_origin);
    const std::string socket = socket_origin(service);
    return "default-src 'self' " + service + " " + socket +
           "; img-src 'self' https: data: blob:"
           "; style-src 'self' 'unsafe-inline'"
           "; script-src 'self' " + service +
           "; connect-src 'self' " + service + " " + socket +
           "; frame-ancestors 'none'";
}

framework::AppManifest build_manifest() {
    const std::string service_origin = VORTELL_MANIFEST_SERVICE_ORIGIN;
    const std::string local_origin = std::string(kLocalScheme) + "://" + std::string(kLocalHost);

    framework::AppManifest m;
    m.product_name = "Vortell Chat";
    m.version = "0.9.1";
    m.identifier = VORTELL_MANIFEST_APP_IDENTIFIER;
    m.description = "Vortell Chat \u2014 quantum-grade encrypted messaging";
    m.package_name = "vortell-chat";
    m.author = VORTELL_MANIFEST_AUTHOR;
    m.default_icon = {32, 32,
                      {VORTELL_CONCAT(VORTELL_ICON_SYMBOL, _begin), VORTELL_CONCAT(VORTELL_ICON_SYMBOL, _end)}};
    m.windows = {
        window("splash", local_origin + "/desktop/splash.html", true),
        window("main", service_origin, false),
    };
    m.content_policy = content_policy_for(service_origin);
    // The endpoint keeps {{target}} and {{current_version}} for the updater to fill in. The
    // trailing slash is stripped first so the path does not begin with a double slash.
    m.service_settings["updater"] = {
        {"active", true},
        {"dialog", true},
        {"endpoints", {without_trailing_slash(service_origin) + "/api/updater/{{target}}/{{current_version}}"}},
        {"pubkey", VORTELL_MANIFEST_UPDATE_PUBKEY},
    };
    m.grants = {};  // nothing is granted: every bridge command is refused
    return m;
}

}  // namespace vortell
