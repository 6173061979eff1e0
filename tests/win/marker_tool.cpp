// A console program that the shell-open test starts through a shortcut: it writes "started" into the
// file named by SKRILON_MARKER, waits SKRILON_MARKER_WAIT_MS milliseconds (default 3000), then writes
// "finished" into the same file name with ".done" added. The test reads the first to see that the shell
// started it and the absence of the second to see that the request did not wait for it.
#include <windows.h>

#include <string>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buf[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    return n && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

bool put(const std::wstring& file, const char* text) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put_bytes = 0;
    const BOOL ok = ::WriteFile(h, text, static_cast<DWORD>(std::char_traits<char>::length(text)), &put_bytes, nullptr);
    ::CloseHandle(h);
    return ok != 0;
}

}  // namespace

int main() {
    const std::wstring marker = env(L"SKRILON_MARKER");
    if (marker.empty()) return 2;
    if (!put(marker, "started")) return 1;
    const std::wstring wait = env(L"SKRILON_MARKER_WAIT_MS");
    ::Sleep(wait.empty() ? 3000u : static_cast<DWORD>(std::stoul(wait)));
    return put(marker + L".done", "finished") ? 0 : 1;
}
