// The settings file and the register's lock on Windows. sett.txt is replaced with ReplaceFileW through a
// staged file beside it where the new file keeps all the old one had, else rewritten in place; the
// register's lock is LockFileEx on a byte far beyond its end, and replacing sett.txt under the lock hands
// the lock on to the new file.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/path_text.h"
#include "os/services.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

namespace {

// Whether a new file put in place of sett.txt keeps all that it has (ReplaceFileW gives it the old one's
// attributes, security and creation time): its only name, since a file with more hard links would lose
// the others, and a folder in which this user may make a file.
bool replaceable(const path& p) {
    handle file(open_existing(p, FILE_READ_ATTRIBUTES, share_all));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.ok() || !::GetFileInformationByHandle(file.h, &info) || info.nNumberOfLinks != 1) return false;
    const path dir = p.has_parent_path() ? p.parent_path() : path(L".");
    handle folder(::CreateFileW(dir.c_str(), FILE_ADD_FILE, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder.ok();
}

// LockFileEx on one byte far beyond any real end of sett.txt: a lock on bytes that no file of three
// lines has stops no reader or editor of the text. The handle reads (LockFileEx asks for data access)
// and shares reading, writing and deleting, so the replace of sett.txt goes through while it is open.
struct win_register_lock : register_lock {
    handle h;
    explicit win_register_lock(HANDLE x) : h(x) {}
    // Closing the handle lets the lock go too; unlocking first frees it at once.
    ~win_register_lock() override { unlock(h.h); }
    static OVERLAPPED where() {
        OVERLAPPED at{};
        at.Offset = 0;
        at.OffsetHigh = 0x40000000;  // byte 2^62
        return at;
    }
    static bool try_lock(HANDLE x) {
        OVERLAPPED at = where();
        return ::LockFileEx(x, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    }
    static void unlock(HANDLE x) {
        OVERLAPPED at = where();
        if (x != INVALID_HANDLE_VALUE && x) ::UnlockFileEx(x, 0, 1, 0, &at);
    }
};

// After sett.txt was replaced under the register's lock `held`, the new file is locked at once and the
// old file's lock let go. ReplaceFileW opens the staged file sharing nothing, so it cannot be locked
// before, as on POSIX; the moment between is the replace's last step, after which a change does nothing
// more to the register. A lock that is not this side's is left as it is.
void take_lock_along(const path& p, register_lock* held) {
    auto* mine = dynamic_cast<win_register_lock*>(held);
    if (!mine) return;
    handle now(open_existing(p, GENERIC_READ, share_all));
    BY_HANDLE_FILE_INFORMATION locked{}, at_path{};
    if (!now.ok() || !file_id(mine->h.h, locked) || !file_id(now.h, at_path) || same_file(locked, at_path) ||
        !win_register_lock::try_lock(now.h))
        return;
    win_register_lock::unlock(mine->h.h);
    std::swap(mine->h.h, now.h);
    mine->facts =
        file_facts{.device = at_path.dwVolumeSerialNumber,
                   .inode = (static_cast<std::uint64_t>(at_path.nFileIndexHigh) << 32) | at_path.nFileIndexLow};
}

// A wait in the system's queue for the lock: LockFileEx without LOCKFILE_FAIL_IMMEDIATELY, which returns
// as soon as the lock is let go, in a thread of its own so that the wait has a deadline. (On a handle
// opened for overlapped I/O the wait could be ended by CancelIoEx instead, but Wine's LockFileEx leaves
// such a wait pending for ever and then reports it done without the lock.) At the deadline the waiting
// thread is told to stop (CancelSynchronousIo); one that cannot be stopped is left to its wait, and
// lets go of a lock it is granted later at once. What the caller and the thread share lives as long as
// the longer of the two.
struct lock_request {
    enum state_t { waiting, granted, failed, given_up };
    HANDLE file;  // the caller's handle of sett.txt: the thread's until it is done or has given up
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> state{waiting};
    DWORD error = 0;
    explicit lock_request(HANDLE f) : file(f) {}
    ~lock_request() {
        if (done) ::CloseHandle(done);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    lock_request(const lock_request&) = delete;
    lock_request& operator=(const lock_request&) = delete;
};

DWORD WINAPI wait_in_queue(void* arg) {
    const std::unique_ptr<std::shared_ptr<lock_request>> own(static_cast<std::shared_ptr<lock_request>*>(arg));
    lock_request& r = **own;
    OVERLAPPED at = win_register_lock::where();
    const bool got = ::LockFileEx(r.file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
    if (!got) r.error = ::GetLastError();
    int expected = lock_request::waiting;
    if (!r.state.compare_exchange_strong(expected, got ? lock_request::granted : lock_request::failed) && got)
        win_register_lock::unlock(r.file);  // the caller has given up: a lock granted now goes at once
    ::SetEvent(r.done);
    return 0;
}

// The register's lock on `h` (which it takes over), waited for until the deadline; nullptr when the
// deadline passed first.
std::unique_ptr<win_register_lock> queue_for_lock(HANDLE h, const lock_wait& waiting, const std::string& doing,
                                                  const path& p) {
    if (win_register_lock::try_lock(h)) return std::make_unique<win_register_lock>(h);
    DWORD err = ::GetLastError();
    if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
        ::CloseHandle(h);
        os_fail(doing, p, err);
    }
    const auto request = std::make_shared<lock_request>(h);
    if (!request->done) os_fail(doing, p);
    auto* arg = new std::shared_ptr<lock_request>(request);
    HANDLE thread = ::CreateThread(nullptr, 0, wait_in_queue, arg, 0, nullptr);
    if (!thread) {
        err = ::GetLastError();
        delete arg;
        os_fail(doing, p, err);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(waiting.left()).count();
    const DWORD ms = left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 0x7FFFFFFF));
    if (::WaitForSingleObject(request->done, ms) != WAIT_OBJECT_0) {
        int expected = lock_request::waiting;
        if (request->state.compare_exchange_strong(expected, lock_request::given_up)) {
            ::CancelSynchronousIo(thread);
            ::CloseHandle(thread);
            return nullptr;
        }
        // Granted (or refused) just as the deadline came.
        ::WaitForSingleObject(request->done, INFINITE);
    }
    ::CloseHandle(thread);
    if (request->state.load() != lock_request::granted) os_fail(doing, p, request->error);
    auto held = std::make_unique<win_register_lock>(request->file);
    request->file = INVALID_HANDLE_VALUE;
    return held;
}

}  // namespace

std::string read_settings(const path& p, const register_lock* held) {
    if (held && held->text) return *held->text;
    handle h(open_existing(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!h.ok()) os_fail("Reading the settings file", p);
    return read_all(h.h, "Reading the settings file", p);
}

// Asked of the file itself even under the lock, whose handle shares everything: whether another program
// holds it is what this open finds out.
std::string open_settings(const path& p, const register_lock*) {
    // Read-write, never created, shared with readers only: a missing or read-only file, or one that
    // another program holds open for writing or deleting, or holds without letting others read it, fails
    // here untouched. Readers go on: the register's lock is such a reader (ours, and another desk's
    // waiting for it), and so is another copy of the program loading sett.txt.
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!h.ok()) os_fail("Opening the settings file for writing", p);
    return read_all(h.h, "Reading the settings file", p);
}

path stage_settings(const path& p, const std::string& bytes, register_lock*) {
    if (!replaceable(p)) return {};
    return write_temp(p, temp_names::count, bytes, "Writing the new settings file beside");
}

path settings_staged(const path& p, const register_lock*) {
    return p.parent_path() / to_path(temp_names::count);
}

// The same file, rewritten: its attributes, security, hard links and name stay as they are.
void rewrite_settings(const path& p, const std::string& bytes, register_lock*) {
    const std::string doing = "Rewriting the settings file";
    // Shared with readers only, as open_settings is: the register's lock is such a reader.
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!h.ok()) os_fail(doing, p);
    write_all(h.h, bytes.data(), bytes.size(), doing, p);
    if (!::SetEndOfFile(h.h)) os_fail(doing, p);
    if (!::FlushFileBuffers(h.h)) os_fail(doing, p);
    if (!h.close_now()) os_fail(doing, p);
}

void commit_settings(const path& p, const path& tmp, register_lock* held) {
    const std::string doing = "Replacing the settings file";
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        os_fail(doing, p, err);
    }
    // ReplaceFileW swaps the new text in under the old name and gives it the old file's attributes,
    // security and creation time. With no backup name asked for, it either leaves both files as they
    // were, or has already removed the old one and only the rename of the new one is left to do.
    if (!::ReplaceFileW(p.c_str(), tmp.c_str(), nullptr, 0, nullptr, nullptr)) {
        const DWORD err = ::GetLastError();
        if (::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ::DeleteFileW(tmp.c_str());
            os_fail(doing, p, err);
        }
        if (!::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_WRITE_THROUGH))
            throw failure(doing + " " + q(p) + " failed: " + system_message(err) +
                          "; the old file is gone and the new text is in " + q(tmp) + ".");
    }
    take_lock_along(p, held);
    // Attributes the replacement did not take over (Wine's ReplaceFileW keeps none) are set again; the
    // archive bit is left as the write set it, since the file has changed.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = ::GetFileAttributesW(p.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attrs & kept))
        ::SetFileAttributesW(p.c_str(), (now & ~kept) | (attrs & kept));
}

