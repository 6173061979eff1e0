/*
 * Carries command-line text between the platform and the program as UTF-8, with one set of
 * functions for Windows and another for elsewhere. On Windows the arguments are converted from the
 * wide command line, and both writers share one routine that picks a handle, then sends UTF-16 to
 * a console or the bytes as they are to a file or pipe. use_parent_console has to run before the
 * first write, since a stream with neither a usable handle nor an attached console drops its text.
 */
#include "reestr/core/console.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
// after windows.h, as the SDK headers expect
#include <shellapi.h>
#else
#include <cstdio>
#endif

namespace skrilon::reestr {

#ifdef _WIN32

namespace {

std::string utf8_of(const wchar_t* w) {
    // The length -1 makes the count include the closing null: "abc" gives n = 4 and a string of 3,
    // and the second call's null lands on the string's own terminator. A failed conversion (0) and
    // an empty text (1) both return empty.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide_of(std::string_view s) {
    if (s.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

bool attached = false;

bool usable(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The handle one stream goes to: the one given (a redirection, or a console program's own), else the
// console attached to, opened as CONOUT$.
HANDLE stream(DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    if (usable(h)) return h;
    if (!attached) return nullptr;
    // Once opened, the handle is stored by SetStdHandle, so later calls find it through
    // GetStdHandle above.
    h = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    ::SetStdHandle(which, h);
    return h;
}

void write_to(DWORD which, std::string_view utf8) {
    HANDLE h = stream(which);
    if (!h) return;
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console, which tells it from a file or pipe.
    if (::GetConsoleMode(h, &mode)) {
        const std::wstring w = wide_of(utf8);
        std::size_t at = 0;
        while (at < w.size()) {
            DWORD n = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(w.size() - at, 8192));
            // A call may take less than the piece, so the position moves by n; no progress ends
            // the loop.
            if (!::WriteConsoleW(h, w.data() + at, piece, &n, nullptr) || n == 0) return;
            at += n;
        }
        return;
    }
    std::size_t at = 0;
    while (at < utf8.size()) {
        DWORD n = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - at, 1 << 20));
        if (!::WriteFile(h, utf8.data() + at, piece, &n, nullptr) || n == 0) return;
        at += n;
    }
}

}  // namespace

std::vector<std::string> arguments_utf8(int, char**) {
    std::vector<std::string> out;
    int n = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!wide) return out;
    for (int i = 1; i < n; ++i)
        out.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return out;
}

void use_parent_console() {
    // With both outputs redirected there is nothing to attach for; else cmd's console, when there is one.
    if (usable(::GetStdHandle(STD_OUTPUT_HANDLE)) && usable(::GetStdHandle(STD_ERROR_HANDLE))) return;
    attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
}

void write_out(std::string_view utf8) {
    write_to(STD_OUTPUT_HANDLE, utf8);
}

void write_err(std::string_view utf8) {
    write_to(STD_ERROR_HANDLE, utf8);
}

#else

std::vector<std::string> arguments_utf8(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and the range is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void use_parent_console() {}

void write_out(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

void write_err(std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stderr);
    std::fflush(stderr);
}

#endif

}  // namespace skrilon::reestr
