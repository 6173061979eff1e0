// skrilon-reestr.com, on Windows only: what cmd.exe runs when a clerk types "skrilon-reestr ..." (PATHEXT
// puts .COM before .EXE). skrilon-reestr.exe is a windowed program, so that Explorer shows no console
// beside its window, and cmd.exe neither waits for such a program nor takes its exit status. This one is
// a console program: cmd waits for it; it starts skrilon-reestr.exe beside it with the same arguments
// and this console's handles (the .exe writes to them with WriteConsoleW), waits for it, and ends with
// its exit status. Ctrl+C ends the .exe as it would end a console program.
#include <windows.h>

#include <string>

namespace {

HANDLE child = nullptr;

BOOL WINAPI on_break(DWORD) {
    if (child) ::TerminateProcess(child, STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void say(const wchar_t* text) {
    DWORD n = 0;
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!::WriteConsoleW(err, text, static_cast<DWORD>(::lstrlenW(text)), &n, nullptr)) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
        ::WriteFile(err, utf8.data(), static_cast<DWORD>(utf8.size()), &n, nullptr);
    }
}

// This program's command line without its own name: the arguments, as given.
std::wstring arguments() {
    const wchar_t* line = ::GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    return line;
}

}  // namespace

int main() {
    std::wstring exe(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0 || n >= exe.size() || n < 4) {
        say(L"skrilon-reestr: cannot find its own folder.\r\n");
        return 2;
    }
    exe.resize(n - 4);
    exe += L".exe";
    std::wstring line = L"\"" + exe + L"\"" + arguments();

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    ::SetConsoleCtrlHandler(on_break, TRUE);
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        say((L"skrilon-reestr: starting " + exe + L" failed.\r\n").c_str());
        return 2;
    }
    child = pi.hProcess;
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 2;
    ::GetExitCodeProcess(pi.hProcess, &status);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}
