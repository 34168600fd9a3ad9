// The Windows shell: a Win32 window holding a WebView2 view. The page is served from the
// embedded files under https://launcher.lunvar, calls arrive as web messages checked for
// their source and the per-process secret, and events go back in batched scripts.
// Wide Win32 throughout: every text at a system call is UTF-16.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the shell and SDK headers build on its types.
#include <shellapi.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>

#include "config.hpp"
#include "main_loop.hpp"
#include "platform/app_identity.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "shell/core.hpp"
#include "shell/instance.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/wide.hpp"
#include "shell/webview2/win32_dialogs.hpp"

namespace lunvar::shell {

namespace {

// A host name that cannot resolve anywhere: every request to it is answered from the
// executable by WebResourceRequested, and https makes the page a secure context.
constexpr std::string_view kOrigin = "https://launcher.lunvar";
constexpr const wchar_t* kStartUri = L"https://launcher.lunvar/index.html";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr int kIconResource = 1;

std::string hresult_text(HRESULT result) { return platform::os_error_text(static_cast<int>(result)); }

// The WebView2 loader, taken from the launcher's own folder only: a copy elsewhere on the
// search path is never loaded in its place.
struct Loader {
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    HMODULE module = nullptr;
    CreateEnvironment create_environment = nullptr;
    BrowserVersion browser_version = nullptr;
};

std::expected<Loader, std::string> load_webview2_loader() {
    const auto exe = platform::running_executable();
    if (!exe) return std::unexpected(exe.error());
    const std::wstring dll = (exe->parent_path() / L"WebView2Loader.dll").wstring();
    Loader loader;
    loader.module = ::LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader.module == nullptr) return std::unexpected("WebView2Loader.dll: " + platform::last_os_error_text());
    loader.create_environment = reinterpret_cast<Loader::CreateEnvironment>(
        reinterpret_cast<void*>(::GetProcAddress(loader.module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.browser_version = reinterpret_cast<Loader::BrowserVersion>(
        reinterpret_cast<void*>(::GetProcAddress(loader.module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (loader.create_environment == nullptr || loader.browser_version == nullptr) {
        return std::unexpected("WebView2Loader.dll: " + platform::last_os_error_text());
    }
    return loader;
}

// Runs posted tasks on the window thread. A message-only window receives the wake-up, so
// tasks keep running inside modal loops (task dialogs), which drop thread messages.
class Win32Loop final : public MainLoop {
public:
    Win32Loop() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof(cls);
        cls.lpfnWndProc = &Win32Loop::proc;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = L"LunvarLauncherTasks";
        ::RegisterClassExW(&cls);
        m_window =
            ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Win32Loop() override {
        if (m_window) ::DestroyWindow(m_window);
    }

    void post(std::function<void()> task) override {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            wake = m_tasks.empty();
            m_tasks.push_back(std::move(task));
        }
        if (wake) ::PostMessageW(m_window, kRunTasks, 0, 0);
    }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kRunTasks) {
            auto* self = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) self->run_tasks();
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    // Takes the queue as it is now; tasks posted meanwhile wake the loop again.
    void run_tasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
    }

    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

class WebView2Shell final : public Shell, public ShellServices, public PageAdapter {
public:
    explicit WebView2Shell(Loader loader) : m_loader(loader) {}
    int run(const RuntimeSettings& settings) override;

    void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> restart() override;
    void cleanup_before_exit() override { std::fflush(nullptr); }
    [[noreturn]] void exit_process(int code) override {
        cleanup_before_exit();
        ::ExitProcess(static_cast<UINT>(code));
    }
    void deliver(const Json& batch) override;

private:
    bool create_window();
    void fail(const std::string& description);
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void lock_page_life();
    void add_handlers();
    void add_scripts();
    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void follow(const Navigation& navigation);
    void fit_view();
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    Loader m_loader;
    const RuntimeSettings* m_settings = nullptr;
    Win32Loop m_loop;
    std::unique_ptr<ShellCore> m_core;
    HWND m_window = nullptr;
    com::Ptr<ICoreWebView2Environment> m_environment;
    com::Ptr<ICoreWebView2Controller> m_controller;
    com::Ptr<ICoreWebView2> m_view;
    int m_exit_code = 0;
};

int WebView2Shell::run(const RuntimeSettings& settings) {
    m_settings = &settings;
    m_core = std::make_unique<ShellCore>(m_loop, *this, settings, *this);

    if (!create_window()) {
        std::cerr << "Falha ao criar a janela: " << platform::last_os_error_text() << std::endl;
        return 101;
    }
    // The view's profile lives beside the game data, never beside the executable, which
    // may sit in a folder the user cannot write to.
    std::wstring user_data;
    if (const auto base = platform::app_local_data()) user_data = (*base / L"webview").wstring();
    auto handler = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) { return on_environment(result, environment); });
    const HRESULT started =
        m_loader.create_environment(nullptr, user_data.empty() ? nullptr : user_data.c_str(), nullptr, handler.get());
    if (FAILED(started)) on_environment(started, nullptr);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The window is gone. The process ends here, before anything a worker may still touch is
    // destroyed: a download the player walked away from stops with the process.
    m_view.reset();
    m_core->end(m_exit_code);
}

bool WebView2Shell::create_window() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof(cls);
    cls.lpfnWndProc = &WebView2Shell::window_proc;
    cls.hInstance = instance;
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    cls.hIconSm =
        static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                        ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    cls.lpszClassName = L"LunvarLauncherWindow";
    if (::RegisterClassExW(&cls) == 0) return false;

    // Not resizable by its border; the maximize, minimize and close buttons stay.
    constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME;
    const std::wstring title = widen(config::kWindow.title);
    // Created hidden on the primary monitor first, so that its DPI is known before the
    // logical size is turned into pixels.
    m_window = ::CreateWindowExW(0, cls.lpszClassName, title.c_str(), kStyle, 0, 0, 100, 100, nullptr, nullptr,
                                 instance, this);
    if (m_window == nullptr) return false;
    const UINT dpi = ::GetDpiForWindow(m_window);
    RECT frame{0, 0, ::MulDiv(config::kWindow.width, static_cast<int>(dpi), 96),
               ::MulDiv(config::kWindow.height, static_cast<int>(dpi), 96)};
    ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    ::SetWindowPos(m_window, nullptr, work.left + (work.right - work.left - width) / 2,
                   work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(m_window, SW_SHOWNORMAL);
    ::UpdateWindow(m_window);
    // A later start raises this window itself (instance_win32.cpp).
    instance::window_shown(m_window, {});
    return true;
}

// A failure inside the running loop: said on standard error, and the loop ends with 101.
void WebView2Shell::fail(const std::string& description) {
    std::cerr << "Falha ao criar a visualização da página: " << description << std::endl;
    m_exit_code = 101;
    if (m_window) {
        ::DestroyWindow(m_window);
    } else {
        ::PostQuitMessage(101);
    }
}

HRESULT WebView2Shell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            show_missing_runtime_dialog(m_window);
            fail(std::string(kMissingRuntimeSummary));
        } else {
            fail(hresult_text(result));
        }
        return S_OK;
    }
    m_environment = com::Ptr<ICoreWebView2Environment>::share(environment);
    auto handler = com::make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT r, ICoreWebView2Controller* controller) { return on_controller(r, controller); });
    if (const HRESULT r = environment->CreateCoreWebView2Controller(m_window, handler.get()); FAILED(r)) {
        fail(hresult_text(r));
    }
    return S_OK;
}

