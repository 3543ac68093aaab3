/*
 * Implements the "notification" service. Attaching injects the page script, declares one
 * permission per command and registers three bridge commands. Only notify does real work: it
 * checks that args.options is an object with a title, then sends a Notify call over the session
 * D-Bus and answers the reply from the asynchronous completion callback. The other two commands
 * answer at once, with "granted" and true.
 */
#include "service.hpp"

#include <gio/gio.h>

#include "notify/page_script.hpp"

namespace vortell::notify {
namespace {

using framework::CommandCall;
using framework::Reply;
using nlohmann::json;

// Returns the string at key, or an empty string when the key is missing or not a string. So a
// non-text title or body shows as empty.
std::string text_field(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Shows one notification through the desktop's notification server (freedesktop D-Bus
// interface). Runs on the main thread; the call itself is asynchronous.
void show_desktop_notification(const std::string& app_name, const json& options, std::shared_ptr<Reply> reply) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        reply->reject(std::string("No desktop notification server: ") + error->message);
        g_error_free(error);
        return;
    }
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Arguments follow the Notify signature: app name, replaces-id 0 (a new notification), empty
    // icon, summary from title, body, no actions, no hints, and expire timeout -1 (the server's
    // default).
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name.c_str(), 0u, "", text_field(options, "title").c_str(),
                                         text_field(options, "body").c_str(), &actions, &hints, -1);
    // The reply is boxed on the heap so it lives until the callback runs. The callback takes
    // ownership of the box and frees it after answering.
    auto* pending = new std::shared_ptr<Reply>(std::move(reply));
    g_dbus_connection_call(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Reply>> answer(static_cast<std::shared_ptr<Reply>*>(data));
            GError* call_error = nullptr;
            GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &call_error);
            if (value) {
                g_variant_unref(value);
                (*answer)->resolve(nullptr);
            } else {
                (*answer)->reject(std::string("The notification could not be shown: ") + call_error->message);
                g_error_free(call_error);
            }
        },
        pending);
    g_object_unref(bus);
}

class NotificationService : public framework::Service {
public:
    std::string name() const override { return "notification"; }

    void attach(framework::ServiceContext& ctx) override {
        ctx.add_page_script({kPageScript});
        ctx.declare_permission({"allow-notify", {"notify"}});
        ctx.declare_permission({"allow-request-permission", {"request_permission"}});
        ctx.declare_permission({"allow-is-permission-granted", {"is_permission_granted"}});

        // The product name is copied into the handler at attach time and becomes the
        // notification's app name.
        ctx.add_command("notify", [app_name = ctx.manifest().product_name](const CommandCall& call,
                                                                              std::shared_ptr<Reply> reply) {
            const auto options = call.args.find("options");
            // A title key of any type passes this check; text_field later turns a non-string into
            // empty text.
            if (options == call.args.end() || !options->is_object() || !options->contains("title")) {
                reply->reject("A notification needs options with a title");
                return;
            }
            show_desktop_notification(app_name, *options, std::move(reply));
        });
        // Desktop notifications need no user consent here: a granted deployment may notify.
        ctx.add_command("request_permission",
                        [](const CommandCall&, std::shared_ptr<Reply> reply) { reply->resolve("granted"); });
        ctx.add_command("is_permission_granted",
                        [](const CommandCall&, std::shared_ptr<Reply> reply) { reply->resolve(true); });
    }
};

}  // namespace

std::unique_ptr<framework::Service> make_service() { return std::make_unique<NotificationService>(); }

}  // namespace vortell::notify
