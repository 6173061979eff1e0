// Moves and the copy path on Windows: MoveFileExW without the replace or copy flags, else CopyFileExW
// onto a temporary file of ours, given the source's attributes and times and renamed into place.
#include "os/platform.h"
#include "os/services.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

bool rename_noreplace(const path& from, const path& to) {
    // No MOVEFILE_REPLACE_EXISTING and no MOVEFILE_COPY_ALLOWED: a rename within one volume, or nothing;
    // written through, so that it is on the disk when the call returns.
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = ::GetLastError();
    if (is_taken(err)) os_fail("Moving the document to", to, err);
    // Another volume (ERROR_NOT_SAME_DEVICE), or any other refusal of the rename: the document is copied
    // instead, and the copy says what is wrong if it cannot be done either.
    return false;
}

// A folder's handle flushed: NTFS puts the folder's changed names on the disk. Where the folder cannot be
// opened for writing or the filesystem has no such flush (FAT, many network shares), the write-through
// moves are what there is.
void flush_folder(const path& folder) {
    handle h(::CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ACCESS_DENIED) return;
        os_fail("Flushing the folder", folder, err);
    }
    if (!::FlushFileBuffers(h.h)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_INVALID_FUNCTION || err == ERROR_NOT_SUPPORTED || err == ERROR_ACCESS_DENIED) return;
        os_fail("Flushing the folder", folder, err);
    }
}

std::string copy_noreplace(const path& from, const path& to) {
    const std::string doing = "Copying the document to";
    // The source's times are taken before the copy reads it, which may move its access time.
    WIN32_FILE_ATTRIBUTE_DATA src{};
    if (!::GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &src)) os_fail("Opening the document", from);
    // The copy is made under a temporary name beside `to` and takes the document's name only when it is
    // whole and on the disk, so a copy cut short, even by a crash, never stands under that name.
    path tmp;
    {
        auto [h, t] = temp_beside(to, temp_names::copy, doing);
        handle reserved(h);
        tmp = t;
    }
    const DWORD attrs = src.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY);
    try {
        BOOL cancel = FALSE;
        // Onto our own temporary file, which it may replace.
        if (!::CopyFileExW(from.c_str(), tmp.c_str(), nullptr, nullptr, &cancel, 0)) os_fail(doing, to);
        // The copy is given the source's times (CopyFileExW keeps only the modification time) and is
        // written to the disk; it stays writable until it has its name.
        if (!::SetFileAttributesW(tmp.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
            os_fail(doing, to);
        {
            handle h(open_existing(tmp, GENERIC_WRITE, 0));
            if (!h.ok()) os_fail(doing, to);
            if (!::SetFileTime(h.h, &src.ftCreationTime, &src.ftLastAccessTime, &src.ftLastWriteTime))
                os_fail(doing, to);
            if (!::FlushFileBuffers(h.h)) os_fail(doing, to);
            if (!h.close_now()) os_fail(doing, to);
        }
        // Without the replace flag the move fails when anything already has the name.
        if (!::MoveFileExW(tmp.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) os_fail(doing, to);
    } catch (...) {
        past_read_only(tmp, [&] { return delete_file(tmp); });
        throw;
    }
    if ((attrs & FILE_ATTRIBUTE_READONLY) && !::SetFileAttributesW(to.c_str(), attrs)) {
        const DWORD err = ::GetLastError();
        delete_file(to);
        os_fail(doing, to, err);
    }
    return {};
}

}  // namespace skrilon::side