HRESULT WebView2Shell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail(hresult_text(result));
        return S_OK;
    }
    m_controller = com::Ptr<ICoreWebView2Controller>::share(controller);
    if (const HRESULT r = controller->get_CoreWebView2(m_view.put()); FAILED(r) || !m_view) {
        fail(hresult_text(r));
        return S_OK;
    }
    lock_page_life();
    add_scripts();
    add_handlers();
    fit_view();
    controller->put_IsVisible(TRUE);
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    if (const HRESULT r = m_view->Navigate(kStartUri); FAILED(r)) fail(hresult_text(r));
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

void WebView2Shell::add_scripts() {
    const auto scripts = startup_scripts(m_core->secret());
    const std::string origin(kOrigin);
    // The runtime runs these in every document and frame; only the app's own top frame runs them.
    const auto guarded = [&](std::string_view source) {
        return "if (window.top === window && location.origin === \"" + origin + "\") {\n" + std::string(source) + "\n}";
    };
    for (const std::string& source : {guarded(scripts.bridge), guarded(scripts.links), guarded(scripts.dialogs)}) {
        m_view->AddScriptToExecuteOnDocumentCreated(widen(source).c_str(), nullptr);
    }
}

void WebView2Shell::add_handlers() {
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
    // A crashed page process would leave a blank window; start the page again.
    m_view->add_ProcessFailed(com::make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                      if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                                          kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
                                          m_view->Navigate(kStartUri);
                                      }
                                      return S_OK;
                                  })
                                  .get(),
                              &token);
}

