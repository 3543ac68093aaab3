/*
 * Implements the grant check and message dispatch behind the page bridge. Services declare
 * permissions into PermissionTable under "service:name" identifiers and register handlers in
 * Bridge keyed by service and command. dispatch parses the posted JSON and asks allows before
 * looking for a handler, rejecting the reply on each failure path. page_script supplies the
 * page-side JavaScript that posts these messages.
 */
#include "framework/bridge.hpp"

#include <algorithm>

namespace vortell::framework {
namespace {

// "*" matches any value; an empty list matches nothing. For example, windows {"main"} does not
// cover "settings".
bool lists(const std::vector<std::string>& items, const std::string& value) {
    return std::any_of(items.begin(), items.end(), [&](const std::string& item) { return item == "*" || item == value; });
}

}  // namespace

void PermissionTable::declare(const std::string& owner, PermissionDecl permission) {
    // Owner "fs" declaring "read" stores "fs:read". Declaring the same name again replaces the
    // entry.
    declared_[owner + ":" + permission.name] = std::move(permission);
}

bool PermissionTable::allows(const std::string& service, const std::string& command, const std::string& window,
                             const std::string& origin) const {
    // The prefix stops a grant from unlocking other services. For example, a grant naming
    // "fs:read" never admits a "shell" command, even if "fs:read" lists one with that name.
    const std::string prefix = service + ":";
    for (const auto& grant : grants_) {
        if (!lists(grant.windows, window) || !lists(grant.origins, origin)) continue;
        for (const auto& id : grant.permissions) {
            if (!id.starts_with(prefix)) continue;
            auto declared = declared_.find(id);
            // Grants may name identifiers that no service declared; those are skipped.
            if (declared == declared_.end()) continue;
            const auto& commands = declared->second.commands;
            // Commands must match exactly; "*" is not a wildcard in a declaration's command list.
            if (std::find(commands.begin(), commands.end(), command) != commands.end()) return true;
        }
    }
    // Calls are refused by default, so an empty grant table allows nothing.
    return false;
}

std::vector<std::string> PermissionTable::declared() const {
    std::vector<std::string> out;
    // The map iterates in key order, so the list comes out sorted.
    for (const auto& entry : declared_) out.push_back(entry.first);
    return out;
}

std::string refusal_message(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

void Bridge::add_command(const std::string& service, const std::string& command, CommandHandler handler) {
    handlers_[{service, command}] = std::move(handler);
}

void Bridge::dispatch(const std::string& message, const std::string& window, const std::string& origin,
                      std::shared_ptr<Reply> reply) const {
    // Parsing without exceptions turns bad JSON into a discarded value, which fails is_object
    // below.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object() || !parsed["service"].is_string() || !parsed["command"].is_string()) {
        reply->reject("Invalid bridge message");
        return;
    }
    CommandCall call{parsed["command"].get<std::string>(), window, origin,
                     parsed.contains("args") && !parsed["args"].is_null() ? parsed["args"] : nlohmann::json::object()};
    const auto service = parsed["service"].get<std::string>();

    // The grant table decides before any handler sees the call.
    if (!permissions_.allows(service, call.command, window, origin)) {
        // The check comes before the handler lookup, so a forbidden command gets this refusal
        // whether or not a handler exists. "not found" appears only for allowed but unregistered
        // commands.
        reply->reject(refusal_message(call.command));
        return;
    }
    auto handler = handlers_.find({service, call.command});
    if (handler == handlers_.end()) {
        reply->reject("Command " + call.command + " not found");
        return;
    }
    try {
        // If a handler throws after answering, the extra reject reaches a reply that, with
        // ThreadSafeReply, ignores it.
        handler->second(call, reply);
    } catch (const std::exception& e) {
        reply->reject(e.what());
    }
}

// The __VORTELL__ guard keeps a second injection from redefining invoke, and the frozen
// non-writable property cannot be replaced by the page. An undefined args is sent as {}, and
// errors reach the page as strings.
const char* Bridge::page_script() {
    return R"JS((function () {
  'use strict';
  if (window.__VORTELL__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vortell;
  function invoke(service, command, args) {
    if (!channel) return Promise.reject('Bridge unavailable');
    var message = JSON.stringify({ service: String(service), command: String(command),
                                   args: args === undefined ? {} : args });
    return channel.postMessage(message).catch(function (error) {
      throw (error && typeof error === 'object' && 'message' in error) ? String(error.message) : String(error);
    });
  }
  Object.defineProperty(window, '__VORTELL__', {
    value: Object.freeze({ invoke: invoke }), enumerable: false, configurable: false, writable: false
  });
})();
)JS";
}

}  // namespace vortell::framework
