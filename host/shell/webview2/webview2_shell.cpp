// The Windows shell: a Win32 window holding a WebView2 view. The page is served from the
// embedded files under https://launcher.lunvar, calls arrive as web messages checked for
// their source and the per-process secret, and events go back in batched scripts. This file
// holds the window, the shell's services and the transport; webview2_view.cpp the view.
// Wide Win32 throughout: every text at a system call is UTF-16.
#include <windows.h>
// windows.h first: the shell and SDK headers build on its types.
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "config.hpp"
#include "main_loop.hpp"
#include "platform/app_identity.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "shell/instance.hpp"
#include "shell/webview2/webview2_shell.hpp"
#include "shell/webview2/wide.hpp"
#include "shell/webview2/win32_dialogs.hpp"

namespace lunvar::shell {

std::string hresult_text(HRESULT result) { return platform::os_error_text(static_cast<int>(result)); }

namespace {

constexpr int kIconResource = 1;
// Not resizable by its border; the maximize, minimize and close buttons stay.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME;

// The WebView2 loader, taken from the launcher's own folder only: a copy elsewhere on the
// search path is never loaded in its place.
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

}  // namespace

int WebView2Shell::run(const RuntimeSettings& settings) {
    m_settings = &settings;
    m_core = std::make_unique<ShellCore>(m_loop, *this, settings, *this);

    if (!create_window()) {
        std::cerr << "Falha ao criar a janela: " << platform::last_os_error_text() << std::endl;
        return 101;
    }
    // Only once the window stands: returning above joins the workers, and would wait for it.
    m_core->prefetch_launcher_check();
    // The view's profile lives beside the game data, never beside the executable, which
    // may sit in a folder the user cannot write to.
    if (const auto base = platform::app_local_data()) m_user_data = (*base / L"webview").wstring();
    create_view();

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The window is gone. The process ends here, before anything a worker may still touch is
    // destroyed: a download the player walked away from stops with the process.
    drop_view();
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

    const std::wstring title = widen(config::kWindow.title);
    // Created hidden on the primary monitor first, so that its DPI is known before the
    // logical size is turned into pixels.
    m_window = ::CreateWindowExW(0, cls.lpszClassName, title.c_str(), kWindowStyle, 0, 0, 100, 100, nullptr, nullptr,
                                 instance, this);
    if (m_window == nullptr) return false;
    const PixelRect placed =
        place(::MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), ::GetDpiForWindow(m_window));
    ::SetWindowPos(m_window, nullptr, placed.left, placed.top, placed.width(), placed.height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::ShowWindow(m_window, SW_SHOWNORMAL);
    ::UpdateWindow(m_window);
    // A later start raises this window itself (instance_win32.cpp).
    instance::window_shown(m_window, {});
    return true;
}

// Where the window goes on `monitor` at `dpi`: inside its work area, at the system's scale when
// that fits and drawn smaller by the page's zoom when it does not (a 1080p laptop at 150 %).
PixelRect WebView2Shell::place(HMONITOR monitor, UINT dpi) {
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectExForDpi(&frame, kWindowStyle, FALSE, 0, dpi);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(monitor, &info);
    const RECT& work = info.rcWork;
    const WindowPlacement placed =
        place_window({work.left, work.top, work.right, work.bottom}, static_cast<int>(dpi), config::kWindow.width,
                     config::kWindow.height, {-frame.left, -frame.top, frame.right, frame.bottom});
    m_zoom = placed.zoom;
    return placed.window;
}

// A failure inside the running loop: said on standard error, shown to the player, and the loop
// ends with 101. Failures are reported from inside the runtime's handlers, so the dialog waits
// for the main loop.
void WebView2Shell::fail(const std::string& description, Notice notice) {
    if (m_failed) return;
    m_failed = true;
    std::cerr << (notice == Notice::page_failing ? "A página parou de funcionar: "
                                                 : "Falha ao criar a visualização da página: ")
              << description << std::endl;
    m_exit_code = 101;
    m_loop.post_dialog([this, description, notice] {
        switch (notice) {
            case Notice::missing_runtime:
                show_missing_runtime_dialog(m_window);
                break;
            case Notice::startup_failure:
                show_startup_failure_dialog(m_window, description, Advice::none);
                break;
            case Notice::reinstall:
                show_startup_failure_dialog(m_window, description, Advice::reinstall_view);
                break;
            case Notice::page_failing:
                show_page_failure_dialog(m_window, description);
                break;
        }
        close_after_failure();
    });
}

void WebView2Shell::close_after_failure() {
    if (m_window) {
        ::DestroyWindow(m_window);
    } else {
        ::PostQuitMessage(101);
    }
}

void WebView2Shell::deliver(const Json& batch, std::uint64_t generation) {
    if (!m_view) {
        m_core->batch_delivered(generation);
        return;
    }
    const HRESULT r = m_view->ExecuteScript(
        widen(m_core->delivery_script(batch)).c_str(),
        com::make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                                                      [this, generation](HRESULT, LPCWSTR) {
                                                                          m_core->batch_delivered(generation);
                                                                          return S_OK;
                                                                      })
            .get());
    if (FAILED(r)) m_core->batch_delivered(generation);
}