HRESULT WebView2Shell::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    com::Ptr<ICoreWebView2WebResourceRequest> request;
    com::CoTaskString uri;
    if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(uri.put())) || !uri.text) {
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

void WebView2Shell::deliver(const Json& batch) {
    if (!m_view) {
        m_core->batch_delivered();
        return;
    }
    const HRESULT r = m_view->ExecuteScript(
        widen(m_core->delivery_script(batch)).c_str(),
        com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                                      [this](HRESULT, LPCWSTR) {
                                                                          m_core->batch_delivered();
                                                                          return S_OK;
                                                                      })
            .get());
    if (FAILED(r)) m_core->batch_delivered();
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

void WebView2Shell::fit_view() {
    if (!m_controller || !m_window) return;
    RECT bounds{};
    ::GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
}

LRESULT CALLBACK WebView2Shell::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_SIZE:
            if (self) self->fit_view();
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: keep the same logical size there.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            if (self && self->m_controller) self->m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_DESTROY:
            instance::window_gone();
            if (self) {
                if (self->m_controller) self->m_controller->Close();
                self->m_window = nullptr;
                ::PostQuitMessage(self->m_exit_code);
            }
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

void WebView2Shell::message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) {
    // Modal to the window; its own loop keeps posted tasks and events running meanwhile.
    done(Json(show_message_dialog(m_window, request)));
}

std::expected<void, std::string> WebView2Shell::open_url(const std::string& url) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected(platform::os_error_text(static_cast<int>(::GetLastError())));
    return {};
}

std::expected<void, std::string> WebView2Shell::restart() {
    const auto running = platform::running_executable();
    if (!running) return std::unexpected(running.error());
    // Through the stable starter where there is one: the release folder this program runs from
    // may be gone after an update, and the new launcher belongs to the same taskbar pin.
    const auto exe = platform::stable_start_path(*running);
    // The successor must not find this launcher running: the window goes and the lock with it.
    ::ShowWindow(m_window, SW_HIDE);
    instance::release();
    if (auto started = platform::spawn_detached(exe, {}, m_settings->launcher_args); !started) {
        (void)instance::reclaim();
        ::ShowWindow(m_window, SW_SHOWNORMAL);
        instance::window_shown(m_window, {});
        return std::unexpected("Falha ao iniciar " + platform::in_quotes(exe) + ": " + started.error());
    }
    exit_process(0);
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_shell() {
    // Before the first window: the taskbar groups it with the pins and shortcuts by this identity.
    // Without it the window still works, on a taskbar button of its own.
    if (auto set = platform::set_app_user_model_id(config::kIdentifier); !set) {
        std::cerr << "AppUserModelID: " << set.error() << '\n';
    }
    if (const HRESULT r = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(r)) {
        return std::unexpected(hresult_text(r));
    }
    auto loader = load_webview2_loader();
    if (!loader) return std::unexpected(loader.error());
    // Without a runtime there is no web view to build: the player is told how to get one.
    com::CoTaskString version;
    if (FAILED(loader->browser_version(nullptr, version.put())) || version.text == nullptr) {
        show_missing_runtime_dialog(nullptr);
        return std::unexpected(std::string(kMissingRuntimeSummary));
    }
    return std::make_unique<WebView2Shell>(*loader);
}

}  // namespace lunvar::shell
