// Files and the register's temporary names on Windows: the helpers every service file of this side uses,
// and the services that look at, read, write and remove single files.
#include "os/win/files.h"

#include <cstdint>
#include <cstdio>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "os/services.h"

namespace skrilon::win {

std::string q(const path& p) {
    return in_quotes(from_path(p));
}

// `size` counts UTF-16 units, so `w` needs no terminating NUL. The first call only measures and
// the second fills a string of exactly that size: one unit holding "é" gives 2 bytes. Zero is
// answered up front because the API treats a zero length as an error. A failed conversion gives an
// empty string, not an exception.
std::string narrow(const wchar_t* w, std::size_t size) {
    if (size == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

void trim_end(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

// The system's text for an error code (a Win32 error or an HRESULT), in English where the system has it,
// without its closing full stop or line break.
std::string system_message(DWORD code) {
    // The system allocates the buffer, so `buf` is passed as a pointer to a pointer and must go
    // back through LocalFree. Inserts are ignored because some system texts hold placeholders such
    // as %1 and no arguments are passed for them.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    // Language 0 lets the system pick a language it does have, so a machine without the English
    // texts still gives a readable reason.
    if (n == 0) n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = narrow(buf, n);
    if (buf) ::LocalFree(buf);
    // System texts usually end in a full stop and a line break, and os_fail adds its own full
    // stop: "Access is denied.\r\n" becomes "Access is denied".
    trim_end(text);
    char num[32];
    // Codes above 0xFFFF are shown in hexadecimal, the usual way to write an HRESULT: 0x80070005
    // gives "error 0x80070005", while 1234 gives "error 1234". The number is used only when the
    // system has no text.
    std::snprintf(num, sizeof num, code > 0xFFFF ? "error 0x%08lX" : "error %lu", static_cast<unsigned long>(code));
    return text.empty() ? std::string(num) : text;
}

// Always throws, and callers such as temp_beside and kind_of rely on that by ending on this call
// without a return.
void os_fail(const std::string& doing, const path& p, DWORD err) {
    throw failure(doing + " " + q(p) + " failed: " + system_message(err) + ".");
}
// Reads the thread's last error, so call it before any other API call can replace that value.
// Where cleanup comes in between, callers save the code first and use the overload that takes it.
void os_fail(const std::string& doing, const path& p) {
    os_fail(doing, p, ::GetLastError());
}

// A missing file and a missing folder on the way to it count alike.
bool is_missing(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}
bool is_taken(DWORD err) {
    return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}

HANDLE open_existing(const path& p, DWORD access, DWORD share) {
    return ::CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads from the handle's current position. A successful read of 0 bytes marks the end of the
// file, so an empty file gives an empty string. The handle stays the caller's to close.
std::string read_all(HANDLE h, const std::string& doing, const path& p) {
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) os_fail(doing, p);
        if (got == 0) return out;
        out.append(buf, got);
    }
}

void write_all(HANDLE h, const char* data, std::size_t size, const std::string& doing, const path& p) {
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB is written as 1, 1 and 0.5. The loop moves on by what was really written, which also
        // covers a short write.
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!::WriteFile(h, data, chunk, &put, nullptr)) os_fail(doing, p);
        data += put;
        size -= put;
    }
}

bool is_folder(const path& p) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    // The first test is needed because INVALID_FILE_ATTRIBUTES has every bit set, so a missing
    // path would otherwise look like a folder.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A new file named `name` in the folder of `p`, opened for writing. The name is one of the register's
// fixed temporary names: one lying there already was left by a change cut short, and gives way.
std::pair<HANDLE, path> temp_beside(const path& p, std::string_view name, const std::string& doing,
                                    const refusal& or_none, leftover taken) {
    const path t = p.parent_path() / to_path(name);
    DWORD err = ERROR_FILE_EXISTS;
    // Two rounds are enough: the first may find a leftover and clear it away, the second creates
    // the file. CREATE_NEW never opens a file that is already there.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE h = ::CreateFileW(t.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return {h, t};
        // Saved before is_folder, whose own API call can change the last error.
        err = ::GetLastError();
        const bool folder = is_folder(t);
        if (taken == leftover::told && (is_taken(err) || folder))
            throw temp_name_taken(doing + " " + q(p) + " failed: " + q(t) + " was left by a change cut short.");
        if (folder) {
            // DeleteFileW cannot remove a folder, so it is renamed, which also keeps whatever it
            // holds.
            side::set_aside(t);
            continue;
        }
        if (!is_taken(err) || !::DeleteFileW(t.c_str())) break;
    }
    // `or_none` lets the caller accept certain errors as "no file" instead of an exception;
    // write_temp passes that on as an empty path.
    if (or_none && or_none(err)) return {INVALID_HANDLE_VALUE, path()};
    os_fail(doing, p, err);
}

