// The settings file and the register's lock on POSIX. sett.txt is never replaced: its new text is staged
// beside it, marked as being written, and written into it in place; the register's lock is a flock on it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/posix/files.h"
#include "os/services.h"

namespace skrilon::side {

using namespace posix;

namespace {

// The file that an update replaces: sett.txt itself, or the file it leads to when it is a symbolic
// link, so that the link stays one.
path settings_target(const path& p, const std::string& doing) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) os_fail(doing, p, errno);
    path target(real);
    std::free(real);
    return target;
}

// flock keeps no line: when the lock is let go, every desk waiting for it is woken and the first to ask
// again gets it, which is most often the desk that let it go, asking for its next change before a woken
// desk has run. A desk that has had to wait for the lock knows that others want it too. From then on,
// while it asks again within `turn_for_the_woken` of letting the lock go, it takes its turns in a row for
// `own_share`, and then leaves the rest of `turn_for_the_woken` to the desks woken meanwhile before it
// asks. If no one took the lock in that time, no one else wanted it. A desk that found the lock free
// never pauses, so a desk alone at the register, or a clerk's change seconds after the last, asks at once.
constexpr std::chrono::microseconds turn_for_the_woken{1000};
constexpr std::chrono::milliseconds own_share{50};
thread_local bool others_wait = false;
thread_local std::chrono::steady_clock::time_point own_turns_since{}, lock_let_go{};

// flock on a descriptor of sett.txt, open for reading and writing where the user may write it (else for
// reading only): the text stays free to read and write for everyone, and the lock goes with the
// descriptor, on every way out. It keeps what it learnt of the file when it was granted.
struct posix_register_lock : register_lock {
    fd_guard fd;
    struct stat st {};
    // Once the lock is granted: what this thread makes for the register under it, others may read.
    std::optional<readable_like_sett> readers;
    explicit posix_register_lock(int f) : fd(f) {}
    ~posix_register_lock() override { lock_let_go = std::chrono::steady_clock::now(); }
    posix_register_lock(const posix_register_lock&) = delete;
    posix_register_lock& operator=(const posix_register_lock&) = delete;
};

posix_register_lock* posix_lock(const register_lock* held) {
    return dynamic_cast<posix_register_lock*>(const_cast<register_lock*>(held));
}

