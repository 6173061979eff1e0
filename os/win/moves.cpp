// Moves and the copy path on Windows: MoveFileExW without the replace or copy flags, else CopyFileExW
// onto a temporary file of ours, given the source's attributes and times and renamed into place.
#include "os/platform.h"
#include "os/services.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

bool rename_noreplace(const path& from, const path& to) {
    // No MOVEFILE_REPLACE_EXISTING and no MOVEFILE_COPY_ALLOWED: a rename within one volume, or nothing.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD err = ::GetLastError();
    if (is_taken(err)) os_fail("Moving the document to", to, err);
    // Another volume (ERROR_NOT_SAME_DEVICE), or any other refusal of the rename: the document is copied
    // instead, and the copy says what is wrong if it cannot be done either.
    return false;
}

void copy_noreplace(const path& from, const path& to) {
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
}

}  // namespace skrilon::side
