// Writes each argument, as the C runtime of this program parsed its command line, on a line of
// its own in hexadecimal UTF-8 (so spaces, quotes and empty arguments are plain to see), then
// ends with the code given by a first argument "--exit=N". With "--hold=SECONDS" and a file, it
// instead holds that file open as a running program holds its own (readable, not writable, not
// deletable, not replaceable) for that long: what an installer meets while the launcher runs.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wcsncmp(argv[1], L"--hold=", 7) == 0) {
        HANDLE h = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 2;
        std::printf("held\n");
        std::fflush(stdout);
        ::Sleep(static_cast<DWORD>(std::wcstol(argv[1] + 7, nullptr, 10)) * 1000);
        ::CloseHandle(h);
        return 0;
    }
    ::_setmode(::_fileno(stdout), _O_BINARY);
    for (int i = 1; i < argc; ++i) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8.data(), n, nullptr, nullptr);
        std::printf("arg:");
        for (unsigned char c : utf8) std::printf("%02x", c);
        std::printf("\n");
    }
    if (argc > 1 && std::wcsncmp(argv[1], L"--exit=", 7) == 0) return std::wcstol(argv[1] + 7, nullptr, 10);
    return 0;
}
