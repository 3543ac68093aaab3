// GTK 3 + WebKitGTK 4.1 backend of the window framework.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <thread>

#include "framework/backend.hpp"

namespace vortell::framework {
namespace {

// Owning reference to a GObject.
template <typename T>
class GRef {
public:
    GRef() = default;
    // Adopts one existing reference; copies add a reference and the destructor drops one.
    explicit GRef(T* object) : object_(object) {}  // takes ownership of one reference
    GRef(const GRef& other) : object_(other.object_) { if (object_) g_object_ref(object_); }
    // Taking the argument by value makes this copy-and-swap, so self-assignment keeps the
    // reference count right.
    GRef& operator=(GRef other) { std::swap(object_, other.object_); return *this; }
    ~GRef() { if (object_) g_object_unref(object_); }
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

std::string origin_of(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
    if (const char* host = g_uri_get_host(parsed)) origin += host;
    if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
    g_uri_unref(parsed);
    return origin;
}

// Answer to one script message, on the main thread.
class GtkReply : public Reply {
public:
    // Takes its own references to the reply and the JS context, so it can answer after the signal
    // handler has returned.
    GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~GtkReply() override {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    void resolve(nlohmann::json value) override {
        // The JSON text becomes a value in the page's JS context; GRef drops this side's reference
        // once it has been returned.
        GRef<JSCValue> js(jsc_value_new_from_json(context_, value.dump().c_str()));
        webkit_script_message_reply_return_value(reply_, js.get());
    }
    void reject(std::string message) override { webkit_script_message_reply_return_error_message(reply_, message.c_str()); }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

class GtkBackend;

class GtkWindow_ : public NativeWindow {
public:
    GtkWindow_(GtkBackend& backend, const WindowSpec& spec, const Icon& icon, std::function<void()> on_closed);
    // The handlers are disconnected first, so destroying the widget here does not run on_destroy
    // and fire on_closed while the owner is tearing this object down.
    ~GtkWindow_() override {
        if (window_) {
            g_signal_handlers_disconnect_by_data(window_, this);
            gtk_widget_destroy(window_);
        }
    }
    Status show() override {
        if (!window_) return Status::failure("window closed");
        gtk_widget_show(window_);
        return Status::ok();
    }
    Status focus() override {
        if (!window_) return Status::failure("window closed");
        // A hidden window is refused instead of being presented.
        if (!gtk_widget_get_visible(window_)) return Status::failure("window is hidden");
        gtk_window_present(GTK_WINDOW(window_));
        // Keyboard focus goes to the web view inside the window.
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return Status::ok();
    }
    // Ordinary close handling, done at once (also for a window never shown): "delete-event"
    // first, and the window is destroyed unless a handler keeps it.
    Status close() override {
        if (!window_) return Status::failure("window closed");
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // gdk_event_free releases the event's window, hence the added reference. A window not yet
        // realized has no GdkWindow.
        if (GdkWindow* native = gtk_widget_get_window(window_)) event->any.window = GDK_WINDOW(g_object_ref(native));
        event->any.send_event = TRUE;
        gboolean kept = FALSE;
        GtkWidget* window = window_;
        // The extra reference keeps the widget valid while the delete-event handlers run.
        g_object_ref(window);
        g_signal_emit_by_name(window, "delete-event", event, &kept);
        gdk_event_free(event);
        if (!kept && window_) gtk_widget_destroy(window);  // `this` may be gone after this line
        g_object_unref(window);
        return Status::ok();
    }

private:
    // Clearing the pointers makes later calls report "window closed". Moving the callback out lets
    // it run only once and keeps it alive while it runs.
    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkWindow_*>(self_ptr);
        self->window_ = nullptr;
        self->view_ = nullptr;
        if (auto closed = std::move(self->on_closed_)) closed();  // may delete `self`
    }
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer self_ptr);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);

    // Gives access to the backend's setup and web context.
    GtkBackend& backend_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::function<void()> on_closed_;
};

class GtkBackend : public Backend {
public:
    ~GtkBackend() override = default;

    // The thread that calls init counts as the main thread, so build, which calls init, must run
    // on the thread that later calls run.
    Status init(const WebSetup& setup) override {
        main_thread_ = std::this_thread::get_id();
        // An empty id leaves the program name unset.
        if (!setup.application_id.empty()) g_set_prgname(setup.application_id.c_str());
        if (!gtk_init_check(nullptr, nullptr)) return Status::failure("cannot open a display");
        setup_ = setup;

        // The default context keeps cookies and storage between runs in the platform's data folder.
        context_ = webkit_web_context_get_default();
        if (setup_.scheme) {
            webkit_web_context_register_uri_scheme(context_, setup_.scheme->name.c_str(), &GtkBackend::on_scheme_request,
                                                   this, nullptr);
            auto* security = webkit_web_context_get_security_manager(context_);
            webkit_security_manager_register_uri_scheme_as_secure(security, setup_.scheme->name.c_str());
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, setup_.scheme->name.c_str());
        }
        return Status::ok();
    }

    std::unique_ptr<NativeWindow> create_window(const WindowSpec& spec, const Icon& icon,
                                                std::function<void()> on_closed) override {
        return std::make_unique<GtkWindow_>(*this, spec, icon, std::move(on_closed));
    }

