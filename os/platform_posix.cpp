// The OS services on Linux and other POSIX systems.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "os/codepage.h"
#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/rename_posix.h"
#include "shell_link/shell_link.h"

extern char** environ;

namespace skrilon {

const char path_separator = '/';

void platform_start() {}

using path = std::filesystem::path;

namespace posix {

const rename_calls& real_rename_calls() {
    static const rename_calls calls{
        .rename_noreplace = [](const char* from,
                               const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        .link = [](const char* from, const char* to) { return ::link(from, to); },
        .rename = [](const char* from, const char* to) { return ::rename(from, to); },
    };
    return calls;
}

bool cannot_do(int err) {
    return err == EINVAL || err == ENOSYS || err == EPERM || err == EOPNOTSUPP;
}

int rename_without_replacing(const path& from, const path& to, const rename_calls& calls) {
    if (calls.rename_noreplace(from.c_str(), to.c_str()) == 0) return 0;
    if (!cannot_do(errno)) return errno;
    if (calls.link(from.c_str(), to.c_str()) != 0) return errno;
    if (::unlink(from.c_str()) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `to` still holds the empty file that we made there.
bool still_ours(const path& to, const struct stat& mine) {
    struct stat now {};
    return ::lstat(to.c_str(), &now) == 0 && same_file(now, mine) && S_ISREG(now.st_mode) && now.st_size == 0;
}

}  // namespace

int place_without_replacing(const path& from, const path& to, const rename_calls& calls) {
    const int err = rename_without_replacing(from, to, calls);
    if (err == 0 || !cannot_do(err)) return err;
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    struct stat mine {};
    const int got = ::fstat(fd, &mine);
    const int stat_err = errno;
    // Closed before the rename: a FUSE filesystem hides a file that is open when it is replaced.
    ::close(fd);
    if (got != 0) {
        ::unlink(to.c_str());
        return stat_err;
    }
    // Someone else may have put a file of theirs in its place meanwhile; it is left alone then.
    if (!still_ours(to, mine)) return EEXIST;
    if (calls.rename(from.c_str(), to.c_str()) != 0) {
        const int e = errno;
        if (still_ours(to, mine)) ::unlink(to.c_str());
        return e;
    }
    return 0;
}

}  // namespace posix

namespace {

std::string q(const path& p) {
    return "\"" + from_path(p) + "\"";
}

[[noreturn]] void os_fail(const std::string& doing, const path& p, int err) {
    throw failure(doing + " " + q(p) + " failed: " + std::strerror(err) + ".");
}

struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    // Closes now and reports whether the close itself succeeded (it can report a late write error).
    int close_now() {
        int r = ::close(fd);
        fd = -1;
        return r;
    }
};

std::string read_all(int fd, const std::string& doing, const path& p) {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(doing, p, errno);
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void write_all(int fd, const char* data, std::size_t size, const std::string& doing, const path& p) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(doing, p, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void sync_folder_of(const path& p) {
    path dir = p.parent_path();
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new file named `name` in the folder of `p`, opened for writing. The name is one of the register's
// fixed temporary names: one lying there already was left by a change cut short, and gives way.
std::pair<int, path> temp_beside(const path& p, std::string_view name, mode_t mode, const std::string& doing) {
    const path t = p.parent_path() / std::string(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return {fd, t};
        if (errno != EEXIST || ::unlink(t.c_str()) != 0) os_fail(doing, p, errno);
    }
    os_fail(doing, p, EEXIST);
}

// Writes bytes into the temporary file `name` beside `target`, flushed to the disk, with the mode (and
// owner, where the OS allows it) of `keep`, or else `mode`; returns its path. Nothing is left behind
// when it fails.
path write_temp(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                const std::string& doing, const struct stat* keep = nullptr) {
    auto [fd, tmp] = temp_beside(target, name, mode, doing);
    fd_guard g(fd);
    try {
        write_all(fd, bytes.data(), bytes.size(), doing, target);
        if (keep) {
            if (::fchmod(fd, keep->st_mode & 07777) != 0) os_fail(doing, target, errno);
            if (::fchown(fd, keep->st_uid, keep->st_gid) != 0 && errno != EPERM) os_fail(doing, target, errno);
        }
        if (::fsync(fd) != 0) os_fail(doing, target, errno);
        if (g.close_now() != 0) os_fail(doing, target, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return tmp;
}

// The mode and owner of the ordinary file at `p`, which a file written in its place keeps; nullopt when
// there is none.
std::optional<struct stat> kept_facts(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

// Whoever reads `target` sees the old content or the new, never a part; a file it replaces keeps its
// mode and owner.
void replace_atomically(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                        const std::string& doing) {
    const std::optional<struct stat> keep = kept_facts(target);
    const path tmp = write_temp(target, name, bytes, mode, doing, keep ? &*keep : nullptr);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        os_fail(doing, target, e);
    }
    sync_folder_of(target);
}

file_kind kind_of(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return file_kind::none;
        os_fail("Looking at", p, errno);
    }
    if (S_ISREG(st.st_mode)) return file_kind::regular;
    if (S_ISDIR(st.st_mode)) return file_kind::directory;
    if (S_ISLNK(st.st_mode)) {
        struct stat to {};
        return ::stat(p.c_str(), &to) == 0 && S_ISDIR(to.st_mode) ? file_kind::directory : file_kind::symlink;
    }
    return file_kind::other;
}

// Opens a file for reading that must be an ordinary file: a FIFO or a device in its place neither blocks
// the program nor feeds it without end.
int open_regular(const path& p, int flags, const std::string& doing) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw failure(doing + " " + q(p) + " failed: it is not an ordinary file.");
    }
    return fd;
}

void check_readable(const path& p) {
    fd_guard fd(open_regular(p, O_RDONLY, "Opening the document"));
    if (fd.fd < 0) os_fail("Opening the document", p, errno);
}

bool rename_noreplace(const path& from, const path& to) {
    const int err = posix::rename_without_replacing(from, to);
    if (err == 0) return true;
    if (err == EEXIST) os_fail("Moving the document to", to, err);
    // Another filesystem, one with neither rename-without-replacing nor hard links, or any other refusal
    // of the rename: the document is copied instead (the copy path needs neither call).
    return false;
}

void copy_noreplace(const path& from, const path& to) {
    const std::string doing = "Copying the document to";
    fd_guard in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.fd < 0) os_fail("Opening the document", from, errno);
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) os_fail("Opening the document", from, errno);
    if (!S_ISREG(st.st_mode)) throw failure("Copying " + q(from) + " failed: it is not an ordinary file.");
    // The copy is made under a temporary name beside `to` and takes the document's name only when it
    // is whole and on the disk, so a copy cut short, even by a crash, never stands under that name.
    auto [fd, tmp] = temp_beside(to, temp_names::copy, 0600, doing);
    fd_guard out(fd);
    try {
        char buf[1 << 16];
        for (;;) {
            ssize_t n = ::read(in.fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                os_fail("Reading the document", from, errno);
            }
            if (n == 0) break;
            write_all(out.fd, buf, static_cast<std::size_t>(n), doing, to);
        }
        if (::fchmod(out.fd, st.st_mode & 07777) != 0) os_fail(doing, to, errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.fd, times) != 0) os_fail(doing, to, errno);
        if (::fsync(out.fd) != 0) os_fail(doing, to, errno);
        if (out.close_now() != 0) os_fail(doing, to, errno);
        // The whole copy takes the document's name, never replacing anything there, also where the
        // filesystem has neither rename-without-replacing nor hard links.
        if (const int e = posix::place_without_replacing(tmp, to)) os_fail(doing, to, e);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    sync_folder_of(to);
}

void remove_file(const path& p) {
    if (::unlink(p.c_str()) != 0) os_fail("Removing", p, errno);
}

std::optional<std::string> read_file(const path& p) {
    fd_guard fd(open_regular(p, O_RDONLY, "Reading"));
    if (fd.fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        os_fail("Reading", p, errno);
    }
    return read_all(fd.fd, "Reading", p);
}

void write_file_atomic(const path& p, const std::string& bytes) {
    replace_atomically(p, temp_names::shortcut, bytes, 0644, "Writing");
}

std::optional<file_facts> facts(const path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        os_fail("Looking at", p, errno);
    }
    return file_facts{.device = static_cast<std::uint64_t>(st.st_dev),
                      .inode = static_cast<std::uint64_t>(st.st_ino),
                      .size = static_cast<std::uint64_t>(st.st_size),
                      .write_time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void write_new_file(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    fd_guard fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.fd < 0) os_fail(doing, p, errno);
    try {
        write_all(fd.fd, bytes.data(), bytes.size(), doing, p);
        if (::fsync(fd.fd) != 0) os_fail(doing, p, errno);
        if (fd.close_now() != 0) os_fail(doing, p, errno);
    } catch (...) {
        ::unlink(p.c_str());
        throw;
    }
    sync_folder_of(p);
}

std::uint64_t filetime(const struct timespec& t) {
    constexpr std::int64_t unix_to_1601 = 11644473600LL;
    return static_cast<std::uint64_t>((t.tv_sec + unix_to_1601) * 10000000LL + t.tv_nsec / 100);
}

// The shortcut's bytes, with what the header records about `described` (the target, or the document
// that is about to become it: a move keeps its size, times and mode).
std::string shortcut_bytes(const path& link, const std::string& target, const path& described) {
    shell_link::target_facts facts;
    struct stat st {};
    if (::stat(described.c_str(), &st) == 0) {
        facts.attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
        if (!(st.st_mode & 0222)) facts.attributes |= 0x01;  // read-only
        facts.creation_time = filetime(st.st_mtim);
        facts.access_time = filetime(st.st_atim);
        facts.write_time = filetime(st.st_mtim);
        facts.file_size = static_cast<std::uint32_t>(st.st_size);
    }
    std::optional<std::string> existing;
    if (kind_of(link) == file_kind::regular) existing = read_file(link);
    try {
        return shell_link::write(target, facts, existing, system_code_page());
    } catch (const shell_link::bad_target& e) {
        throw failure(e.what());
    }
}

path stage_shortcut(const path& link, const std::string& target, const path& source) {
    // A shortcut rewritten under its number keeps its mode and owner.
    const std::optional<struct stat> keep = kept_facts(link);
    return write_temp(link, temp_names::shortcut, shortcut_bytes(link, target, source), 0644, "Saving the shortcut",
                      keep ? &*keep : nullptr);
}

void save_shortcut(const path& link, const std::string& target, const path& staged) {
    const std::string doing = "Saving the shortcut";
    if (staged.empty())
        return replace_atomically(link, temp_names::shortcut, shortcut_bytes(link, target, to_path(target)), 0644,
                                  doing);
    if (::rename(staged.c_str(), link.c_str()) != 0) {
        const int e = errno;
        ::unlink(staged.c_str());
        os_fail(doing, link, e);
    }
    sync_folder_of(link);
}

// The full path of a program found on PATH, as the shell would find it, without a shell.
std::string find_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

// Starts `program target` detached: a short-lived child starts the opener and ends at once, so the
// opener belongs to init and never becomes our zombie. A pipe closed on exec tells whether it started.
void start_detached(const std::string& program, const std::string& target) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) os_fail("Starting", program, errno);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        os_fail("Starting", program, e);
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        pid_t opener = ::fork();
        if (opener == 0) {
            ::execve(program.c_str(), argv, environ);
            int e = errno;
            (void)!::write(pipefd[1], &e, sizeof e);
            ::_exit(127);
        }
        if (opener < 0) {
            int e = errno;
            (void)!::write(pipefd[1], &e, sizeof e);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    if (n == static_cast<ssize_t>(sizeof err)) os_fail("Starting", program, err);
}

void shell_open(const path& link) {
    const std::string doing = "Opening the shortcut";
    std::optional<std::string> bytes = read_file(link);
    if (!bytes) os_fail(doing, link, ENOENT);
    if (!shell_link::is_shell_link(*bytes))
        throw failure(doing + " " + q(link) + " failed: it is not a Windows shortcut.");
    std::optional<std::string> target =
        shell_link::read_target(*bytes, system_code_page(), from_path(link.parent_path()));
    if (!target) throw failure(doing + " " + q(link) + " failed: it names no target.");
    if (kind_of(to_path(*target)) == file_kind::none)
        throw failure(doing + " " + q(link) + " failed: its target \"" + *target + "\" no longer exists.");
    const std::string opener = find_on_path("xdg-open");
    if (opener.empty()) throw failure(doing + " " + q(link) + " failed: the desktop opener xdg-open is not on PATH.");
    start_detached(opener, *target);
}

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
            if (!posix::cannot_do(errno)) os_fail(doing, p, errno);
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

// flock on a descriptor of sett.txt opened for reading: the text stays free to read and write for
// everyone, and the lock goes with the descriptor, on every way out.
struct posix_register_lock;
// The register's lock that this process holds, if any, so that replacing sett.txt can take it along.
posix_register_lock* held_here = nullptr;

struct posix_register_lock : register_lock {
    fd_guard fd;
    explicit posix_register_lock(int f) : fd(f) {}
    ~posix_register_lock() override {
        if (held_here == this) held_here = nullptr;
    }
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Replacing sett.txt under the register's lock takes the lock along: the staged file, which no one else
// has open, is locked before it takes the name, and the old file's lock goes only after that. So there is
// no moment at which the file under the name is free while the change is still under way.
struct lock_handover {
    int staged_fd = -1;
    lock_handover(const path& target, const path& staged) {
        struct stat locked {};
        struct stat now {};
        if (!held_here || ::fstat(held_here->fd.fd, &locked) != 0 || ::stat(target.c_str(), &now) != 0 ||
            !same_file(locked, now))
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
        ::close(held_here->fd.fd);
        held_here->fd.fd = staged_fd;
        staged_fd = -1;
    }
    ~lock_handover() {
        if (staged_fd >= 0) ::close(staged_fd);
    }
    lock_handover(const lock_handover&) = delete;
    lock_handover& operator=(const lock_handover&) = delete;
};

void commit_settings(const path& p, const path& staged) {
    const std::string doing = "Replacing the settings file";
    try {
        const path target = settings_target(p, doing);
        lock_handover handover(target, staged);
        if (::rename(staged.c_str(), target.c_str()) != 0) os_fail(doing, p, errno);
        handover.done();
        sync_folder_of(target);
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
        while (::flock(held->fd.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) os_fail(doing, p, errno);
            waiting.before_next_try();
        }
        // Replacing sett.txt puts a new file under its name, and a lock on the old one guards nothing:
        // the lock counts only when the file locked is still the one at the path.
        struct stat locked {};
        struct stat now {};
        if (::fstat(held->fd.fd, &locked) != 0) os_fail(doing, p, errno);
        if (::stat(p.c_str(), &now) != 0) os_fail(doing, p, errno);
        if (same_file(locked, now)) {
            held_here = held.get();
            return held;
        }
    }
}

}  // namespace

const platform& real_platform() {
    static const platform p{
        .kind = kind_of,
        .check_readable = check_readable,
        .rename_noreplace = rename_noreplace,
        .copy_noreplace = copy_noreplace,
        .facts = facts,
        .write_new_file = write_new_file,
        .remove_file = remove_file,
        .read_file = read_file,
        .write_file_atomic = write_file_atomic,
        .stage_shortcut = stage_shortcut,
        .save_shortcut = save_shortcut,
        .shell_open = shell_open,
        .read_settings = read_settings,
        .open_settings = open_settings,
        .stage_settings = stage_settings,
        .commit_settings = commit_settings,
        .rewrite_settings = rewrite_settings,
        .settings_staged = settings_staged,
        .lock_register = lock_register,
    };
    return p;
}

}  // namespace skrilon
