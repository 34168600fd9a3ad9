// The Windows shell's view: the WebView2 environment, controller and page, the handlers that
// connect them to the shell core, and what happens when the runtime's processes die. The
// runtime's own rules shape it: start-up scripts are in place before the first navigation, the
// handlers never open a dialog or pump a loop (see Win32Loop::post_dialog), a browser process
// that exits takes its view with it for good, and a user-data folder still held by a previous
// instance is waited for.
#include <windows.h>
// windows.h first: the shell and SDK headers build on its types.
#include <shlwapi.h>

#include <iterator>

#include "embedded.hpp"
#include "shell/view_recovery.hpp"
#include "shell/webview2/webview2_shell.hpp"
#include "shell/webview2/wide.hpp"
#include "shell/webview2/win32_dialogs.hpp"

namespace lunvar::shell {

namespace {

using namespace std::chrono_literals;

// A browser process that exits again this soon after its view was made anew is not made anew
// once more: start-up fails instead of looping.
constexpr auto kRecreateAgainAfter = 10s;
constexpr UINT kRetryEveryMs = static_cast<UINT>(std::chrono::milliseconds(kCreationRetryEvery).count());

// The page's first document, under its origin.
const std::wstring& start_uri() {
    static const std::wstring uri = widen(kOrigin) + L"/index.html";
    return uri;
}

}  // namespace

// A new environment, controller and page; the start and every browser-process exit come here.
void WebView2Shell::create_view() {
    ++m_view_serial;
    m_busy_until = std::chrono::steady_clock::now() + kCreationBusyFor;
    m_fresh_environments = 0;
    create_environment();
}

void WebView2Shell::create_environment() {
    auto handler = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, view = m_view_serial](HRESULT result, ICoreWebView2Environment* environment) {
            return on_environment(view, result, environment);
        });
    const HRESULT started = m_loader.create_environment(nullptr, m_user_data.empty() ? nullptr : m_user_data.c_str(),
                                                        nullptr, handler.get());
    if (FAILED(started)) on_environment(m_view_serial, started, nullptr);
}

// A refused step of making the view: asked again, started over or given up, by one rule for
// both steps.
void WebView2Shell::creation_refused(CreationStep step, HRESULT result) {
    switch (creation_verdict(step, result, std::chrono::steady_clock::now(), m_busy_until, m_fresh_environments)) {
        case CreationVerdict::retry_step:
            ::SetTimer(m_window, step == CreationStep::environment ? kRetryEnvironmentTimer : kRetryControllerTimer,
                       kRetryEveryMs, nullptr);
            break;
        case CreationVerdict::new_environment:
            ++m_fresh_environments;
            m_environment.reset();
            ::SetTimer(m_window, kRetryEnvironmentTimer, kRetryEveryMs, nullptr);
            break;
        case CreationVerdict::give_up_busy:
            fail("a pasta de dados do WebView2 continua em uso por outro processo: " + hresult_text(result),
                 Notice::startup_failure);
            break;
        case CreationVerdict::give_up:
            if (step == CreationStep::environment && result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
                fail(std::string(kMissingRuntimeSummary), Notice::missing_runtime);
            } else {
                fail(hresult_text(result), Notice::reinstall);
            }
            break;
    }
}

HRESULT WebView2Shell::on_environment(std::uint64_t view, HRESULT result, ICoreWebView2Environment* environment) {
    if (view != m_view_serial || m_failed) return S_OK;
    if (FAILED(result) || environment == nullptr) {
        creation_refused(CreationStep::environment, FAILED(result) ? result : E_UNEXPECTED);
        return S_OK;
    }
    m_environment = com::Ptr<ICoreWebView2Environment>::share(environment);
    create_controller();
    return S_OK;
}

void WebView2Shell::create_controller() {
    if (!m_environment || m_failed) return;
    auto handler = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, view = m_view_serial](HRESULT r, ICoreWebView2Controller* controller) {
            return on_controller(view, r, controller);
        });
    if (const HRESULT r = m_environment->CreateCoreWebView2Controller(m_window, handler.get()); FAILED(r)) {
        creation_refused(CreationStep::controller, r);
    }
}