// The bytes in a temporary file beside `p`, on the disk and closed; the caller puts it in place.
path write_temp(const path& p, std::string_view name, const std::string& bytes, const std::string& doing,
                const refusal& or_none, leftover taken) {
    auto [h, tmp] = temp_beside(p, name, doing, or_none, taken);
    if (h == INVALID_HANDLE_VALUE) return {};
    handle g(h);
    try {
        write_all(h, bytes.data(), bytes.size(), doing, p);
        // Flushed before the caller renames it, so that the final name does not come to stand for
        // bytes that are not on the disk yet.
        if (!::FlushFileBuffers(h)) os_fail(doing, p);
        if (!g.close_now()) os_fail(doing, p);
    } catch (...) {
        // The file was opened without sharing, so it cannot be deleted by name until this handle
        // is closed.
        if (g.ok()) g.close_now();
        ::DeleteFileW(tmp.c_str());
        throw;
    }
    return tmp;
}

bool delete_file(const path& p) {
    return ::DeleteFileW(p.c_str()) != 0;
}

// The volume and file index of an open file: the same file whatever name it is reached by.
bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(h, &info) != 0;
}

// A file index is unique only within its volume, so the serial number is compared too. Compare
// while both files are open, since the index of a deleted file can be used again.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace skrilon::win

