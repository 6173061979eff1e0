// A second program for the lock test: it takes the register's lock on the sett.txt named by
// SKRILON_LOCK_SETT through the real Windows services (waiting up to 10 seconds), writes "locked" into
// the file named by SKRILON_LOCK_MARKER, and holds the lock until a file named by SKRILON_LOCK_RELEASE
// appears (30 seconds at most). Exit status 0 when it held the lock and let it go, 1 when the lock was
// refused (the marker then says "refused"), 2 for a missing variable.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/failure.h"
#include "os/platform.h"

namespace {

std::wstring env(const wchar_t* name) {
    std::wstring buf(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
    return n && n < buf.size() ? buf.substr(0, n) : std::wstring();
}

void put(const std::filesystem::path& file, const char* text) {
    std::ofstream(file, std::ios::binary) << text;
}

}  // namespace

int main() {
    const std::filesystem::path sett = env(L"SKRILON_LOCK_SETT"), marker = env(L"SKRILON_LOCK_MARKER"),
                                release = env(L"SKRILON_LOCK_RELEASE");
    if (sett.empty() || marker.empty() || release.empty()) return 2;
    try {
        const auto lock = skrilon::real_platform().lock_register(sett, std::chrono::seconds(10));
        put(marker, "locked");
        for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const skrilon::failure&) {
        put(marker, "refused");
        return 1;
    }
    return 0;
}
