// Holds a file open without sharing, as a virus scanner or the search indexer does for a moment:
// "hold_file FILE MARK [MS]" opens FILE (no share mode at all), then creates MARK to say it holds
// it, and keeps it open for MS milliseconds, or until it is killed when MS is not given. Ends
// with 1 when FILE cannot be opened.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: hold_file FILE MARK [MS]\n");
        return 2;
    }
    HANDLE held = ::CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file (os error %lu)\n", ::GetLastError());
        return 1;
    }
    HANDLE mark = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
    if (argc == 4) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
        ::CloseHandle(held);
        return 0;
    }
    for (;;) ::Sleep(1000);
}
