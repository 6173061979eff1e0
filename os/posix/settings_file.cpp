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
#include <utility>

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

// flock on a descriptor of sett.txt, open for reading and writing where the user may write it (else for
// reading only): the text stays free to read and write for everyone, and the lock goes with the
// descriptor, on every way out. It keeps what it learnt of the file when it was granted, and the staged
// text's descriptor, which takes the lock along when the staged file takes sett.txt's place.
struct posix_register_lock : register_lock {
    fd_guard fd;
    struct stat st {};
    fd_guard staged{-1};
    struct stat staged_st {};
    explicit posix_register_lock(int f) : fd(f) {}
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

// Where an update of sett.txt cannot make a file beside it (a folder this user may not write to, or a
// staged file left there by a user with rights this one lacks), it rewrites sett.txt in place instead.
bool cannot_make_beside(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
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
    // A new file would not be every name of a file with several hard links.
    if (st.st_nlink != 1) return {};
    const path tmp = beside(target, temp_names::count);
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
        if (fd >= 0) break;
        int err = errno;
        // A staged text left by a change cut short gives way.
        if (err == EEXIST && attempt == 0) {
            if (::unlink(tmp.c_str()) == 0) continue;
            err = errno;
        }
        if (cannot_make_beside(err)) return {};
        os_fail(doing, p, err);
    }
    fd_guard g(fd);
    struct stat mine {};
    try {
        // Owner and group first (a change of owner clears the set-id bits), then the mode. Only root
        // gives a file away, and only a member of a group gives a file to it: where this user (or the
        // filesystem) cannot, sett.txt is rewritten in place and keeps both. That also covers a folder
        // with the sticky bit, where only the file's owner (or root) may replace it.
        if (::fstat(fd, &mine) != 0) os_fail(doing, p, errno);
        const uid_t uid = st.st_uid == mine.st_uid ? static_cast<uid_t>(-1) : st.st_uid;
        const gid_t gid = st.st_gid == mine.st_gid ? static_cast<gid_t>(-1) : st.st_gid;
        if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && ::fchown(fd, uid, gid) != 0) {
            if (!cannot_do(errno)) os_fail(doing, p, errno);
            g.close_now();
            ::unlink(tmp.c_str());
            return {};
        }
        if ((mine.st_mode & 07777) != (st.st_mode & 07777) || uid != static_cast<uid_t>(-1) ||
            gid != static_cast<gid_t>(-1))
            if (::fchmod(fd, st.st_mode & 07777) != 0) os_fail(doing, p, errno);
        write_all(fd, bytes.data(), bytes.size(), doing, p);
        if (::fsync(fd) != 0) os_fail(doing, p, errno);
        if (!lock && g.close_now() != 0) os_fail(doing, p, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    if (lock) {
        // Kept open: it takes the register's lock along when the staged file becomes sett.txt.
        if (lock->staged.fd >= 0) lock->staged.close_now();
        lock->staged.fd = g.fd;
        g.fd = -1;
        lock->staged_st = mine;
        lock->staged_st.st_uid = st.st_uid;
        lock->staged_st.st_gid = st.st_gid;
        lock->staged_st.st_mode = st.st_mode;
    }
    return tmp;
}

path settings_staged(const path& p, const register_lock* held) {
    if (held && !held->target.empty()) return beside(held->target, temp_names::count);
    char* real = ::realpath(p.c_str(), nullptr);
    if (!real) return beside(p, temp_names::count);
    path target(real);
    std::free(real);
    return beside(target, temp_names::count);
}

// Replacing sett.txt under the register's lock takes the lock along: the staged file, which no one else
// has open, is locked before it takes the name, and the old file's lock goes only after that. So there is
// no moment at which the file under the name is free while the change is still under way. A lock that is
// not this side's is left as it is.
void commit_settings(const path& p, const path& staged, register_lock* held) {
    const std::string doing = "Replacing the settings file";
    posix_register_lock* lock = posix_lock(held);
    try {
        const path target = lock ? lock->target : settings_target(p, doing);
        // The staged file's descriptor, kept open since it was written under this lock, or opened now for
        // one staged before (a change cut short, finished now).
        fd_guard new_lock(-1);
        bool new_lock_writes = true;
        if (lock) {
            std::swap(new_lock.fd, lock->staged.fd);
            if (new_lock.fd < 0) {
                new_lock_writes = false;
                new_lock.fd = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (new_lock.fd >= 0 && ::fstat(new_lock.fd, &lock->staged_st) != 0) new_lock.close_now();
            }
            if (new_lock.fd >= 0 && ::flock(new_lock.fd, LOCK_EX | LOCK_NB) != 0) new_lock.close_now();
        }
        if (::rename(staged.c_str(), target.c_str()) != 0) os_fail(doing, p, errno);
        if (new_lock.fd >= 0) {
            // The staged file now is sett.txt: its lock is the register's lock from here on.
            lock->fd.close_now();
            std::swap(lock->fd.fd, new_lock.fd);
            lock->st = lock->staged_st;
            lock->facts = facts_of(lock->st);
            lock->writable = new_lock_writes;
        }
        sync_folder_of(target, doing);
    } catch (...) {
        ::unlink(staged.c_str());
        throw;
    }
}

// The same file, rewritten: its owner, group, mode, links and name stay as they are. Through the lock's
// own descriptor where it may write, else through one opened for it.
void rewrite_settings(const path& p, const std::string& bytes, register_lock* held) {
    const std::string doing = "Rewriting the settings file";
    posix_register_lock* lock = posix_lock(held);
    if (lock && lock->writable) {
        const int fd = lock->fd.fd;
        // A file taken from its name while the lock was held is not written: the text would be lost.
        struct stat now {};
        if (::fstat(fd, &now) != 0) os_fail(doing, p, errno);
        if (now.st_nlink == 0) os_fail(doing, p, ENOENT);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) os_fail(doing, p, errno);
            done += static_cast<std::size_t>(n);
        }
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) os_fail(doing, p, errno);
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
    for (;;) {
        // For writing where this user may write sett.txt, since every change under the lock does; a file
        // that may only be read is still locked, and the update refuses it with its own sentence.
        int f = ::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        const bool writable = f >= 0;
        if (f < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EISDIR))
            f = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (f < 0) os_fail(doing, p, errno);
        auto held = std::make_unique<posix_register_lock>(f);
        if (!queue_for_lock(held->fd.fd, waiting, doing, p)) waiting.refuse();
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
        held->text = read_sized(held->fd.fd, held->st.st_size, "Reading the settings file", p);
        return held;
    }
}

}  // namespace skrilon::side
