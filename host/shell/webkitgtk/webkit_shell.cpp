// The Linux shell: a GTK window holding a WebKitGTK view. The page is served from the
// embedded files under app://launcher, calls arrive through a script message handler,
// and events go back in batched scripts.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "bridge.hpp"
#include "config.hpp"
#include "permissions.hpp"
#include "platform/folders.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/gobject_ptr.hpp"

namespace lunvar {
std::span<const EmbeddedFile> shell_asset_files();
}

namespace lunvar::shell {

namespace {

constexpr const char* kScheme = "app";
constexpr std::string_view kOrigin = "app://launcher";
constexpr const char* kStartUri = "app://launcher/index.html";

const EmbeddedFile* shell_asset(std::string_view name) { return find_embedded(shell_asset_files(), name); }

// Runs posted tasks on GTK's main loop. g_idle_add_full, unlike g_main_context_invoke,
// never runs the task inside the caller, so a reply posted from the main thread still
// goes after what is already queued.
class GtkLoop final : public MainLoop {
public:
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
};

bool is_app_uri(std::string_view uri) {
    return uri.starts_with(kOrigin) && (uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/');
}

class WebKitShell final : public Shell, public ShellServices {
public:
    int run(const RuntimeSettings& settings) override;

    void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> restart() override;
    void cleanup_before_exit() override { std::fflush(nullptr); }
    [[noreturn]] void exit_process(int code) override {
        cleanup_before_exit();
        std::_Exit(code);
    }

private:
    WebKitWebContext* make_context();
    void add_user_scripts(WebKitUserContentManager* manager);
    void schedule_flush();
    void flush_events();
    void answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& result);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

    const RuntimeSettings* m_settings = nullptr;
    std::string m_secret = make_secret();
    std::string m_csp = config::content_security_policy();
    GtkLoop m_loop;
    std::unique_ptr<EventHub> m_events;
    std::unique_ptr<WorkerPool> m_pool;
    std::unique_ptr<Bridge> m_bridge;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_flush_in_flight = false;
    bool m_flush_again = false;
    bool m_probe_started = false;
};

WebKitWebContext* WebKitShell::make_context() {
    // Our own data and cache folders, so WebKit writes nothing under the program's name.
    std::string data_dir, cache_dir;
    if (auto base = platform::app_local_data()) {
        data_dir = (*base / "webview" / "data").string();
        cache_dir = (*base / "webview" / "cache").string();
    }
    GObjectPtr<WebKitWebsiteDataManager> manager(
        data_dir.empty() ? webkit_website_data_manager_new_ephemeral()
                         : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(context, kScheme, &WebKitShell::on_scheme_request, this, nullptr);

    // Demo builds only: the bundled demo server's certificate, for its host alone.
    if (const auto host = config::demo_trusted_host(); !host.empty()) {
        if (const auto* cert = shell_asset("demo-server.pem")) {
            GError* error = nullptr;
            const std::string pem(cert->text());
            if (GTlsCertificate* tls = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error)) {
                webkit_web_context_allow_tls_certificate_for_host(context, tls, std::string(host).c_str());
                g_object_unref(tls);
            } else {
                g_error_free(error);
            }
        }
    }
#ifdef LUNVAR_TEST_HOOKS
    webkit_web_context_set_automation_allowed(context, TRUE);
#endif
    return context;
}

void WebKitShell::add_user_scripts(WebKitUserContentManager* manager) {
    const auto scripts = startup_scripts(m_secret);
    const std::string allow = std::string(kOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    for (const std::string* source : {&scripts.bridge, &scripts.links, &scripts.dialogs}) {
        WebKitUserScript* script =
            webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "lunvar", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::lunvar", G_CALLBACK(&WebKitShell::on_message), this);
}

int WebKitShell::run(const RuntimeSettings& settings) {
    m_settings = &settings;
    m_events = std::make_unique<EventHub>([this] { m_loop.post([this] { schedule_flush(); }); });
    m_pool = std::make_unique<WorkerPool>(4);
    m_bridge = std::make_unique<Bridge>(m_loop, *m_pool, *m_events, *this, settings);

    WebKitWebContext* context = make_context();
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_user_scripts(content.get());

    GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(web_settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);
    // A launcher page gains nothing from GPU compositing, and without it the view paints
    // reliably on every driver and on virtual displays.
    webkit_settings_set_hardware_acceleration_policy(web_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef LUNVAR_TEST_HOOKS
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings.get(), TRUE);
    const gboolean automated = std::getenv("LUNVAR_TEST_AUTOMATION") != nullptr;
#else
    const gboolean automated = FALSE;
#endif
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content.get(), "settings", web_settings.get(), "is-controlled-by-automation",
                                          automated, nullptr));
    g_object_unref(context);  // the view holds it now

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WebKitShell::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&WebKitShell::on_create), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&WebKitShell::on_web_process_terminated), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&WebKitShell::on_load_changed), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), std::string(config::kWindow.title).c_str());
    // A fixed size request on the view with a non-resizable window gives exactly the
    // configured logical size; GTK scales it on HiDPI screens.
    gtk_widget_set_size_request(GTK_WIDGET(m_view), config::kWindow.width, config::kWindow.height);
    gtk_window_set_resizable(GTK_WINDOW(m_window), config::kWindow.resizable);
    gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
    if (const auto* icon = shell_asset("icon-32.png")) {
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
        if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(icon->bytes.data()),
                                    icon->bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            gtk_window_set_icon(GTK_WINDOW(m_window), gdk_pixbuf_loader_get_pixbuf(loader.get()));
        }
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    if (automated) {
        // WebDriver closes the session by asking the view to close.
        g_signal_connect_swapped(m_view, "close", G_CALLBACK(gtk_widget_destroy), m_window);
    }

    webkit_web_view_load_uri(m_view, kStartUri);
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    gtk_main();
    // The window is closed: the process ends here with 0. A command still running on a worker
    // (a download the player walked away from) must neither keep the process alive nor run on
    // into the bridge being torn down; it leaves only its ".part" file, which the next update
    // starts over.
    exit_process(0);
}

void WebKitShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedFile* file = config::find_page_file(page_files(), path ? path : "/");
    if (file == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page files");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    const std::string type(config::content_type_for(file->path));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Once headers are set they replace the defaults, so Content-Type goes in too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->m_csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WebKitShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    if (!jsc_value_is_string(value)) return FALSE;
    gchar* text = jsc_value_to_string(value);
    Json message = Json::parse(text, text + std::strlen(text), nullptr, false);
    g_free(text);
    // Only the app's own top frame knows the secret: anything else is dropped unanswered.
    if (!message.is_object() || message.value("secret", std::string()) != self->m_secret || !message.contains("name") ||
        !message["name"].is_string()) {
        return FALSE;
    }
    Call call;
    call.name = message["name"].get<std::string>();
    if (message.value("bytes", false)) {
        call.bytes_payload = true;
    } else if (message.contains("args")) {
        call.args = std::move(message["args"]);
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    self->m_bridge->invoke(std::move(call),
                           [self, reply, context](CommandResult result) { self->answer(reply, context, result); });
    return TRUE;
}

void WebKitShell::answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& result) {
    const Json envelope = result ? Json{{"result", *result}} : Json{{"error", result.error()}};
    const std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    JSCValue* answer_value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, answer_value);
    g_object_unref(answer_value);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
}

void WebKitShell::schedule_flush() {
    if (m_flush_in_flight) {
        m_flush_again = true;
        return;
    }
    flush_events();
}

// One script per flush and one flush in flight: a burst of progress events costs one
// evaluation instead of thousands.
void WebKitShell::flush_events() {
    auto deliveries = m_events->drain();
    if (deliveries.empty() || m_view == nullptr) return;
    Json batch = Json::array();
    for (auto& d : deliveries) {
        batch.push_back(
            Json::array({d.callback, d.event.empty() ? Json() : Json(d.event), std::move(d.payload), d.listener_id}));
    }
    const std::string script = "window.__lunvarDeliver && window.__lunvarDeliver(\"" + m_secret + "\"," +
                               batch.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    m_flush_in_flight = true;
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer self_ptr) {
            auto* self = static_cast<WebKitShell*>(self_ptr);
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                g_object_unref(value);
            }
            self->m_flush_in_flight = false;
            if (self->m_flush_again) {
                self->m_flush_again = false;
                self->flush_events();
            }
        },
        this);
}

gboolean WebKitShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self_ptr) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses keep WebKit's default handling
    }
    auto* self = static_cast<WebKitShell*>(self_ptr);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The view never leaves the app: a clicked link goes to the system's handler instead,
    // so the player is never stranded on a page with no way back.
    webkit_policy_decision_ignore(decision);
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if ((clicked || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) &&
        permissions::is_openable_url(std::string(target))) {
        (void)self->open_url(std::string(target));
    }
    return TRUE;
}