void WebView2Shell::fit_view() {
    if (!m_controller || !m_window) return;
    RECT bounds{};
    ::GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
    // Only below 1, when the window would not fit the screen; at 1 the runtime is never asked.
    if (m_zoom != 1.0) m_controller->put_ZoomFactor(m_zoom);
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
            // Moved to a monitor of another scale: the same logical size there, where the
            // player put it, but fitted to that monitor's work area as at the start.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            if (!self) return 0;
            const HMONITOR monitor = ::MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST);
            const PixelRect placed = self->place(monitor, HIWORD(wparam));
            MONITORINFO info{};
            info.cbSize = sizeof(info);
            ::GetMonitorInfoW(monitor, &info);
            const int left = std::clamp(
                static_cast<int>(suggested->left), static_cast<int>(info.rcWork.left),
                std::max(static_cast<int>(info.rcWork.left), static_cast<int>(info.rcWork.right) - placed.width()));
            const int top = std::clamp(
                static_cast<int>(suggested->top), static_cast<int>(info.rcWork.top),
                std::max(static_cast<int>(info.rcWork.top), static_cast<int>(info.rcWork.bottom) - placed.height()));
            ::SetWindowPos(window, nullptr, left, top, placed.width(), placed.height(), SWP_NOZORDER | SWP_NOACTIVATE);
            self->fit_view();
            return 0;
        }
        case WM_SETFOCUS:
            if (self && self->m_controller) self->m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_TIMER:
            if (wparam != kRetryEnvironmentTimer && wparam != kRetryControllerTimer) break;
            // A step of making the view was refused for a passing cause: it is asked for again.
            ::KillTimer(window, wparam);
            if (self && wparam == kRetryEnvironmentTimer) self->create_environment();
            if (self && wparam == kRetryControllerTimer) self->create_controller();
            return 0;
        case WM_DESTROY:
            instance::window_gone();
            if (self) {
                // A closed view answers nothing more; what is still queued for the page goes nowhere.
                if (self->m_controller) self->m_controller->Close();
                self->drop_view();
                self->m_window = nullptr;
                ::PostQuitMessage(self->m_exit_code);
            }
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Asked from inside the runtime's WebMessageReceived handler: the dialog waits for the main
// loop, and the call is answered when it closes. Calls and events go on meanwhile.
void WebView2Shell::message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) {
    m_loop.post_dialog([this, request, done = std::move(done)] {
        // The window closed before the dialog's turn: nobody is left to ask.
        done(Json(m_window ? show_message_dialog(m_window, request) : std::string("Cancel")));
    });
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

void WebView2Shell::cleanup_before_exit() { std::fflush(nullptr); }

void WebView2Shell::exit_process(int code) {
    cleanup_before_exit();
    ::ExitProcess(static_cast<UINT>(code));
}

std::expected<std::unique_ptr<Shell>, std::string> make_shell() {
    // Before the first window: the taskbar groups it with the pins and shortcuts by this identity.
    // Without it the window still works, on a taskbar button of its own.
    if (auto set = platform::set_app_user_model_id(config::kIdentifier); !set) {
        std::cerr << "AppUserModelID: " << set.error() << '\n';
    }
    if (const HRESULT r = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(r)) {
        return std::unexpected(hresult_text(r));
    }
    // A player who copied only the program elsewhere has no loader beside it. No loop runs
    // yet and no handler of the runtime is on the stack, so the player is told here and now.
    auto loader = load_webview2_loader();
    if (!loader) {
        show_startup_failure_dialog(nullptr, loader.error(), Advice::reinstall_loader);
        return std::unexpected(loader.error());
    }
    // Without a runtime there is no web view to build: the player is told how to get one.
    // No loop runs yet, so the dialog is shown here and now.
    com::CoTaskString version;
    if (FAILED(loader->browser_version(nullptr, version.put())) || version.text == nullptr) {
        show_missing_runtime_dialog(nullptr);
        return std::unexpected(std::string(kMissingRuntimeSummary));
    }
    return std::make_unique<WebView2Shell>(*loader);
}

}  // namespace lunvar::shell
