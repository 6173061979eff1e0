// The settings file and the register's lock on POSIX. sett.txt is replaced through a staged file beside
// it where the new file keeps all the old one had, else rewritten in place; the register's lock is a
// flock on it, and replacing sett.txt under the lock hands the lock on to the new file.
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

#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/posix/files.h"
#include "os/posix/moves.h"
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

// Whether a file of ours put in place of `target` could keep its only name (one hard link) and be put
// there at all (a folder we may write to). Owner and group are tried when the new file is made; that
// also covers a folder with the sticky bit, where only the file's owner (or root) may replace it.
bool replaceable(const path& target, const struct stat& st) {
    return st.st_nlink == 1 && ::faccessat(AT_FDCWD, target.parent_path().c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// flock on a descriptor of sett.txt opened for reading: the text stays free to read and write for
// everyone, and the lock goes with the descriptor, on every way out.
struct posix_register_lock : register_lock {
    fd_guard fd;
    explicit posix_register_lock(int f) : fd(f) {}
};

// Replacing sett.txt under the register's lock takes the lock along: the staged file, which no one else
// has open, is locked before it takes the name, and the old file's lock goes only after that. So there is
// no moment at which the file under the name is free while the change is still under way. A lock that is
// not this side's, or that is on another file than `target`, is left as it is.
struct lock_handover {
    posix_register_lock* held = nullptr;
    int staged_fd = -1;
    lock_handover(register_lock* lock, const path& target, const path& staged)
        : held(dynamic_cast<posix_register_lock*>(lock)) {
        struct stat locked {};
        struct stat now {};
        if (!held || ::fstat(held->fd.fd, &locked) != 0 || ::stat(target.c_str(), &now) != 0 || !same_file(locked, now))
            return;
        staged_fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (staged_fd >= 0 && ::flock(staged_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(staged_fd);
            staged_fd = -1;
        }
    }
    // The staged file now is sett.txt: its lock is the register's lock from here on.
    void done() {
        if (staged_fd < 0) return;
        ::close(held->fd.fd);
        held->fd.fd = staged_fd;
        staged_fd = -1;
    }
    ~lock_handover() {
        if (staged_fd >= 0) ::close(staged_fd);
    }
    lock_handover(const lock_handover&) = delete;
    lock_handover& operator=(const lock_handover&) = delete;
};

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
// passed (false). Where no timer can be made, it tries again every millisecond instead.
bool queue_for_lock(int fd, const lock_wait& waiting, const std::string& doing, const path& p) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) os_fail(doing, p, errno);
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

std::string read_settings(const path& p) {
    fd_guard fd(open_regular(p, O_RDONLY, "Reading the settings file"));
    if (fd.fd < 0) os_fail("Reading the settings file", p, errno);
    return read_all(fd.fd, "Reading the settings file", p);
}

std::string open_settings(const path& p) {
    // Read-write and never created: a missing, read-only or immutable file fails here, untouched.
    fd_guard fd(open_regular(p, O_RDWR, "Opening the settings file for writing"));
    if (fd.fd < 0) os_fail("Opening the settings file for writing", p, errno);
    return read_all(fd.fd, "Reading the settings file", p);
}

path stage_settings(const path& p, const std::string& bytes) {
    const std::string doing = "Writing the new settings file beside";
    const path target = settings_target(p, doing);
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) os_fail(doing, p, errno);
    if (!replaceable(target, st)) return {};
    auto [fd, tmp] = temp_beside(target, temp_names::count, 0600, doing);
    fd_guard g(fd);
    try {
        // Owner and group first (a change of owner clears the set-id bits), then the mode. Only root
        // gives a file away, and only a member of a group gives a file to it: where this user (or the
        // filesystem) cannot, sett.txt is rewritten in place and keeps both.
        struct stat mine {};
        if (::fstat(fd, &mine) != 0) os_fail(doing, p, errno);
        const uid_t uid = st.st_uid == mine.st_uid ? static_cast<uid_t>(-1) : st.st_uid;
        const gid_t gid = st.st_gid == mine.st_gid ? static_cast<gid_t>(-1) : st.st_gid;
        if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && ::fchown(fd, uid, gid) != 0) {
            if (!cannot_do(errno)) os_fail(doing, p, errno);
            g.close_now();
            ::unlink(tmp.c_str());
            return {};
        }
        if (::fchmod(fd, st.st_mode & 07777) != 0) os_fail(doing, p, errno);
        write_all(fd, bytes.data(), bytes.size(), doing, p);
        if (::fsync(fd) != 0) os_fail(doing, p, errno);
        if (g.close_now() != 0) os_fail(doing, p, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return tmp;
}

path settings_staged(const path& p) {
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return p.parent_path() / std::string(temp_names::count);
    path target(real);
    std::free(real);
    return target.parent_path() / std::string(temp_names::count);
}

void commit_settings(const path& p, const path& staged, register_lock* held) {
    const std::string doing = "Replacing the settings file";
    try {
        const path target = settings_target(p, doing);
        lock_handover handover(held, target, staged);
        if (::rename(staged.c_str(), target.c_str()) != 0) os_fail(doing, p, errno);
        handover.done();
        sync_folder_of(target, doing);
    } catch (...) {
        ::unlink(staged.c_str());
        throw;
    }
}

// The same file, rewritten: its owner, group, mode, links and name stay as they are.
void rewrite_settings(const path& p, const std::string& bytes) {
    const std::string doing = "Rewriting the settings file";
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
    for (;;) {
        auto held = std::make_unique<posix_register_lock>(open_regular(p, O_RDONLY, doing));
        if (held->fd.fd < 0) os_fail(doing, p, errno);
        if (!queue_for_lock(held->fd.fd, waiting, doing, p)) waiting.refuse();
        // Replacing sett.txt puts a new file under its name, and a lock on the old one guards nothing:
        // the lock counts only when the file locked is still the one at the path. The new file's lock is
        // waited for in turn, within the same deadline.
        struct stat locked {};
        struct stat now {};
        if (::fstat(held->fd.fd, &locked) != 0) os_fail(doing, p, errno);
        if (::stat(p.c_str(), &now) != 0) os_fail(doing, p, errno);
        if (same_file(locked, now)) return held;
    }
}

}  // namespace skrilon::side
