// Reads the message box another program shows before it has any runtime to watch it, as a
// player sees it: "dialog_reader TITLE SECONDS" waits for a dialog window titled TITLE on the
// desktop, prints its title and the texts of its controls as one JSON line (UTF-8), then presses
// its OK button. Ends with 1 when no such dialog appears within SECONDS.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
    std::wstring title;
    HWND found = nullptr;
};

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// A JSON string: quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::wstring text_of(HWND window) {
    wchar_t text[4096] = {};
    ::GetWindowTextW(window, text, 4096);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialog_reader TITLE SECONDS\n");
        return 2;
    }
    Search search{argv[1]};
    const DWORD until = ::GetTickCount() + 1000 * static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    while (search.found == nullptr && static_cast<LONG>(until - ::GetTickCount()) > 0) {
        ::EnumWindows(
            [](HWND window, LPARAM out) -> BOOL {
                auto* s = reinterpret_cast<Search*>(out);
                wchar_t cls[64] = {};
                ::GetClassNameW(window, cls, 64);
                if (std::wstring_view(cls) != L"#32770" || !::IsWindowVisible(window) || text_of(window) != s->title) {
                    return TRUE;
                }
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) ::Sleep(100);
    }
    if (search.found == nullptr) {
        std::fprintf(stderr, "dialog_reader: no dialog appeared\n");
        return 1;
    }
    std::vector<std::string> texts;
    ::EnumChildWindows(
        search.found,
        [](HWND child, LPARAM out) -> BOOL {
            if (const std::wstring text = text_of(child); !text.empty()) {
                reinterpret_cast<std::vector<std::string>*>(out)->push_back(utf8(text));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    std::string line = "{\"dialog\":" + quoted(utf8(search.title)) + ",\"texts\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) line += (i ? "," : "") + quoted(texts[i]);
    std::printf("%s]}\n", line.c_str());
    std::fflush(stdout);
    ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}
