// Task dialogs need version 6 of the common controls, which the executable's manifest asks
// for. TaskDialogIndirect is looked up at run time, so that a system where it is missing
// still gets a plain message box rather than a launcher that does not start at all.
// Wide Win32 throughout: every text at a system call is UTF-16.
#include <windows.h>
// windows.h first: the shell and control headers build on its types.
#include <commctrl.h>
#include <shellapi.h>

#include "config.hpp"
#include "shell/webview2/wide.hpp"
#include "shell/webview2/win32_dialogs.hpp"

namespace lunvar::shell {

namespace {

// Used twice in missing_runtime_text, as the link's target and as its visible text, which is why
// the address is still readable once the markup is stripped.
constexpr const wchar_t* kRuntimeDownload = L"https://developer.microsoft.com/microsoft-edge/webview2/";
// Button ids count up from 100, clear of the system's own small ids such as IDCANCEL (2), so
// show_message_dialog can tell one of its buttons from a dismissal by subtraction alone.
constexpr int kFirstButtonId = 100;

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Looks the function up on the first call and keeps the answer, null included, for the life of the
// process. The module handle is never released, because the cached pointer is valid only while the
// library stays loaded. Callers must test for null and fall back to a message box.
TaskDialogIndirectFn task_dialog() {
    static const TaskDialogIndirectFn fn = [] {
        HMODULE controls = ::LoadLibraryW(L"comctl32.dll");
        return controls ? reinterpret_cast<TaskDialogIndirectFn>(
                              reinterpret_cast<void*>(::GetProcAddress(controls, "TaskDialogIndirect")))
                        : nullptr;
    }();
    return fn;
}

// Task dialogs only report a click on a link; opening it is left to this callback, which receives
// the href text in lparam.
HRESULT CALLBACK follow_links(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED) {
        ::ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
    }
    // S_OK also lets a button click close the dialog; S_FALSE would keep it open.
    return S_OK;
}

}  // namespace

std::wstring missing_runtime_text() {
    return widen(kMissingRuntimeSummary) + L" Please install it from <a href=\"" + kRuntimeDownload + L"\">" +
           kRuntimeDownload +
           L"</a>.\n\nYou may have it installed on another user account, but it is not available for this one.";
}

