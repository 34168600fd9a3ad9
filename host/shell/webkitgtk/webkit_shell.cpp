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
#include <future>
#include <thread>
#include <utility>

#include "bridge.hpp"
#include "config.hpp"
#include "platform/folders.hpp"
#include "shell/core.hpp"
#include "shell/instance.hpp"
#include "shell/shell.hpp"
#include "shell/webkitgtk/gobject_ptr.hpp"
#include "shell/webkitgtk/probes.hpp"

namespace lunvar::shell {

namespace {

constexpr std::string_view kOrigin = config::kWebKitGtkPageOrigin;
// The origin's scheme ("app"), which the context serves itself.
const std::string kScheme(kOrigin.substr(0, kOrigin.find(':')));
const std::string kStartUri = std::string(kOrigin) + "/index.html";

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

// Names a key the way the page-life rule does.
std::string key_name(guint keyval) {
    const char* name = gdk_keyval_name(gdk_keyval_to_upper(keyval));
    if (name == nullptr) return {};
    const std::string_view n = name;
    if (n == "plus") return "Plus";
    if (n == "minus") return "Minus";
    if (n == "equal") return "Equal";
    if (n == "Reload") return "Refresh";
    return std::string(n);
}

class WebKitShell final : public Shell, public ShellServices, public PageAdapter {
public:
    int run(const RuntimeSettings& settings) override;

    void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> restart() override;
    void cleanup_before_exit() override;
    [[noreturn]] void exit_process(int code) override {
        cleanup_before_exit();
        probes::before_exit();
        std::_Exit(code);
    }
    void deliver(const Json& batch, std::uint64_t generation) override;

private:
    WebKitWebContext* make_context();
    void add_user_scripts(WebKitUserContentManager* manager);
    void lock_page_life();
    void follow(const Navigation& navigation);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer);
    static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer);
    void present_window();
    void close_for_successor();

    const RuntimeSettings* m_settings = nullptr;
    GtkLoop m_loop;
    std::unique_ptr<ShellCore> m_core;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::thread::id m_main_thread;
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
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.c_str());
    webkit_web_context_register_uri_scheme(context, kScheme.c_str(), &WebKitShell::on_scheme_request, this, nullptr);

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
    probes::allow_automation(context);
    return context;
}

void WebKitShell::add_user_scripts(WebKitUserContentManager* manager) {
    const auto scripts = startup_scripts(m_core->secret());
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

// The page is one application screen, not a document: no reload, history, zoom, print,
// inspector or engine context menu, whatever the player presses.
void WebKitShell::lock_page_life() {
    g_signal_connect(m_view, "context-menu", G_CALLBACK(&WebKitShell::on_context_menu), nullptr);
    g_signal_connect(m_view, "key-press-event", G_CALLBACK(&WebKitShell::on_key), nullptr);
    g_signal_connect(m_view, "print",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*) -> gboolean { return TRUE; }), nullptr);
    // Ctrl with the wheel zooms, and the mouse's side buttons go back and forward.
    g_signal_connect(m_view, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e) -> gboolean {
                         return (e->state & GDK_CONTROL_MASK) != 0;
                     }),
                     nullptr);
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e) -> gboolean {
                         return e->button == 8 || e->button == 9;
                     }),
                     nullptr);
}

int WebKitShell::run(const RuntimeSettings& settings) {
    m_settings = &settings;
    m_main_thread = std::this_thread::get_id();
    m_core = std::make_unique<ShellCore>(m_loop, *this, settings, *this);
    m_core->prefetch_launcher_check();

    WebKitWebContext* context = make_context();
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_user_scripts(content.get());

    GObjectPtr<WebKitSettings> web_settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(web_settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings.get(), FALSE);
    webkit_settings_set_enable_caret_browsing(web_settings.get(), FALSE);
    // A launcher page gains nothing from GPU compositing, and without it the view paints
    // reliably on every driver and on virtual displays.
    webkit_settings_set_hardware_acceleration_policy(web_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    probes::tune_settings(web_settings.get());
    const gboolean automated = probes::automated();
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content.get(), "settings", web_settings.get(), "is-controlled-by-automation",
                                          automated, nullptr));
    g_object_unref(context);  // the view holds it now

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&WebKitShell::on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(&WebKitShell::on_create), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&WebKitShell::on_web_process_terminated), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(&WebKitShell::on_load_changed), this);
    lock_page_life();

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
    g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         // An extraction may still run to its end: a later start waits for it.
                         instance::window_gone();
                         gtk_main_quit();
                     }),
                     nullptr);
    // A modal dialog's grab makes GTK drop the window's close request; closing the launcher
    // must still end it at once, dialog or not.
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer self_ptr) {
            auto* self = static_cast<WebKitShell*>(self_ptr);
            if (event->type == GDK_DELETE && self->m_window != nullptr &&
                event->any.window == gtk_widget_get_window(self->m_window)) {
                gtk_widget_destroy(std::exchange(self->m_window, nullptr));
                return;
            }
            gtk_main_do_event(event);
        },
        this, nullptr);
    if (automated) {
        // WebDriver closes the session by asking the view to close.
        g_signal_connect_swapped(m_view, "close", G_CALLBACK(gtk_widget_destroy), m_window);
    }
    probes::watch_stalls();

    webkit_web_view_load_uri(m_view, kStartUri.c_str());
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
    instance::window_shown(m_window, [this] { m_loop.post([this] { present_window(); }); });
    gtk_main();
    // The window is gone; the view goes with it, so nothing is delivered any more.
    m_view = nullptr;
    m_core->end(0);
}

void WebKitShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageResponse answer = page_response(page_files(), path ? path : "/");
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_content_type(response.get(), answer.headers.front().second.c_str());
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status),
                                          std::string(answer.reason).c_str());
    // Once headers are set they replace the defaults, so Content-Type goes in too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean WebKitShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    // Answers travel with the events; the message itself is only acknowledged.
    GObjectPtr<JSCValue> nothing(jsc_value_new_undefined(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, nothing.get());
    if (!jsc_value_is_string(value) || self->m_view == nullptr) return TRUE;
    gchar* text = jsc_value_to_string(value);
    const char* source = webkit_web_view_get_uri(self->m_view);
    self->m_core->on_page_message(text ? text : "", source ? source : "", kOrigin);
    g_free(text);
    return TRUE;
}

void WebKitShell::deliver(const Json& batch, std::uint64_t generation) {
    if (m_view == nullptr) {
        m_core->batch_delivered(generation);
        return;
    }
    // The completion says which page's batch it was: one of a page that died meanwhile is late.
    struct InFlight {
        WebKitShell* self;
        std::uint64_t generation;
    };
    const std::string script = m_core->delivery_script(batch);
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer in_flight_ptr) {
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
                g_object_unref(value);
            }
            const std::unique_ptr<InFlight> in_flight(static_cast<InFlight*>(in_flight_ptr));
            in_flight->self->m_core->batch_delivered(in_flight->generation);
        },
        new InFlight{this, generation});
}

void WebKitShell::follow(const Navigation& navigation) {
    if (decide_navigation(kOrigin, navigation) == NavigationVerdict::open_in_system) {
        (void)open_url(std::string(navigation.uri));
    }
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
    const Navigation navigation{
        uri ? uri : "", type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
            (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
             webkit_navigation_action_is_user_gesture(action))};
    if (decide_navigation(kOrigin, navigation) == NavigationVerdict::stay) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    self->follow(navigation);
    return TRUE;
}

GtkWidget* WebKitShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self_ptr) {
    // window.open arrives here rather than at decide-policy; no second window is ever made.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    static_cast<WebKitShell*>(self_ptr)->follow(
        Navigation{uri ? uri : "", true, webkit_navigation_action_is_user_gesture(action) != FALSE});
    return nullptr;
}

void WebKitShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    // A crashed page process would leave a blank window; start the page again.
    webkit_web_view_load_uri(view, kStartUri.c_str());
}

void WebKitShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebKitShell*>(self_ptr);
    if (event == WEBKIT_LOAD_STARTED) self->m_core->page_started();
    if (event == WEBKIT_LOAD_FINISHED) probes::page_loaded(view, &self->m_window);
}

gboolean WebKitShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                      gpointer) {
    // Text fields keep their editing entries; nothing else (Reload, Back, Inspect) is offered.
    if (!webkit_hit_test_result_context_is_editable(hit) && !webkit_hit_test_result_context_is_selection(hit)) {
        return TRUE;
    }
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        switch (webkit_context_menu_item_get_stock_action(entry)) {
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
                break;
            default:
                break;
        }
    }
    webkit_context_menu_remove_all(menu);
    for (auto* entry : kept) {
        webkit_context_menu_append(menu, entry);
        g_object_unref(entry);
    }
    return kept.empty();
}

gboolean WebKitShell::on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const std::string key = key_name(event->keyval);
    return is_page_life_key(KeyChord{key, (event->state & GDK_CONTROL_MASK) != 0, (event->state & GDK_SHIFT_MASK) != 0,
                                     (event->state & GDK_MOD1_MASK) != 0});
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

void WebKitShell::present_window() {
    if (m_window == nullptr) return;
    gtk_window_present(GTK_WINDOW(m_window));
    probes::window_raised();
}

// Before the process ends or hands over to a successor (a restart, a self-update): the window
// goes out of sight and the instance lock is let go, so the successor finds no launcher running
// and opens its own window. The window is hidden rather than destroyed, which would end the
// event loop and the process before the successor is started.
void WebKitShell::cleanup_before_exit() {
    close_for_successor();
    instance::release();
    std::fflush(nullptr);
}

void WebKitShell::close_for_successor() {
    auto hide = [this] {
        if (m_window == nullptr || !gtk_widget_get_visible(m_window)) return;
        gtk_widget_hide(m_window);
        // A successor that started ends this process at once. Still here a while later, the
        // successor could not be started and the page reports it: the window comes back, and
        // the launcher is the launcher of its folder again.
        g_timeout_add_seconds(
            3,
            +[](gpointer self_ptr) -> gboolean {
                auto* self = static_cast<WebKitShell*>(self_ptr);
                if (self->m_window != nullptr) {
                    (void)instance::reclaim();
                    gtk_widget_show(self->m_window);
                    instance::window_shown(self->m_window,
                                           [self] { self->m_loop.post([self] { self->present_window(); }); });
                }
                return G_SOURCE_REMOVE;
            },
            this);
    };
    if (std::this_thread::get_id() == m_main_thread) return hide();
    // The self-update hands over from a worker thread; GTK is the main thread's.
    auto hidden = std::make_shared<std::promise<void>>();
    auto done = hidden->get_future();
    m_loop.post([hide, hidden] {
        hide();
        hidden->set_value();
    });
    (void)done.wait_for(std::chrono::seconds(5));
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
    cleanup_before_exit();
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
