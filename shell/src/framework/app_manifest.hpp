#pragma once
// The fixed configuration an application is built from. The program fills one of these at
// compile time (src/manifest.cpp); nothing here is read from disk at run time.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vortell::framework {

struct Size {
    int width = 0;
    int height = 0;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A window of the window table. `url` is absolute: a page of the local scheme
// ("vortell://localhost/...") or a remote page.
struct WindowSpec {
    std::string label;
    std::string url;
    std::string title;
    bool visible = true;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    std::optional<Size> max_inner_size;
    bool centered = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool maximized = false, fullscreen = false;
    bool focus_on_create = true, focusable = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    Rgba background{};
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool file_drop = true;
    bool zoom_hotkeys = false;
    bool browser_extensions = false;
    bool incognito = false;
    bool javascript = true;
    bool autofill = true;
    bool devtools = false;
};

// Square RGBA image used as every window's icon.
struct Icon {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, static storage
};

// A permission offered by the framework or a service: the commands it allows.
// Its full identifier is "<owner>:<name>", e.g. "notification:allow-notify".
struct PermissionDecl {
    std::string name;
    std::vector<std::string> commands;
};

// One entry of the permission grant table: pages in the listed windows whose origin matches
// one of `origins` (exact origin text, or "*" for any) may use the listed permissions
// (full identifiers).
struct Grant {
    std::vector<std::string> windows;
    std::vector<std::string> origins;
    std::vector<std::string> permissions;
};

struct AppManifest {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
    std::string package_name;
    std::string author;
    Icon default_icon;
    std::vector<WindowSpec> windows;           // created in this order
    std::optional<std::string> content_policy;  // for pages of the local scheme
    // Settings per attached service, keyed by the service's name (e.g. "updater").
    std::map<std::string, nlohmann::json> service_settings;
    std::vector<Grant> grants;                 // empty: every bridge command is refused
};

}  // namespace vortell::framework
