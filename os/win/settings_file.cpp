// The settings file and the register's lock on Windows. sett.txt is never replaced: its new text is
// staged beside it, marked as being written, and written into it in place; the register's lock is
// LockFileEx on a byte far beyond its end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/path_text.h"
#include "os/services.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

namespace {

// LockFileEx on one byte far beyond any real end of sett.txt: a lock on bytes that no file of three
// lines has stops no reader or editor of the text. The handle reads (LockFileEx asks for data access)
// and shares reading, writing and deleting, so the program's own writing of sett.txt goes through.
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

// The new text waits beside sett.txt where this user may make a file in its folder; elsewhere sett.txt
// is only rewritten in place. Making it is what asks; only where that fails is the folder asked whether
// it takes a new file from this user, and where it does, the failure stands.
path stage_settings(const path& p, const std::string& bytes, register_lock* held) {
    const path dir = p.has_parent_path() ? p.parent_path() : path(L".");
    return write_temp(
        p, temp_names::count, bytes, "Writing the new settings file beside",
        [&](DWORD) {
            handle folder(::CreateFileW(dir.c_str(), FILE_ADD_FILE, share_all, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            return !folder.ok();
        },
        leftover_under(held));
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

// The staged text becomes the mark of a write under way (temp_names::writing), then goes into sett.txt
// in place: sett.txt, held open for the register's lock, is never replaced, and keeps its attributes,
// security, hard links and name. The staged file holds `bytes`: they are not read back.
void commit_settings(const path& p, const path& tmp, const std::string& bytes, register_lock* held) {
    const std::string doing = "Writing the settings file";
    const path mark = (p.has_parent_path() ? p.parent_path() : path(L".")) / to_path(temp_names::writing);
    // The staged file holds `bytes`: they are not read back. Where the change is not made, they go back under
    // the staged name, which records the change until the caller has undone what it did for it and removes
    // them; a mark that can go neither way (a share that lets this clerk make files but not remove them)
    // makes the change after all.
    const auto unmark = [&](const std::string& why) {
        if (::MoveFileExW(mark.c_str(), tmp.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
            ::DeleteFileW(mark.c_str()))
            return;
        throw change_kept_in_mark(why + " Its new text is kept in " + q(mark) + ", which could not be removed (" +
                                  system_message(::GetLastError()) +
                                  "), and the next change of the register writes it in.");
    };
    if (!::MoveFileExW(tmp.c_str(), mark.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        os_fail(doing, p, ::GetLastError());
    // Shared with readers only, as open_settings is: the register's lock is such a reader. A sett.txt that
    // cannot be opened is untouched, and the mark goes.
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!h.ok()) {
        const std::string why = doing + " " + q(p) + " failed: " + system_message(::GetLastError()) + ".";
        unmark(why);
        throw failure(why);
    }
    // The old text, for putting back on a failed write: the one the lock read where it knows it. The end
    // of the file is set after each write all the same, since its length now would be one more question.
    std::string old;
    bool at_start = true;
    try {
        if (held && held->text) {
            old = *held->text;
        } else {
            old = read_all(h.h, doing, p);
            at_start = false;
        }
    } catch (const failure& e) {
        unmark(e.what());
        throw;
    }
    if (held) held->text.reset();
    const auto write_in = [&](const std::string& text) {
        LARGE_INTEGER start{};
        if (!at_start && !::SetFilePointerEx(h.h, start, nullptr, FILE_BEGIN)) os_fail(doing, p);
        at_start = false;
        write_all(h.h, text.data(), text.size(), doing, p);
        if (!::SetEndOfFile(h.h)) os_fail(doing, p);
        if (!::FlushFileBuffers(h.h)) os_fail(doing, p);
    };
    try {
        write_in(bytes);
    } catch (const failure& e) {
        // The old text goes back, so that the change is not made. Where even that fails, the mark, whole,
        // stays, and the next change of the register writes the new text in: never a torn file.
        try {
            write_in(old);
        } catch (const failure&) {
            throw change_kept_in_mark(std::string(e.what()) + " Its new text is kept in " + q(mark) +
                                      ", and the next change of the register writes it in.");
        }
        // The mark's going reaches the disk when the caller flushes the folder, before it undoes what it did
        // for the change.
        unmark(e.what());
        throw;
    }
    h.close_now();
    if (held) held->text = bytes;
    ::DeleteFileW(mark.c_str());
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
