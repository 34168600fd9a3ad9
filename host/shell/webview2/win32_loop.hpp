// The Windows shell's main loop as the bridge sees it: tasks posted from any thread run on the
// window thread, and dialogs are shown from the loop itself, one at a time, never from inside
// a WebView2 handler.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "main_loop.hpp"

namespace lunvar::shell {

class Win32Loop final : public MainLoop {
public:
    Win32Loop();
    ~Win32Loop() override;
    Win32Loop(const Win32Loop&) = delete;
    Win32Loop& operator=(const Win32Loop&) = delete;

    void post(std::function<void()> task) override;

    // Shows a modal dialog from the main loop once the caller has returned to it; `dialog` runs
    // the dialog and hands its outcome on. WebView2 does not support a nested message loop
    // inside its event or completion handlers (answers and events stall, the view can wedge),
    // so every dialog of the shell goes through here. Main thread only.
    void post_dialog(std::function<void()> dialog);

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_tasks();
    void show_dialogs();

    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::deque<std::function<void()>> m_dialogs;  // main thread only
    bool m_showing = false;
};

}  // namespace lunvar::shell