HRESULT WebView2Shell::on_controller(std::uint64_t view, HRESULT result, ICoreWebView2Controller* controller) {
    if (view != m_view_serial || m_failed) {
        // Made for a view that has since been given up: nobody shows it.
        if (SUCCEEDED(result) && controller) controller->Close();
        return S_OK;
    }
    if (FAILED(result) || controller == nullptr) {
        creation_refused(CreationStep::controller, FAILED(result) ? result : E_UNEXPECTED);
        return S_OK;
    }
    m_controller = com::Ptr<ICoreWebView2Controller>::share(controller);
    if (const HRESULT r = controller->get_CoreWebView2(m_view.put()); FAILED(r) || !m_view) {
        fail(hresult_text(r), Notice::reinstall);
        return S_OK;
    }
    lock_page_life();
    add_handlers(view);
    fit_view();
    controller->put_IsVisible(TRUE);
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    // The page is navigated to once every start-up script is in place (on_script_added).
    add_scripts(view);
    return S_OK;
}

// The page is one application screen, not a document: no reload, history, zoom, print,
// inspector, status bar or engine context menu. The runtime applies these itself; keyboard
// copy and paste in text fields stay.
void WebView2Shell::lock_page_life() {
    com::Ptr<ICoreWebView2Settings> settings;
    if (FAILED(m_view->get_Settings(settings.put())) || !settings) return;
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
}

// The runtime adds a start-up script asynchronously and applies it only to documents created
// after it has completed; a navigation that goes first would leave the first document without
// window.__lunvar, and the page's first screen would be "Erro crítico".
void WebView2Shell::add_scripts(std::uint64_t view) {
    const auto scripts = startup_scripts(m_core->secret());
    const std::string origin(kOrigin);
    // The runtime runs these in every document and frame; only the app's own top frame runs them.
    const auto guarded = [&](std::string_view source) {
        return "if (window.top === window && location.origin === \"" + origin + "\") {\n" + std::string(source) + "\n}";
    };
    const std::string sources[] = {guarded(scripts.bridge), guarded(scripts.links), guarded(scripts.dialogs)};
    m_scripts_pending = static_cast<int>(std::size(sources));
    for (const std::string& source : sources) {
        const HRESULT r = m_view->AddScriptToExecuteOnDocumentCreated(
            widen(source).c_str(), com::make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                                       IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                       [this, view](HRESULT result, LPCWSTR) {
                                           on_script_added(view, result);
                                           return S_OK;
                                       })
                                       .get());
        if (FAILED(r)) {
            fail("o script de início da página foi recusado: " + hresult_text(r), Notice::reinstall);
            return;
        }
    }
}

void WebView2Shell::on_script_added(std::uint64_t view, HRESULT result) {
    if (view != m_view_serial || m_failed) return;
    if (FAILED(result)) {
        fail("o script de início da página foi recusado: " + hresult_text(result), Notice::reinstall);
        return;
    }
    if (--m_scripts_pending > 0) return;
    if (const HRESULT r = m_view->Navigate(start_uri().c_str()); FAILED(r)) fail(hresult_text(r), Notice::reinstall);
}

void WebView2Shell::add_handlers(std::uint64_t view) {
    EventRegistrationToken token{};
    const std::wstring filter = widen(kOrigin) + L"/*";
    m_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    m_view->add_WebResourceRequested(com::make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                                         [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             return on_resource_request(args);
                                         })
                                         .get(),
                                     &token);
    m_view->add_WebMessageReceived(
        com::make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(args); })
            .get(),
        &token);
    m_view->add_NavigationStarting(
        com::make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); })
            .get(),
        &token);
    m_view->add_NewWindowRequested(
        com::make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) { return on_new_window(args); })
            .get(),
        &token);
    m_view->add_ProcessFailed(com::make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  [this, view](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                      if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) on_process_failed(view, kind);
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
}

