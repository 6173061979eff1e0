// What a register on a file server needs to know of it on Windows: a desk's LockFileEx reaches the
// server (but not under Wine), and the server has its own clock.
#include "os/path_text.h"
#include "os/services.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

// A Windows desk's LockFileEx reaches the file server, which enforces it for every desk. Under Wine (its
// ntdll has wine_get_version) LockFileEx is kept by the wineserver of one Wine prefix alone: a program of
// another prefix, another machine's Wine or a Linux program takes the same byte of the same file at the
// same time, on a local disk as on a share (measured with Wine 8). There every register also takes the
// lock that the server keeps.
bool locks_stay_local(const path&) {
    static const bool under_wine = [] {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return under_wine;
}

std::int64_t filesystem_time(const path& folder) {
    const std::string doing = "Asking for the time of the filesystem of";
    const path probe = folder / to_path(temp_names::clock);
    // Another desk asking at the same moment may remove the file before it is looked at: it is asked
    // again then.
    for (int attempt = 0;; ++attempt) {
        {
            const auto make = [&] {
                return ::CreateFileW(probe.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            };
            handle h(make());
            if (!h.ok()) {
                // A folder under the probe's name is set aside (set_aside), with what it holds.
                const DWORD err = ::GetLastError();
                if (!is_folder(probe)) os_fail(doing, folder, err);
                set_aside(probe);
                h.h = make();
                if (!h.ok()) os_fail(doing, folder);
            }
            write_all(h.h, "t", 1, doing, folder);
            if (!h.close_now()) os_fail(doing, folder);
        }
        // Written and closed, the file has the time at which the filesystem (the server) wrote it.
        const std::optional<file_facts> f = facts(probe);
        ::DeleteFileW(probe.c_str());
        if (f) return f->write_time;
        if (attempt == 4) os_fail(doing, folder, ERROR_FILE_NOT_FOUND);
    }
}

}  // namespace skrilon::side