// Reads the `size` bytes of an open file in one call where it has no more; a file that grew meanwhile
// is read to its end.
std::string read_sized(int fd, off_t size, const std::string& doing, const path& p) {
    std::string out(static_cast<std::size_t>(size) + 1, '\0');
    ssize_t n;
    while ((n = ::read(fd, out.data(), out.size())) < 0)
        if (errno != EINTR) os_fail(doing, p, errno);
    if (static_cast<std::size_t>(n) < out.size()) {
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return out + read_all(fd, doing, p);
}

// A wait in flock, the kernel's queue for the lock, ends at its deadline through a timer of this thread
// that sends it a real-time signal, caught by a handler that does nothing and installed without
// SA_RESTART, so that flock returns EINTR. The first such signal that nothing else in the process has
// taken is used, and only while a wait lasts is it let through to the waiting thread. After the deadline
// the timer keeps firing every few milliseconds, so that one which came just before flock began its
// wait still ends it.
int deadline_signal() {
    static const int sig = [] {
        for (int s = SIGRTMIN + 1; s <= SIGRTMAX; ++s) {
            struct sigaction was {};
            if (::sigaction(s, nullptr, &was) != 0 || was.sa_handler != SIG_DFL || (was.sa_flags & SA_SIGINFO))
                continue;
            struct sigaction sa {};
            sa.sa_handler = [](int) {};
            ::sigemptyset(&sa.sa_mask);
            sa.sa_flags = 0;
            if (::sigaction(s, &sa, nullptr) == 0) return s;
        }
        return -1;
    }();
    return sig;
}

class deadline_timer {
public:
    explicit deadline_timer(std::chrono::steady_clock::duration in) {
        const int sig = deadline_signal();
        if (sig < 0) return;
        struct sigevent ev {};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = sig;
        ev._sigev_un._tid = static_cast<pid_t>(::gettid());
        if (::timer_create(CLOCK_MONOTONIC, &ev, &id_) != 0) return;
        armed_ = true;
        const auto ns = std::max<std::chrono::nanoseconds::rep>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(in).count(), 1);
        struct itimerspec when {};
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        when.it_interval.tv_nsec = 5000000;
        ::timer_settime(id_, 0, &when, nullptr);
        sigset_t let_through;
        ::sigemptyset(&let_through);
        ::sigaddset(&let_through, sig);
        ::pthread_sigmask(SIG_UNBLOCK, &let_through, &mask_);
    }
    ~deadline_timer() {
        if (!armed_) return;
        ::timer_delete(id_);
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    deadline_timer(const deadline_timer&) = delete;
    deadline_timer& operator=(const deadline_timer&) = delete;
    bool armed() const { return armed_; }

private:
    timer_t id_{};
    bool armed_ = false;
    sigset_t mask_{};
};

// Takes the flock on `fd`, waiting in the kernel's queue until it is granted (true) or the deadline has
// passed (false). Where no timer can be made, it tries again every millisecond instead. `waited` is set
// when the lock was not free when first asked for.
bool queue_for_lock(int fd, const lock_wait& waiting, const std::string& doing, const path& p, bool& waited) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) os_fail(doing, p, errno);
        waited = true;
        const auto left = waiting.left();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        int got = 0, err = 0;
        {
            const deadline_timer timer(left);
            if (timer.armed()) {
                got = ::flock(fd, LOCK_EX);
                err = errno;
            } else {
                got = -1;
                err = EINTR;
                ::usleep(1000);
            }
        }
        if (got == 0) return true;
        if (err != EINTR) os_fail(doing, p, err);
    }
}

}  // namespace

std::string read_settings(const path& p, const register_lock* held) {
    if (held && held->text) return *held->text;
    fd_guard fd(open_regular(p, O_RDONLY, "Reading the settings file"));
    if (fd.fd < 0) os_fail("Reading the settings file", p, errno);
    return read_all(fd.fd, "Reading the settings file", p);
}

std::string open_settings(const path& p, const register_lock* held) {
    // The lock's own descriptor was opened for writing: the file is there and may be written.
    if (held && held->writable && held->text) return *held->text;
    // Read-write and never created: a missing, read-only or immutable file fails here, untouched.
    fd_guard fd(open_regular(p, O_RDWR, "Opening the settings file for writing"));
    if (fd.fd < 0) os_fail("Opening the settings file for writing", p, errno);
    return read_all(fd.fd, "Reading the settings file", p);
}

path stage_settings(const path& p, const std::string& bytes, register_lock* held) {
    const std::string doing = "Writing the new settings file beside";
    posix_register_lock* lock = posix_lock(held);
    const path target = lock ? lock->target : settings_target(p, doing);
    struct stat st {};
    if (lock)
        st = lock->st;
    else if (::stat(target.c_str(), &st) != 0)
        os_fail(doing, p, errno);
    // The staged text has sett.txt's mode, so that any clerk who may read sett.txt may finish its write.
    // Making it is what asks whether the folder takes a new file from this user; only where it does not
    // is the folder asked, and a folder that this user may not write to holds no staged text: sett.txt is
    // then only rewritten in place. Where it may (another clerk's leftover in a folder with the sticky
    // bit, which this user may not remove), the failure stands.
    const std::string folder = folder_text(target);
    return write_temp(
        target, temp_names::count, bytes, st.st_mode & 0666, doing, nullptr,
        [&](int) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0; }, leftover_under(held));
}

path settings_staged(const path& p, const register_lock* held) {
    if (held && !held->target.empty()) return beside(held->target, temp_names::count);
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return beside(p, temp_names::count);
    path target(real);
    std::free(real);
    return beside(target, temp_names::count);
}