// Tries the task dialog first; a missing function and a failed call both end in the plain message
// box, so the error is shown either way. `text` has to outlive the call, since the config holds
// only a pointer into it.
void show_missing_runtime_dialog(HWND owner) {
    const std::wstring text = missing_runtime_text();
    if (const auto show = task_dialog()) {
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = owner;
        // Without TDF_ENABLE_HYPERLINKS the anchor markup would appear as literal text.
        config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.dwCommonButtons = TDCBF_OK_BUTTON;
        config.pszWindowTitle = L"Error";
        config.pszMainIcon = TD_ERROR_ICON;
        config.pszContent = text.c_str();
        config.pfCallback = &follow_links;
        if (SUCCEEDED(show(&config, nullptr, nullptr, nullptr))) return;
    }
    // Without task dialogs the link cannot be clicked, but the address can still be read.
    std::wstring plain = text;
    for (const wchar_t* tag : {L"</a>"}) {
        // The 4 is the length of "</a>"; another tag in the list would need its own length here.
        for (auto at = plain.find(tag); at != std::wstring::npos; at = plain.find(tag)) plain.erase(at, 4);
    }
    // Removes the opening tag up to and including its "\">", hence the + 2. With U for the
    // address, "<a href=\"U\">U." has open = 0 and close = 10, so 12 characters go and "U."
    // remains.
    if (const auto open = plain.find(L"<a href=\""); open != std::wstring::npos) {
        const auto close = plain.find(L"\">", open);
        plain.erase(open, close + 2 - open);
    }
    ::MessageBoxW(owner, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

// The description is UTF-8 and ends the first sentence as given; no full stop is added.
// Advice::none leaves the text at that.
std::wstring startup_failure_text(std::string_view description, Advice advice) {
    std::wstring text = L"Erro ao iniciar o Lunvar Launcher: " + widen(description);
    switch (advice) {
        case Advice::none:
            break;
        case Advice::reinstall_loader:
            text +=
                L"\n\nO arquivo WebView2Loader.dll, que acompanha o programa na pasta de instalação, está "
                L"faltando ou danificado. Reinstale o Lunvar Launcher e abra-o pelo atalho que o instalador "
                L"cria.";
            break;
        case Advice::reinstall_view:
            text +=
                L"\n\nO WebView2, que mostra a janela do launcher, não conseguiu abri-la. Reinstale o Lunvar "
                L"Launcher para corrigir a instalação.";
            break;
    }
    return text;
}

// With no owner window to sit in front of, the box asks for the foreground itself, so that it does
// not open behind other windows.
void show_startup_failure_dialog(HWND owner, std::string_view description, Advice advice) {
    ::MessageBoxW(owner, startup_failure_text(description, advice).c_str(), widen(config::kWindow.title).c_str(),
                  MB_OK | MB_ICONERROR | (owner == nullptr ? MB_SETFOREGROUND : 0));
}

// Adds the full stop after the description, so callers pass a fragment without one.
std::wstring page_failure_text(std::string_view description) {
    return L"A página do Lunvar Launcher parou de funcionar: " + widen(description) +
           L".\n\nUm programa de segurança (antivírus) pode estar bloqueando a página do launcher. Permita o "
           L"Lunvar Launcher nesse programa ou reinstale o Lunvar Launcher e abra-o de novo.";
}

void show_page_failure_dialog(HWND owner, std::string_view description) {
    ::MessageBoxW(owner, page_failure_text(description).c_str(), widen(config::kWindow.title).c_str(),
                  MB_OK | MB_ICONERROR);
}

// The result is never empty, which show_message_dialog relies on for its default button. An object
// means custom labels, and each label is also its own answer: {"a": ["Abrir", "Fechar"], "b": 3}
// gives two buttons, the keys are ignored and the number is skipped. A string names a preset,
// whose labels are Portuguese while the answers stay the English words the page expects.
std::vector<DialogButton> dialog_buttons(const Json& buttons) {
    if (buttons.is_object()) {
        std::vector<DialogButton> custom;
        for (const auto& [key, labels] : buttons.items()) {
            if (labels.is_string()) custom.push_back({labels.get<std::string>(), labels.get<std::string>()});
            if (labels.is_array()) {
                for (const auto& label : labels) {
                    if (label.is_string()) custom.push_back({label.get<std::string>(), label.get<std::string>()});
                }
            }
        }
        if (!custom.empty()) return custom;
        return {{"OK", "Ok"}};
    }
    // Anything that is neither object nor string counts as "Ok", and an unknown preset name ends
    // at the same single button below.
    const std::string preset = buttons.is_string() ? buttons.get<std::string>() : std::string("Ok");
    if (preset == "YesNo") return {{"Sim", "Yes"}, {"Não", "No"}};
    if (preset == "YesNoCancel") return {{"Sim", "Yes"}, {"Não", "No"}, {"Cancelar", "Cancel"}};
    if (preset == "OkCancel") return {{"OK", "Ok"}, {"Cancelar", "Cancel"}};
    return {{"OK", "Ok"}};
}

std::string show_message_dialog(HWND owner, const DialogRequest& request) {
    const auto buttons = dialog_buttons(request.buttons);
    const std::wstring title = widen(request.title);
    const std::wstring content = widen(request.message);
    std::vector<std::wstring> labels;
    // All labels are converted before any c_str() is taken: a later push_back could reallocate the
    // vector and leave the buttons pointing at moved strings.
    for (const auto& b : buttons) labels.push_back(widen(b.label));

    int pressed = IDCANCEL;
    if (const auto show = task_dialog()) {
        std::vector<TASKDIALOG_BUTTON> entries;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            // The id carries the button's position, which is turned back into an index after the
            // dialog closes.
            entries.push_back({kFirstButtonId + static_cast<int>(i), labels[i].c_str()});
        }
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = owner;
        // Escape and the close box dismiss it, as on Linux, and then the answer is "Cancel".
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title.c_str();
        // An unrecognised kind gets the information icon.
        config.pszMainIcon = request.kind == "error"     ? TD_ERROR_ICON
                             : request.kind == "warning" ? TD_WARNING_ICON
                                                         : TD_INFORMATION_ICON;
        config.pszContent = content.c_str();
        config.pButtons = entries.data();
        config.cButtons = static_cast<UINT>(entries.size());
        config.nDefaultButton = kFirstButtonId;
        // After a failed call `pressed` is not relied on; IDCANCEL leads to "Cancel" below.
        if (FAILED(show(&config, &pressed, nullptr, nullptr))) pressed = IDCANCEL;
    } else {
        // A message box has fixed buttons: the preset's meaning survives, custom labels do not.
        UINT type = MB_OK;
        // The preset is recognised by its button count and second answer: "No" means YesNo,
        // "Cancel" means OkCancel.
        if (buttons.size() == 2 && buttons[1].answer == "No") type = MB_YESNO;
        if (buttons.size() == 3) type = MB_YESNOCANCEL;
        if (buttons.size() == 2 && buttons[1].answer == "Cancel") type = MB_OKCANCEL;
        switch (::MessageBoxW(owner, content.c_str(), title.c_str(), type)) {
            case IDYES:
                return "Yes";
            case IDNO:
                return "No";
            case IDOK:
                return "Ok";
            default:
                return "Cancel";
        }
    }
    // In a YesNo dialog the second button has id 101, so index 1 and answer "No". A dismissal
    // gives 2 - 100 = -98, which fails the range check and becomes "Cancel".
    const int index = pressed - kFirstButtonId;
    if (index >= 0 && static_cast<std::size_t>(index) < buttons.size())
        return buttons[static_cast<std::size_t>(index)].answer;
    return "Cancel";
}

}  // namespace lunvar::shell