GtkWidget* WebKitShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
    // window.open arrives here rather than at decide-policy; no second window is ever made.
    auto* self = static_cast<WebKitShell*>(self_ptr);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && webkit_navigation_action_is_user_gesture(action) && permissions::is_openable_url(uri)) {
        (void)self->open_url(uri);
    }
    return nullptr;
}

void WebKitShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // A crashed page process would leave a blank window; start the page again.
    webkit_web_view_load_uri(view, kStartUri);
}

void WebKitShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
#ifdef LUNVAR_TEST_HOOKS
    // Test builds: run the script named by LUNVAR_TEST_PROBE in the page once it has
    // loaded, print its outcome and close the window as a user would.
    auto* self = static_cast<WebKitShell*>(self_ptr);
    const char* probe_path = std::getenv("LUNVAR_TEST_PROBE");
    if (event != WEBKIT_LOAD_FINISHED || probe_path == nullptr || self->m_probe_started) return;
    self->m_probe_started = true;
    gchar* body = nullptr;
    if (!g_file_get_contents(probe_path, &body, nullptr, nullptr)) {
        std::cout << "PROBE-ERROR: cannot read the probe" << std::endl;
        gtk_window_close(GTK_WINDOW(self->m_window));
        return;
    }
    webkit_web_view_call_async_javascript_function(
        view, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shell = static_cast<WebKitShell*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                gchar* json = jsc_value_to_json(value, 0);
                std::cout << "PROBE-RESULT: " << (json ? json : "undefined") << std::endl;
                g_free(json);
                g_object_unref(value);
            } else {
                std::cout << "PROBE-ERROR: " << (error ? error->message : "unknown") << std::endl;
                if (error) g_error_free(error);
            }
            if (!std::getenv("LUNVAR_TEST_PROBE_KEEP_OPEN")) gtk_window_close(GTK_WINDOW(shell->m_window));
        },
        self);
    g_free(body);
#else
    (void)view;
    (void)event;
    (void)self_ptr;
#endif
}

void WebKitShell::message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (request.kind == "error") type = GTK_MESSAGE_ERROR;

    // Buttons: a preset name, or custom labels.
    std::vector<std::pair<std::string, std::string>> buttons;  // label shown, answer given
    const auto preset = request.buttons.is_string() ? request.buttons.get<std::string>() : std::string("Ok");
    if (preset == "YesNo") {
        buttons = {{"_Sim", "Yes"}, {"_Não", "No"}};
    } else if (preset == "YesNoCancel") {
        buttons = {{"_Sim", "Yes"}, {"_Não", "No"}, {"_Cancelar", "Cancel"}};
    } else if (preset == "OkCancel") {
        buttons = {{"_OK", "Ok"}, {"_Cancelar", "Cancel"}};
    } else {
        buttons = {{"_OK", "Ok"}};
    }
    if (request.buttons.is_object()) {
        buttons.clear();
        for (const auto& [key, labels] : request.buttons.items()) {
            if (labels.is_string()) buttons.emplace_back(labels.get<std::string>(), labels.get<std::string>());
            if (labels.is_array()) {
                for (const auto& label : labels) {
                    if (label.is_string()) buttons.emplace_back(label.get<std::string>(), label.get<std::string>());
                }
            }
        }
        if (buttons.empty()) buttons = {{"_OK", "Ok"}};
    }

    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(m_window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
        GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].first.c_str(), static_cast<int>(i));
    }
    struct Pending {
        std::vector<std::string> answers;
        std::function<void(CommandResult)> done;
    };
    auto* pending = new Pending{{}, std::move(done)};
    for (const auto& b : buttons) pending->answers.push_back(b.second);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            // Escape and the close box dismiss the dialog: that answer is "Cancel".
            const std::string answer = (response >= 0 && static_cast<std::size_t>(response) < p->answers.size())
                                           ? p->answers[static_cast<std::size_t>(response)]
                                           : std::string("Cancel");
            auto done = std::move(p->done);
            p->done = nullptr;
            gtk_widget_destroy(GTK_WIDGET(d));
            if (done) done(Json(answer));
        }),
        pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
}

std::expected<void, std::string> WebKitShell::open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

std::expected<void, std::string> WebKitShell::restart() {
    std::error_code ec;
    const auto self_exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    std::vector<gchar*> argv{const_cast<gchar*>(self_exe.c_str())};
    for (const auto& a : m_settings->launcher_args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        std::string text = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(text);
    }
    exit_process(0);
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_shell() {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("não foi possível abrir a tela (display) do sistema"));
    }
    return std::make_unique<WebKitShell>();
}

}  // namespace lunvar::shell
