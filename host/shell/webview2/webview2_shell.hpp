// The Windows shell's one class, shared by its two sources: webview2_shell.cpp (the window,
// the loop, the shell's services and the page transport) and webview2_view.cpp (the runtime's
// environment, controller and page, made again when the browser process exits).
#pragma once

#include <windows.h>
// windows.h first: the SDK header builds on its types.
#include <WebView2.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config.hpp"
#include "shell/core.hpp"
#include "shell/shell.hpp"
#include "shell/view_recovery.hpp"
#include "shell/webview2/com.hpp"
#include "shell/webview2/win32_loop.hpp"

namespace lunvar::shell {

// A host name that cannot resolve anywhere: every request to it is answered from the
// executable by WebResourceRequested, and https makes the page a secure context.
inline constexpr std::string_view kOrigin = config::kWebView2PageOrigin;
// The timers on the window that ask for the environment, or the controller, again while the
// user-data folder is busy.
inline constexpr UINT_PTR kRetryEnvironmentTimer = 1;
inline constexpr UINT_PTR kRetryControllerTimer = 2;

// The WebView2 loader's two entry points, from the DLL beside the executable.
struct Loader {
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
    using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    HMODULE module = nullptr;
    CreateEnvironment create_environment = nullptr;
    BrowserVersion browser_version = nullptr;
};

std::string hresult_text(HRESULT result);

class WebView2Shell final : public Shell, public ShellServices, public PageAdapter {
public:
    explicit WebView2Shell(Loader loader) : m_loader(loader) {}
    int run(const RuntimeSettings& settings) override;

    void message_dialog(const DialogRequest& request, std::function<void(CommandResult)> done) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    std::expected<void, std::string> restart() override;
    void cleanup_before_exit() override;
    [[noreturn]] void exit_process(int code) override;
    void deliver(const Json& batch, std::uint64_t generation) override;

private:
    // What the player is shown, beside the line on standard error, when start-up fails: a
    // launcher that just does not open explains nothing. The missing runtime's dialog; the
    // failure alone (a cause that passes by itself); or the failure and that the launcher is to
    // be reinstalled (the runtime refused to make or show the view); or that the page keeps
    // failing after it was loaded again, what may cause it and what to do.
    enum class Notice { missing_runtime, startup_failure, reinstall, page_failing };

    // webview2_shell.cpp
    bool create_window();
    void fail(const std::string& description, Notice notice);
    void close_after_failure();
    void fit_view();
    PixelRect place(HMONITOR monitor, UINT dpi);
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // webview2_view.cpp
    void create_view();
    void create_environment();
    HRESULT on_environment(std::uint64_t view, HRESULT result, ICoreWebView2Environment* environment);
    void create_controller();
    void creation_refused(CreationStep step, HRESULT result);
    HRESULT on_controller(std::uint64_t view, HRESULT result, ICoreWebView2Controller* controller);
    void lock_page_life();
    void add_handlers(std::uint64_t view);
    void add_scripts(std::uint64_t view);
    void on_script_added(std::uint64_t view, HRESULT result);
    void on_process_failed(std::uint64_t view, COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void on_browser_exited();
    void drop_view();
    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
    void follow(const Navigation& navigation);

    Loader m_loader;
    const RuntimeSettings* m_settings = nullptr;
    Win32Loop m_loop;
    std::unique_ptr<ShellCore> m_core;
    HWND m_window = nullptr;
    std::wstring m_user_data;
    com::Ptr<ICoreWebView2Environment> m_environment;
    com::Ptr<ICoreWebView2Controller> m_controller;
    com::Ptr<ICoreWebView2> m_view;
    // Names the view being made or shown: the runtime's late callbacks about an earlier one
    // (made before its browser process exited) change nothing.
    std::uint64_t m_view_serial = 0;
    int m_scripts_pending = 0;
    std::chrono::steady_clock::time_point m_busy_until;
    int m_fresh_environments = 0;
    // The page's reloads after its process died or hung, over the whole run: a new view after a
    // browser-process exit does not make a dying page new.
    RecoveryBudget m_page_reloads{kPageReloadsMost, kPageReloadsWithin};
    HangWatch m_hang_watch;
    std::optional<std::chrono::steady_clock::time_point> m_recreated_at;
    // The page's zoom on top of the system's scale: below 1 when the window had to be drawn
    // smaller to fit the screen.
    double m_zoom = 1.0;
    bool m_failed = false;
    int m_exit_code = 0;
};

}  // namespace lunvar::shell
