#pragma once
// The bridge between pages and native code. A page calls
//   window.__VORTELL__.invoke(service, command, args)  -> Promise
// which posts {service, command, args} to the script message handler "vortell" (with reply).
// The grant table decides first; only allowed calls reach the service's handler.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_manifest.hpp"
#include "service.hpp"

namespace vortell::framework {

// Which permissions exist (declared by services) and which pages are granted them.
class PermissionTable {
public:
    explicit PermissionTable(std::vector<Grant> grants) : grants_(std::move(grants)) {}

    void declare(const std::string& owner, PermissionDecl permission);
    // True when some grant covers this window and origin and names a declared permission of
    // `service` that lists `command`.
    bool allows(const std::string& service, const std::string& command, const std::string& window,
                const std::string& origin) const;
    std::vector<std::string> declared() const;  // full identifiers, sorted

private:
    std::vector<Grant> grants_;
    std::map<std::string, PermissionDecl> declared_;  // full identifier -> declaration
};

// Text of the refusal a page receives for a command the grant table does not allow.
std::string refusal_message(const std::string& command);

class Bridge {
public:
    explicit Bridge(std::vector<Grant> grants) : permissions_(std::move(grants)) {}

    PermissionTable& permissions() { return permissions_; }
    void add_command(const std::string& service, const std::string& command, CommandHandler handler);

    // Handles one message from a page: `message` is the posted JSON text.
    void dispatch(const std::string& message, const std::string& window, const std::string& origin,
                  std::shared_ptr<Reply> reply) const;

    // The page script that defines window.__VORTELL__; injected before every other page script.
    static const char* page_script();

private:
    PermissionTable permissions_;
    std::map<std::pair<std::string, std::string>, CommandHandler> handlers_;
};

}  // namespace vortell::framework