std::unique_ptr<register_lock> lock_register(const path& p, std::chrono::milliseconds wait) {
    const std::string doing = "Taking the register's lock on";
    lock_wait waiting(p, wait);
    for (;;) {
        HANDLE h = open_existing(p, GENERIC_READ, share_all);
        if (h == INVALID_HANDLE_VALUE) os_fail(doing, p);
        std::unique_ptr<win_register_lock> held = queue_for_lock(h, waiting, doing, p);
        if (!held) waiting.refuse();
        // Replacing sett.txt puts a new file under its name, and a lock on the old one guards nothing:
        // the lock counts only when the file locked is still the one at the path. The new file's lock is
        // waited for in turn, within the same deadline.
        BY_HANDLE_FILE_INFORMATION locked{}, now{};
        if (!file_id(held->h.h, locked)) os_fail(doing, p);
        {
            handle at_path(open_existing(p, FILE_READ_ATTRIBUTES, share_all));
            if (!at_path.ok() || !file_id(at_path.h, now)) os_fail(doing, p);
        }
        if (same_file(locked, now)) {
            held->target = p;
            held->facts =
                file_facts{.device = locked.dwVolumeSerialNumber,
                           .inode = (static_cast<std::uint64_t>(locked.nFileIndexHigh) << 32) | locked.nFileIndexLow};
            // The text, once, through the lock's own handle: the file known to be at the path.
            held->text = read_all(held->h.h, "Reading the settings file", p);
            return held;
        }
    }
}

}  // namespace skrilon::side