    // Queuing on_started before gtk_main makes it run from the first idle dispatch inside the
    // loop.
    void run(std::function<void()> on_started) override {
        post(std::move(on_started));
        gtk_main();
    }
    void quit() override { gtk_main_quit(); }

    // The task is heap-allocated and freed by the destroy notify whether or not it ran. A source
    // dropped before dispatch thus breaks on_main's promise. G_SOURCE_REMOVE makes each task run
    // once.
    void post(std::function<void()> task) override {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

    WebKitWebContext* context() const { return context_; }
    const WebSetup& setup() const { return setup_; }

private:
    // The handler runs synchronously on the main thread. Content-Type is matched
    // case-insensitively and set through WebKit's own call; all other headers go into the soup
    // header block.
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
        auto* self = static_cast<GtkBackend*>(self_ptr);
        const auto& scheme = *self->setup_.scheme;
        SchemeResponse response = scheme.handler(webkit_uri_scheme_request_get_uri(request), scheme.origin());

        // The body is copied into GBytes, and the stream holds its own reference, so the local one
        // is released at once.
        GBytes* body = g_bytes_new(response.body.data(), response.body.size());
        GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
        g_bytes_unref(body);
        GRef<WebKitURISchemeResponse> answer(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
        webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : response.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
            else
                soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
        webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(request, answer.get());
    }

    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;  // the default context, not owned
    WebSetup setup_;
};

// Each window gets its own content manager, so the signal handler knows which window a message
// came from. Scripts are added in setup order, bridge first, all at document start; all_frames
// false limits a script to the top frame.
GtkWindow_::GtkWindow_(GtkBackend& backend, const WindowSpec& spec, const Icon& icon, std::function<void()> on_closed)
    : backend_(backend), label_(spec.label), on_closed_(std::move(on_closed)) {
    // Page scripts and the bridge channel: one content manager per window, so that a message
    // names the window it came from.
    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    for (const auto& script : backend_.setup().page_scripts) {
        WebKitUserScript* user_script = webkit_user_script_new(
            script.source.c_str(),
            script.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }
    // Connecting to the detailed "vortell" signal catches only messages for that handler name.
    g_signal_connect(content.get(), "script-message-with-reply-received::vortell", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "vortell", nullptr);

    GRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), spec.javascript);
    webkit_settings_set_enable_developer_extras(settings.get(), spec.devtools);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.context(), "user-content-manager",
                                         content.get(), "settings", settings.get(), nullptr));
    // Channels run 0–255, so r=255 gives 1.0. Alpha counts only for transparent windows: a=128
    // gives about 0.5, otherwise alpha is 1.0.
    GdkRGBA background{spec.background.r / 255.0, spec.background.g / 255.0, spec.background.b / 255.0,
                       spec.transparent ? spec.background.a / 255.0 : 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, spec.inner_size.width, spec.inner_size.height);
    GdkGeometry hints{};
    int hint_mask = 0;
    if (spec.min_inner_size) {
        hints.min_width = spec.min_inner_size->width;
        hints.min_height = spec.min_inner_size->height;
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_inner_size) {
        hints.max_width = spec.max_inner_size->width;
        hints.max_height = spec.max_inner_size->height;
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    // Size hints are applied only when a minimum or maximum was given.
    if (hint_mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    if (spec.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.always_on_top);
    gtk_window_set_keep_below(window, spec.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus_on_create);
    if (spec.visible_on_all_workspaces) gtk_window_stick(window);
    if (spec.maximized) gtk_window_maximize(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);
    if (!icon.rgba.empty()) {
        // The pixbuf reads icon.rgba in place as 8-bit RGBA with no copy. Rows are width*4 bytes,
        // so a 32-pixel icon has 128-byte rows.
        GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(const_cast<guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                        icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(window, pixbuf.get());
    }
    // The window itself shows the background colour until the web view paints its first frame.
    GRef<GtkCssProvider> css(gtk_css_provider_new());
    // For background 30,30,30 the rule is "window { background-color: rgb(30,30,30); }".
    const std::string rule = "window { background-color: rgb(" + std::to_string(spec.background.r) + "," +
                             std::to_string(spec.background.g) + "," + std::to_string(spec.background.b) + "); }";
    gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Connected only after the window is built, so on_destroy only ever sees a complete object.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view_, spec.url.c_str());
    // The page starts loading even when the window stays hidden.
    if (spec.visible) gtk_widget_show(window_);
}

gboolean GtkWindow_::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                       gpointer self_ptr) {
    auto* self = static_cast<GtkWindow_*>(self_ptr);
    // The reply is made before any check, so every path below answers it. Returning TRUE tells
    // WebKit the reply will be answered.
    auto answer = std::make_shared<GtkReply>(reply, jsc_value_get_context(value));
    // view_ is null once the window is destroyed; non-string messages are refused.
    if (!self->view_ || !jsc_value_is_string(value)) {
        answer->reject("Invalid bridge message");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    const auto& on_message = self->backend_.setup().on_bridge_message;
    if (on_message)
        on_message(message, self->label_, origin_of(webkit_web_view_get_uri(self->view_)), answer);
    else
        answer->reject("Bridge unavailable");
    return TRUE;
}

// A file dropped on a window must not replace the page with the file.
gboolean GtkWindow_::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
    // Only navigation actions are examined; other decisions keep WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only "file:" navigations are ignored; returning FALSE leaves all others to WebKit.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::unique_ptr<Backend> make_platform_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace vortell::framework
