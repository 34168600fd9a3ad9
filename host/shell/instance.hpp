// One launcher per data folder. A later start brings the running launcher's window to the front
// and ends with 0; when that launcher has no window any more (it is finishing an extraction after
// its window was closed), the later start waits for it to end and then starts as usual.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lunvar::shell::instance {

// How long a later start waits for a launcher without a window to end. Unpacking a whole game
// on a slow disk takes a minute or two; a launcher still busy after this is stuck rather than
// finishing, and the player is told so.
inline constexpr std::chrono::seconds kWaitForPrevious{120};

// What a later start says when the running launcher was started with other rights (as
// administrator) and it can neither raise its window nor wait for it.
inline constexpr std::string_view kOtherRightsText =
    "outro Lunvar Launcher já está aberto, iniciado como administrador, e esta abertura não pode trazer a janela "
    "dele para a frente. Use a janela que já está aberta, ou feche-a e abra o launcher novamente.";

enum class Start {
    go_on,        // this process is the launcher of its data folder now
    handed_over,  // another launcher has brought its window to the front: end with 0
};

// Makes this process the one launcher of its data folder, waiting at most `bound` for one that
// is ending. Fails with the text to show when the bound runs out. A data folder that cannot be
// locked at all (no folder, a read-only disk) is no reason to refuse the start: the page then
// shows the folder's own fault when it first writes.
[[nodiscard]] std::expected<Start, std::string> become_the_launcher(std::chrono::milliseconds bound);

// The adapter's window is shown. `present` brings it to the front; it is called on another
// thread, so it only posts the work to the adapter's loop. `native_window` is the HWND on Windows.
void window_shown(void* native_window, std::function<void()> present);
// The window is gone: later starts wait for this process to end.
void window_gone();
// Before a successor starts: this process answers no more, and the next start is the launcher.
void release();
// After a successor failed to start: takes the lock again if it is still free. False when
// another launcher has it by now.
bool reclaim();

// Shows the adapter's own error dialog when become_the_launcher gives up (one per platform).
void show_start_refusal(std::string_view text);

}  // namespace lunvar::shell::instance