void WebView2Shell::on_process_failed(std::uint64_t view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (view != m_view_serial || !m_view || m_failed) return;
    const auto now = std::chrono::steady_clock::now();
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            // A crashed page process would leave a blank window, so the page starts again; but a
            // process killed as soon as it starts (a security program that blocks it) would make
            // that a window flashing for ever.
            if (m_page_reloads.spend(now)) {
                m_view->Navigate(start_uri().c_str());
            } else {
                fail("o processo da página terminou " + std::to_string(kPageReloadsMost + 1) +
                         " vezes em pouco tempo, mesmo depois de recarregada",
                     Notice::page_failing);
            }
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            // Reported again every few seconds while the page does not answer.
            switch (m_hang_watch.report(now)) {
                case HangWatch::Verdict::wait:
                    break;
                case HangWatch::Verdict::reload:
                    m_view->Navigate(start_uri().c_str());
                    break;
                case HangWatch::Verdict::give_up:
                    fail("a página parou de responder e continuou assim depois de recarregada", Notice::page_failing);
                    break;
            }
            break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            // The runtime has closed the view for good and answers nothing more on it. The page
            // starts over, as after its own process died, in a view made anew from the main loop.
            drop_view();
            m_core->page_started();
            m_loop.post([this] { on_browser_exited(); });
            break;
        default:
            // The page has no frames of its own, and the runtime restarts its GPU and helper
            // processes by itself; the page goes on.
            break;
    }
}

void WebView2Shell::on_browser_exited() {
    if (m_failed || !m_window) return;
    const auto now = std::chrono::steady_clock::now();
    if (m_recreated_at && now - *m_recreated_at < kRecreateAgainAfter) {
        fail("o processo do navegador do WebView2 terminou de novo logo após ser reiniciado", Notice::startup_failure);
        return;
    }
    m_recreated_at = now;
    create_view();
}

// Lets go of the view without calling it: after a browser-process exit or the window's close
// it is closed, and whatever arrives for it later (a batch's completion, a callback of the
// runtime) is about a view that is no longer ours.
void WebView2Shell::drop_view() {
    ++m_view_serial;
    m_view.reset();
    m_controller.reset();
    m_environment.reset();
}

HRESULT WebView2Shell::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    com::CoTaskString uri;
    if (!m_environment || FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) ||
        !uri.text) {
        return S_OK;
    }
    const std::string address = narrow(uri.text);
    if (!is_in_origin(address, kOrigin)) return S_OK;
    const PageResponse answer = page_response(page_files(), std::string_view(address).substr(kOrigin.size()));
    std::string headers;
    for (const auto& [name, value] : answer.headers) headers += (headers.empty() ? "" : "\r\n") + name + ": " + value;
    // SHCreateMemStream copies the bytes; the embedded table stays untouched.
    const auto stream = com::Ptr<IStream>::adopt(
        ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    com::Ptr<ICoreWebView2WebResourceResponse> response;
    m_environment->CreateWebResourceResponse(stream.get(), answer.status, widen(answer.reason).c_str(),
                                             widen(headers).c_str(), response.put());
    if (response) args->put_Response(response.get());
    return S_OK;
}

HRESULT WebView2Shell::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    com::CoTaskString source;
    com::CoTaskString text;
    if (FAILED(args->get_Source(source.put())) || !source.text) return S_OK;
    if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text.text) return S_OK;
    m_core->on_page_message(narrow(text.text), narrow(source.text), kOrigin);
    return S_OK;
}

void WebView2Shell::follow(const Navigation& navigation) {
    if (decide_navigation(kOrigin, navigation) == NavigationVerdict::open_in_system) {
        (void)open_url(std::string(navigation.uri));
    }
}

HRESULT WebView2Shell::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    com::CoTaskString uri;
    BOOL by_user = FALSE;
    args->get_IsUserInitiated(&by_user);
    const std::string target = SUCCEEDED(args->get_Uri(uri.put())) && uri.text ? narrow(uri.text) : std::string();
    const Navigation navigation{target, false, by_user != FALSE};
    if (decide_navigation(kOrigin, navigation) == NavigationVerdict::stay) {
        m_core->page_started();
        return S_OK;
    }
    args->put_Cancel(TRUE);
    follow(navigation);
    return S_OK;
}

HRESULT WebView2Shell::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // No second window is ever made.
    args->put_Handled(TRUE);
    com::CoTaskString uri;
    BOOL by_user = FALSE;
    args->get_IsUserInitiated(&by_user);
    const std::string target = SUCCEEDED(args->get_Uri(uri.put())) && uri.text ? narrow(uri.text) : std::string();
    follow(Navigation{target, true, by_user != FALSE});
    return S_OK;
}

}  // namespace lunvar::shell
