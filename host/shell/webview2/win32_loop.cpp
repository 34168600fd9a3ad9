// The Windows shell's main loop: posted tasks and posted dialogs. See win32_loop.hpp.
#include "shell/webview2/win32_loop.hpp"

namespace lunvar::shell {

namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kShowDialog = WM_APP + 2;

}  // namespace

// A message-only window receives the wake-ups, so tasks keep running inside modal loops
// (an open dialog's), which drop thread messages.
Win32Loop::Win32Loop() {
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

Win32Loop::~Win32Loop() {
    if (m_window) ::DestroyWindow(m_window);
}

void Win32Loop::post(std::function<void()> task) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        wake = m_tasks.empty();
        m_tasks.push_back(std::move(task));
    }
    if (wake) ::PostMessageW(m_window, kRunTasks, 0, 0);
}

void Win32Loop::post_dialog(std::function<void()> dialog) {
    m_dialogs.push_back(std::move(dialog));
    ::PostMessageW(m_window, kShowDialog, 0, 0);
}

LRESULT CALLBACK Win32Loop::proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasks || message == kShowDialog) {
        auto* self = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == kRunTasks) self->run_tasks();
        if (self && message == kShowDialog) self->show_dialogs();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Takes the queue as it is now; tasks posted meanwhile wake the loop again. No task shows a
// dialog, so none holds the ones behind it.
void Win32Loop::run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task();
}

// One dialog at a time: a wake-up that arrives through an open dialog's own loop leaves the
// next dialog for when this one has closed.
void Win32Loop::show_dialogs() {
    if (m_showing) return;
    m_showing = true;
    while (!m_dialogs.empty()) {
        auto dialog = std::move(m_dialogs.front());
        m_dialogs.pop_front();
        dialog();
    }
    m_showing = false;
}

}  // namespace lunvar::shell