namespace skrilon::side {

using namespace win;

path set_aside(const path& p) {
    // The move has no replace flag, so a taken name makes it fail and the next number is tried:
    // with "a set aside 1" present, "a" becomes "a set aside 2". Any other error ends the search
    // at once.
    for (int k = 1; k <= 1000; ++k) {
        const path to(p.native() + L" set aside " + std::to_wstring(k));
        if (::MoveFileExW(p.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return to;
        const DWORD err = ::GetLastError();
        if (!is_taken(err)) os_fail("Setting aside", p, err);
    }
    os_fail("Setting aside", p, ERROR_ALREADY_EXISTS);
}

namespace {

// Whether a junction or symbolic link leads to an existing folder: opening it follows it.
bool leads_to_folder(const path& p) {
    handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return h.ok() && ::GetFileInformationByHandle(h.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

file_kind kind_of(const path& p) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return file_kind::none;
        os_fail("Looking at", p, err);
    }
    // Tested before the directory attribute, because a junction carries that attribute even when
    // its target is gone.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or a symbolic link that leads to a folder is that folder; any other symbolic link
        // is not followed. Other reparse points (cloud placeholders, deduplicated files) are ordinary
        // files and folders to the user.
        WIN32_FIND_DATAW data{};
        HANDLE f = ::FindFirstFileW(p.c_str(), &data);
        if (f != INVALID_HANDLE_VALUE) {
            ::FindClose(f);
            if (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)
                return leads_to_folder(p) ? file_kind::directory : file_kind::symlink;
        }
    }
    if (attrs & FILE_ATTRIBUTE_DEVICE) return file_kind::other;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
    return file_kind::regular;
}

void check_readable(const path& p) {
    handle h(open_existing(p, GENERIC_READ, share_all));
    if (!h.ok()) os_fail("Opening the document", p);
}

void remove_file(const path& p) {
    if (!past_read_only(p, [&] { return delete_file(p); })) os_fail("Removing", p);
}

// An empty path means nothing is left at `p`, whether it was removed or was never there. Otherwise
// the result is the new name of a folder that stood in its place.
path remove_leftover(const path& p) {
    if (past_read_only(p, [&] { return delete_file(p); })) return {};
    const DWORD err = ::GetLastError();
    if (is_missing(err)) return {};
    if (is_folder(p)) return set_aside(p);
    os_fail("Removing", p, err);
}

// nullopt means there is no such file; an empty file gives an empty string.
std::optional<std::string> read_file(const path& p) {
    handle h(open_existing(p, GENERIC_READ, share_all));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return std::nullopt;
        os_fail("Reading", p, err);
    }
    return read_all(h.h, "Reading", p);
}

// `p` itself is not opened for writing: the bytes are completed in a file beside it and then moved
// over it, so a failure before the move leaves the old contents in place.
void write_file_atomic(const path& p, const std::string& bytes) {
    const path tmp = write_temp(p, temp_names::shortcut, bytes, "Writing");
    if (!::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        os_fail("Writing", p, err);
    }
}

std::optional<file_facts> facts(const path& p) {
    // Folders too: backup semantics opens them; no access is asked for beyond the attributes.
    handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return std::nullopt;
        os_fail("Looking at", p, err);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) os_fail("Looking at", p);
    auto steps = [](const FILETIME& t) {
        // Joins the two halves of the time, a count of 100-nanosecond steps. The index and size
        // below are joined the same way: a size with high 1 and low 1073741824 is 5368709120
        // bytes.
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    return file_facts{.device = info.dwVolumeSerialNumber,
                      .inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      .write_time = steps(info.ftLastWriteTime),
                      .access_time = steps(info.ftLastAccessTime),
                      .read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0};
}

file_look look(const path& p) {
    const file_kind kind = kind_of(p);
    // facts follows links, so for a symbolic link it would describe the target instead.
    if (kind == file_kind::none || kind == file_kind::symlink) return {kind, {}};
    const std::optional<file_facts> f = facts(p);
    return f ? file_look{kind, *f} : file_look{};
}

// Returns false only when the name is taken. Testing for the name and creating the file are one
// step, so two callers cannot both succeed. After a failed write the partial file is removed.
bool create_exclusive(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    handle h(::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return false;
        os_fail(doing, p, err);
    }
    try {
        write_all(h.h, bytes.data(), bytes.size(), doing, p);
        if (!::FlushFileBuffers(h.h)) os_fail(doing, p);
        if (!h.close_now()) os_fail(doing, p);
    } catch (...) {
        if (h.ok()) h.close_now();
        ::DeleteFileW(p.c_str());
        throw;
    }
    return true;
}

void write_new_file(const path& p, const std::string& bytes) {
    if (!create_exclusive(p, bytes)) os_fail("Writing", p, ERROR_FILE_EXISTS);
}

// False means the name is in use, possibly by a file. The parent must exist, as only the last
// folder is made.
bool make_folder(const path& p) {
    // The new folder takes the permissions that the folder it is made in hands on.
    if (::CreateDirectoryW(p.c_str(), nullptr)) return true;
    const DWORD err = ::GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    os_fail("Making the folder", p, err);
}

void remove_folder(const path& p) {
    // RemoveDirectoryW takes only an empty folder, so one with contents is left alone and
    // reported.
    if (!::RemoveDirectoryW(p.c_str())) os_fail("Removing the folder", p);
}

// Writes into the existing file, which therefore keeps its file index, unlike write_file_atomic,
// which puts another file under the name. A missing file is an error.
void rewrite_file(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, share_all));
    if (!h.ok()) os_fail(doing, p);
    write_all(h.h, bytes.data(), bytes.size(), doing, p);
    // Cuts the file at the current position, just after the new bytes: 4 bytes written over 10
    // would otherwise leave the last 6 old ones.
    if (!::SetEndOfFile(h.h)) os_fail(doing, p);
    if (!h.close_now()) os_fail(doing, p);
}

}  // namespace skrilon::side
