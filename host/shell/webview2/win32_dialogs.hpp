// Task dialogs of the Windows shell: the page's message dialogs and the missing-runtime error.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"

namespace lunvar::shell {

// What is written to standard error when no WebView2 runtime is installed.
inline constexpr std::string_view kMissingRuntimeSummary = "Could not find the WebView2 Runtime.";

// The text of the missing-runtime dialog, with the download page as a link.
std::wstring missing_runtime_text();
// Shows the "Error" dialog for a missing WebView2 runtime and returns when it is dismissed.
void show_missing_runtime_dialog(HWND owner);

// What the player is told to do beside a start-up failure: nothing (the cause passes by itself),
// or reinstall the launcher, because its WebView2 loader is missing or broken in the program's
// folder, or because the runtime refused to make or show the view.
enum class Advice { none, reinstall_loader, reinstall_view };

// What the player is told when the launcher cannot start: "Erro ao iniciar o Lunvar Launcher",
// a colon and the failure's description, then what it means and what to do, in a message box
// titled with the product's name.
std::wstring startup_failure_text(std::string_view description, Advice advice);
// Shows that message box and returns when it is dismissed.
void show_startup_failure_dialog(HWND owner, std::string_view description, Advice advice);

// What the player is told when the page keeps failing after it was loaded again (its process
// dies at once, or it stops answering): what happened, that a security program may be blocking
// it, and what to do. Shown in a message box titled with the product's name.
std::wstring page_failure_text(std::string_view description);
void show_page_failure_dialog(HWND owner, std::string_view description);

// A button of a message dialog: the label shown and the answer the page receives.
struct DialogButton {
    std::string label;
    std::string answer;
};
// The buttons for the request's preset name or custom labels (the Linux shell offers the same).
std::vector<DialogButton> dialog_buttons(const Json& buttons);
// Shows the page's message dialog modal to `owner` and returns the pressed button's answer;
// closing the dialog answers "Cancel".
std::string show_message_dialog(HWND owner, const DialogRequest& request);

}  // namespace lunvar::shell
