// A console helper of the Windows program's tests (tests/wingui), run under Wine beside skrilon.exe:
//
//   wingui_probe windows          every visible top-level window: handle, process, class, title
//   wingui_probe window TITLE     the visible top-level window with that title: its style, extended
//                                 style and client area on the screen; exit status 3 when there is none
//   wingui_probe close TITLE      asks the window with that title to close, as its close control does
//   wingui_probe resources EXE    the program file's product name, product version, number of icons and
//                                 its manifest (after a line "manifest:")
//   wingui_probe lnk FILE         the target of a Shell Link as our own reader sees it (code page 1251)
//   wingui_probe record DOCUMENT  the program registered for a file type: writes DOCUMENT (UTF-8) into
//                                 the file named by SKRILON_RECORD
//   wingui_probe startup EXE TITLE  starts EXE in this folder and prints the milliseconds until its
//                                 window titled TITLE is visible; then closes it as its close control
//                                 does (bench/wine_startup.py); exit status 3 when no window came
//   wingui_probe rename FOLDER    whether a file written and closed in FOLDER half a second before can be
//                                 renamed there (MoveFileExW, asked again for 3 s): "renamed", or
//                                 "refused N" with the last error; the file is removed either way
//
// Arguments come from the wide command line, output is UTF-8, one line per item.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "os/codepage.h"
#include "shell_link/shell_link.h"

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The title as the window manager keeps it: unlike GetWindowTextW, this sends no message, so a window
// whose thread is busy starting up cannot hold the probe.
std::wstring text_of(HWND h) {
    wchar_t buf[1024];
    const int n = ::InternalGetWindowText(h, buf, 1024);
    return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::wstring class_of(HWND h) {
    wchar_t buf[256];
    const int n = ::GetClassNameW(h, buf, 256);
    return std::wstring(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

std::vector<HWND> visible_top_levels() {
    std::vector<HWND> found;
    ::EnumWindows(
        [](HWND h, LPARAM out) -> BOOL {
            if (::IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(out)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

int list_windows() {
    for (HWND h : visible_top_levels()) {
        DWORD pid = 0;
        ::GetWindowThreadProcessId(h, &pid);
        std::printf("%p pid=%lu class=%s title=%s\n", static_cast<void*>(h), static_cast<unsigned long>(pid),
                    utf8(class_of(h)).c_str(), utf8(text_of(h)).c_str());
    }
    return 0;
}

int describe_window(const std::wstring& title) {
    for (HWND h : visible_top_levels()) {
        if (text_of(h) != title) continue;
        RECT client{};
        ::GetClientRect(h, &client);
        POINT origin{0, 0};
        ::ClientToScreen(h, &origin);
        RECT frame{};
        ::GetWindowRect(h, &frame);
        std::printf("style=0x%08lx exstyle=0x%08lx client=%ld,%ld,%ld,%ld frame=%ld,%ld,%ld,%ld class=%s\n",
                    static_cast<unsigned long>(::GetWindowLongW(h, GWL_STYLE)),
                    static_cast<unsigned long>(::GetWindowLongW(h, GWL_EXSTYLE)), origin.x, origin.y,
                    client.right - client.left, client.bottom - client.top, frame.left, frame.top,
                    frame.right - frame.left, frame.bottom - frame.top, utf8(class_of(h)).c_str());
        return 0;
    }
    return 3;
}

int close_window(const std::wstring& title) {
    for (HWND h : visible_top_levels()) {
        if (text_of(h) != title) continue;
        return ::PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    }
    return 3;
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    struct translation {
        WORD language, code_page;
    }* pairs = nullptr;
    UINT size = 0;
    if (!::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs), &size) ||
        size < sizeof(translation))
        return {};
    wchar_t key[128];
    ::swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", pairs[0].language, pairs[0].code_page, name);
    wchar_t* value = nullptr;
    if (!::VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &size) || size == 0) return {};
    return std::wstring(value);
}

int describe_resources(const std::wstring& exe) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    std::vector<char> info(size ? size : 1);
    if (size && ::GetFileVersionInfoW(exe.c_str(), 0, size, info.data())) {
        std::printf("product=%s\n", utf8(version_string(info, L"ProductName")).c_str());
        std::printf("version=%s\n", utf8(version_string(info, L"ProductVersion")).c_str());
    }
    std::printf("icons=%u\n", ::ExtractIconExW(exe.c_str(), -1, nullptr, nullptr, 0));
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return 1;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const DWORD bytes = ::SizeofResource(module, found);
        if (const HGLOBAL data = ::LoadResource(module, found))
            std::printf("manifest:\n%.*s\n", static_cast<int>(bytes), static_cast<const char*>(::LockResource(data)));
    }
    ::FreeLibrary(module);
    return 0;
}

int read_link(const std::wstring& file) {
    std::ifstream in(file.c_str(), std::ios::binary);
    if (!in) return 2;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto target = skrilon::shell_link::read_target(bytes, skrilon::cp1251(), "");
    if (!target) return 4;
    std::printf("%s\n", target->c_str());
    return 0;
}

int record(const std::wstring& document) {
    wchar_t name[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"SKRILON_RECORD", name, 32768);
    if (n == 0 || n >= 32768) return 2;
    std::ofstream out(name, std::ios::binary);
    out << utf8(document) << '\n';
    return out.good() ? 0 : 1;
}

// The time from asking Windows for the process to its window being visible, polled every millisecond.
int time_startup(const std::wstring& exe, const std::wstring& title) {
    LARGE_INTEGER frequency{}, started{}, now{};
    ::QueryPerformanceFrequency(&frequency);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + exe + L"\"";
    ::QueryPerformanceCounter(&started);
    if (!::CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 2;
    HWND shown = nullptr;
    for (int i = 0; i < 60000 && !shown; ++i) {
        for (HWND h : visible_top_levels()) {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(h, &pid);
            if (pid == pi.dwProcessId && text_of(h) == title) shown = h;
        }
        if (!shown) {
            if (::WaitForSingleObject(pi.hProcess, 1) == WAIT_OBJECT_0) break;
        }
    }
    ::QueryPerformanceCounter(&now);
    if (shown) {
        std::printf("%.1f\n", 1000.0 * static_cast<double>(now.QuadPart - started.QuadPart) /
                                  static_cast<double>(frequency.QuadPart));
        ::PostMessageW(shown, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    if (::WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return shown ? 0 : 3;
}

// What every move of the register needs of a folder: a closed file renamed within it.
int try_rename(const std::wstring& folder) {
    const std::wstring a = folder + L"\\wingui-probe-a.tmp", b = folder + L"\\wingui-probe-b.tmp";
    HANDLE h = ::CreateFileW(a.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD put = 0;
    const BOOL written = ::WriteFile(h, "probe", 5, &put, nullptr);
    ::CloseHandle(h);
    if (!written) return 2;
    ::Sleep(500);
    const ULONGLONG until = ::GetTickCount64() + 3000;
    BOOL moved = FALSE;
    DWORD err = 0;
    while (!(moved = ::MoveFileExW(a.c_str(), b.c_str(), 0))) {
        err = ::GetLastError();
        if (::GetTickCount64() >= until) break;
        ::Sleep(20);
    }
    if (moved)
        std::printf("renamed\n");
    else
        std::printf("refused %lu\n", static_cast<unsigned long>(err));
    ::DeleteFileW(moved ? b.c_str() : a.c_str());
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 2;
    const std::wstring what = argv[1];
    if (what == L"windows" && argc == 2) return list_windows();
    if (what == L"window" && argc == 3) return describe_window(argv[2]);
    if (what == L"close" && argc == 3) return close_window(argv[2]);
    if (what == L"resources" && argc == 3) return describe_resources(argv[2]);
    if (what == L"lnk" && argc == 3) return read_link(argv[2]);
    if (what == L"record" && argc == 3) return record(argv[2]);
    if (what == L"startup" && argc == 4) return time_startup(argv[2], argv[3]);
    if (what == L"rename" && argc == 3) return try_rename(argv[2]);
    return 2;
}
