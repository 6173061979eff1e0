#pragma once
// Files and the register's temporary names on Windows: what every service file of this side builds on
// (the system's error texts, handles, whole reads and writes, temporary files beside a target, the one
// test of "the same file", the read-only attribute stepped past). files.cpp also defines the services
// that look at, read, write and remove single files (os/services.h). Every path reaches Windows as
// UTF-16 (std::filesystem::path is wide here); texts for sentences go back to UTF-8.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/platform.h"

namespace skrilon::win {

using path = std::filesystem::path;

// A path in quotes, as sentences show it.
std::string q(const path& p);

// UTF-16 text as UTF-8.
std::string narrow(const wchar_t* w, std::size_t size);

// A system text without its closing full stop, spaces or line break.
void trim_end(std::string& text);

// The system's text for an error code (a Win32 error or an HRESULT), in English where the system has it,
// without its closing full stop or line break.
std::string system_message(DWORD code);

// Ends the step: `doing` `p` failed, with the system's text for `err` (or for the last error).
[[noreturn]] void os_fail(const std::string& doing, const path& p, DWORD err);
[[noreturn]] void os_fail(const std::string& doing, const path& p);

bool is_missing(DWORD err);
bool is_taken(DWORD err);

// A handle closed on every way out.
struct handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit handle(HANDLE x) : h(x) {}
    ~handle() {
        if (ok()) ::CloseHandle(h);
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    // Closes now and reports whether the close itself succeeded.
    bool close_now() {
        const BOOL r = ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return r != 0;
    }
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const path& p, DWORD access, DWORD share);

// The whole rest of an open file; every byte of `data`. Both throw as `doing` `p`.
std::string read_all(HANDLE h, const std::string& doing, const path& p);
void write_all(HANDLE h, const char* data, std::size_t size, const std::string& doing, const path& p);

// Whether a folder (or a link to one) lies at `p`.
bool is_folder(const path& p);

// A new file named `name` in the folder of `p`, opened for writing. The name is one of the register's
// fixed temporary names: one lying there already was left by a change cut short, and gives way (a folder
// under the name is set aside, side::set_aside), or, where
// the change asked to be told (`taken` told: its lock is not settled), stays as it is, and
// temp_name_taken is thrown. Where it cannot be made, `or_none`, when given and asked with the OS's
// reason, may turn the failure into {INVALID_HANDLE_VALUE, empty path}.
using refusal = std::function<bool(DWORD err)>;
std::pair<HANDLE, path> temp_beside(const path& p, std::string_view name, const std::string& doing,
                                    const refusal& or_none = {}, leftover taken = leftover::replaced);

// The bytes in a temporary file beside `p`, on the disk and closed; the caller puts it in place. An empty
// path where `or_none` turned the failure to make it into none (temp_beside).
path write_temp(const path& p, std::string_view name, const std::string& bytes, const std::string& doing,
                const refusal& or_none = {}, leftover taken = leftover::replaced);

// The volume and file index of an open file: the same file whatever name it is reached by.
bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION& info);
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

bool delete_file(const path& p);

// Runs `act` (true on success, else the last error set) and, when the read-only attribute is what
// stopped it, clears the attribute for a moment and runs it again, putting the attribute back if it still
// fails. A read-only document is read-only to writers, not to the folder that holds it: moving it to
// another volume removes the source, and a copy that must be undone is removed too.
template <class F>
bool past_read_only(const path& p, F act) {
    if (act()) return true;
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (err != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY) ||
        !::SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        ::SetLastError(err);
        return false;
    }
    if (act()) return true;
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(p.c_str(), attrs);
    ::SetLastError(again);
    return false;
}

}  // namespace skrilon::win