void commit_settings(const path& p, const path& staged, const std::string& bytes, register_lock* held) {
    const std::string doing = "Writing the settings file";
    posix_register_lock* lock = posix_lock(held);
    const path target = lock ? lock->target : settings_target(p, doing);
    const path mark = beside(target, temp_names::writing);
    // The staged file holds `bytes`, flushed: they are not read back. Where the change is not made, they go
    // back under the staged name, which records the change until the caller has undone what it did for it
    // and removes them; a mark that can go neither way makes the change after all.
    const auto unmark = [&](const std::string& why) {
        if (unless_busy([&] { return ::rename(mark.c_str(), staged.c_str()); }) == 0 ||
            unless_busy([&] { return ::unlink(mark.c_str()); }) == 0)
            return;
        const int gone = errno;
        throw change_kept_in_mark(why + " Its new text is kept in " + q(mark) + ", which could not be removed (" +
                                  std::strerror(gone) + "), and the next change of the register writes it in.");
    };
    if (unless_busy([&] { return ::rename(staged.c_str(), mark.c_str()); }) != 0) os_fail(doing, p, errno);
    // The mark must be on the disk before the first byte of sett.txt changes; sett.txt is still as it was
    // when it is not, and the mark goes.
    try {
        sync_folder_of(mark, doing);
    } catch (const failure& e) {
        unmark(e.what());
        throw;
    }
    // Through the lock's own descriptor where it may write, else through one opened for it. A file taken
    // from its name while the lock was held is not written: the text would be lost.
    const bool through_lock = lock && lock->writable;
    fd_guard own(through_lock ? -1 : open_regular(p, O_RDWR, doing));
    const int fd = through_lock ? lock->fd.fd : own.fd;
    int refused = fd < 0 ? errno : 0;
    struct stat now {};
    if (through_lock) {
        if (::fstat(fd, &now) != 0)
            refused = errno;
        else if (now.st_nlink == 0)
            refused = ENOENT;
    }
    if (refused != 0) {
        const std::string why = doing + " " + q(p) + " failed: " + std::strerror(refused) + ".";
        unmark(why);
        throw failure(why);
    }
    // The old text, for putting back on a failed write: the one the lock read where it knows it, and the
    // file's length as it is now, so that the file is cut only where the new text is shorter.
    std::string old;
    off_t length = 0;
    try {
        if (through_lock && lock->text) {
            old = *lock->text;
            length = now.st_size;
        } else {
            old = through_lock ? read_from_start(fd, doing, p) : read_all(fd, doing, p);
            length = static_cast<off_t>(old.size());
        }
    } catch (const failure& e) {
        unmark(e.what());
        throw;
    }
    if (lock) lock->text.reset();
    const auto write_in = [&](const std::string& text, bool cut) {
        write_from_start(fd, text, doing, p);
        if (cut && ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) os_fail(doing, p, errno);
        if (::fsync(fd) != 0) os_fail(doing, p, errno);
    };
    try {
        write_in(bytes, length > static_cast<off_t>(bytes.size()));
    } catch (const failure& e) {
        // The old text goes back, so that the change is not made; how much of the new one went in is not
        // known, so the file is cut to the old length. Where even that fails, the mark, whole, stays, and
        // the next change of the register writes the new text in: never a torn file, and the change is
        // made.
        try {
            write_in(old, true);
        } catch (const failure&) {
            throw change_kept_in_mark(std::string(e.what()) + " Its new text is kept in " + q(mark) +
                                      ", and the next change of the register writes it in.");
        }
        // The mark's going reaches the disk when the caller flushes the folder, before it undoes what it did
        // for the change.
        unmark(e.what());
        throw;
    }
    if (own.fd >= 0 && own.close_now() != 0) {
        const int e = errno;
        throw change_kept_in_mark(doing + " " + q(p) + " failed: " + std::strerror(e) + ". Its new text is kept in " +
                                  q(mark) + ", and the next change of the register writes it in.");
    }
    if (lock) lock->text = bytes;
    // A mark that stays is written in once more by the next change: the same text.
    unless_busy([&] { return ::unlink(mark.c_str()); });
}

// The same file, rewritten: its owner, group, mode, links and name stay as they are. Through the lock's
// own descriptor where it may write, else through one opened for it.
void rewrite_settings(const path& p, const std::string& bytes, register_lock* held) {
    const std::string doing = "Rewriting the settings file";
    posix_register_lock* lock = posix_lock(held);
    if (lock && lock->writable) {
        const int fd = lock->fd.fd;
        // A file taken from its name while the lock was held is not written: the text would be lost. Its
        // length tells whether the new text needs it cut.
        struct stat now {};
        if (::fstat(fd, &now) != 0) os_fail(doing, p, errno);
        if (now.st_nlink == 0) os_fail(doing, p, ENOENT);
        write_from_start(fd, bytes, doing, p);
        if (now.st_size > static_cast<off_t>(bytes.size()) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
            os_fail(doing, p, errno);
        if (::fsync(fd) != 0) os_fail(doing, p, errno);
        return;
    }
    fd_guard fd(open_regular(p, O_RDWR, doing));
    if (fd.fd < 0) os_fail(doing, p, errno);
    write_all(fd.fd, bytes.data(), bytes.size(), doing, p);
    if (::ftruncate(fd.fd, static_cast<off_t>(bytes.size())) != 0) os_fail(doing, p, errno);
    if (::fsync(fd.fd) != 0) os_fail(doing, p, errno);
    if (fd.close_now() != 0) os_fail(doing, p, errno);
}

std::unique_ptr<register_lock> lock_register(const path& p, std::chrono::milliseconds wait) {
    const std::string doing = "Taking the register's lock on";
    lock_wait waiting(p, wait);
    bool paused = false, waited = false;
    if (others_wait) {
        const auto now = std::chrono::steady_clock::now();
        const auto since = now - lock_let_go;
        if (since >= turn_for_the_woken) {
            others_wait = false;
        } else if (now - own_turns_since >= own_share) {
            std::this_thread::sleep_for(turn_for_the_woken - since);
            paused = true;
        }
    }
    for (;;) {
        // For writing where this user may write sett.txt, since every change under the lock does; a file
        // that may only be read is still locked, and the update refuses it with its own sentence.
        int f = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        const bool writable = f >= 0;
        if (f < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
            f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (f < 0) os_fail(doing, p, errno);
        auto held = std::make_unique<posix_register_lock>(f);
        if (!queue_for_lock(held->fd.fd, waiting, doing, p, waited)) waiting.refuse();
        if (waited) {
            others_wait = true;
            own_turns_since = std::chrono::steady_clock::now();
        } else if (paused) {
            others_wait = false;
        }
        // A FIFO or a device in its place neither blocks the program nor feeds it without end.
        if (::fstat(held->fd.fd, &held->st) != 0) os_fail(doing, p, errno);
        if (!S_ISREG(held->st.st_mode)) throw failure(doing + " " + q(p) + " failed: it is not an ordinary file.");
        // Replacing sett.txt puts a new file under its name, and a lock on the old one guards nothing:
        // the lock counts only when the file locked is still the one at the path, and the new file's lock is
        // waited for in turn, within the same deadline. The path itself is
        // asked first; only a symbolic link there is followed, and its real file found once.
        struct stat now {};
        if (::lstat(p.c_str(), &now) != 0) os_fail(doing, p, errno);
        const bool link = S_ISLNK(now.st_mode);
        if (link && ::stat(p.c_str(), &now) != 0) os_fail(doing, p, errno);
        if (!same_file(held->st, now)) continue;
        held->target = link ? settings_target(p, doing) : p;
        held->facts = facts_of(held->st);
        held->writable = writable;
        held->readers.emplace(held->st.st_mode);
        held->text = read_sized(held->fd.fd, held->st.st_size, "Reading the settings file", p);
        return held;
    }
}

}  // namespace skrilon::side
