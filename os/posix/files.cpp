// Files and the register's temporary names on POSIX: the helpers every service file of this side uses,
// and the services that look at, read, write and remove single files.
#include "os/posix/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/posix/moves.h"
#include "os/quote.h"
#include "os/services.h"

namespace skrilon::posix {

std::string q(const path& p) {
    return in_quotes(from_path(p));
}

void os_fail(const std::string& doing, const path& p, int err) {
    throw failure(doing + " " + q(p) + " failed: " + std::strerror(err) + ".");
}

fd_guard::~fd_guard() {
    if (fd >= 0) ::close(fd);
}

int fd_guard::close_now() {
    int r = ::close(fd);
    fd = -1;
    return r;
}

namespace {

// The process's umask, asked once as the program starts, before any thread of its own: the program never
// changes it.
const mode_t umask_at_start = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}();

// The read bits of sett.txt while this thread holds the register's lock (readable_like_sett), else 0.
thread_local mode_t sett_readers = 0;

}  // namespace

readable_like_sett::readable_like_sett(mode_t sett_mode) : before_(sett_readers) {
    sett_readers = sett_mode & 0444;
}

readable_like_sett::~readable_like_sett() {
    sett_readers = before_;
}

void give_sett_readers(int fd, mode_t mode) {
    const mode_t made = mode & ~umask_at_start & 07777;
    // A filesystem whose modes are not its own (a file server's, through FUSE) may refuse the change:
    // the file then keeps the mode it was made with, and the change of the register goes on.
    if ((made | sett_readers) != made) (void)::fchmod(fd, made | sett_readers);
}

bool set_by_the_filesystem(int err) {
    return err == EPERM || err == EOPNOTSUPP;
}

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

std::string read_from_start(int fd, const std::string& doing, const path& p) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(doing, p, errno);
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

void write_from_start(int fd, const std::string& bytes, const std::string& doing, const path& p) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            os_fail(doing, p, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

file_facts facts_of(const struct stat& st) {
    auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return file_facts{.device = static_cast<std::uint64_t>(st.st_dev),
                      .inode = static_cast<std::uint64_t>(st.st_ino),
                      .size = static_cast<std::uint64_t>(st.st_size),
                      .write_time = ns(st.st_mtim),
                      .access_time = ns(st.st_atim),
                      .read_only = (st.st_mode & 0222) == 0};
}

std::string folder_text(const path& p) {
    const std::string& s = p.native();
    const std::size_t cut = s.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : s.substr(0, cut);
}

path beside(const path& p, std::string_view name) {
    const std::string& s = p.native();
    const std::size_t cut = s.find_last_of('/');
    return path(cut == std::string::npos ? std::string(name) : s.substr(0, cut + 1).append(name));
}

void sync_folder_of(const path& p, const std::string& doing) {
    const std::string dir = folder_text(p);
    fd_guard fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0 && (::fsync(fd.fd) == 0 || errno == EINVAL)) return;
    const int err = errno;
    throw failure(doing + " " + q(p) + " failed: its folder " + q(dir) +
                  " could not be flushed to the disk: " + std::strerror(err) + ".");
}

int unless_busy(const std::function<int()>& call) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const int r = call();
        if (r == 0 || errno != EBUSY || std::chrono::steady_clock::now() >= until) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

namespace {

// The failure to remove `left`, a file under one of the register's temporary names, for `doing` on
// `named`. Where it is another user's, in a folder with the sticky bit, the sentence says so: only a
// change of the folder ends that, and the OS's own reason does not tell which.
[[noreturn]] void leftover_stays(const std::string& doing, const path& named, const path& left, int err) {
    struct stat file {};
    struct stat folder {};
    if ((err == EPERM || err == EACCES) && ::lstat(left.c_str(), &file) == 0 && file.st_uid != ::geteuid() &&
        ::stat(folder_text(left).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0)
        throw failure(doing + " " + q(named) + " failed: " + q(left) +
                      " was left by another user's change cut short, and the sticky bit of its folder lets no one "
                      "else remove it (the register's folders need no sticky bit: chmod -t).");
    os_fail(doing, named, err);
}

}  // namespace

std::pair<int, path> temp_beside(const path& p, std::string_view name, mode_t mode, const std::string& doing,
                                 const refusal& or_none, leftover taken) {
    const path t = beside(p, name);
    int err = EEXIST;
    bool left = false;  // a file under the name that could not be removed
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return {fd, t};
        err = errno;
        if (err != EEXIST) break;
        if (taken == leftover::told)
            throw temp_name_taken(doing + " " + q(p) + " failed: " + q(t) + " was left by a change cut short.");
        if (unless_busy([&] { return ::unlink(t.c_str()); }) != 0) {
            err = errno;
            left = !is_folder(t);
            if (left) break;
            side::set_aside(t);
        }
    }
    if (or_none && or_none(err)) return {-1, path()};
    if (left) leftover_stays(doing, p, t, err);
    os_fail(doing, p, err);
}

bool is_folder(const path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

path write_temp(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                const std::string& doing, const struct stat* keep, const refusal& or_none, leftover taken) {
    auto [fd, tmp] = temp_beside(target, name, mode, doing, or_none, taken);
    if (fd < 0) return {};
    fd_guard g(fd);
    try {
        write_all(fd, bytes.data(), bytes.size(), doing, target);
        if (keep) {
            if (::fchmod(fd, keep->st_mode & 07777) != 0 && !set_by_the_filesystem(errno))
                os_fail(doing, target, errno);
            if (::fchown(fd, keep->st_uid, keep->st_gid) != 0 && errno != EPERM) os_fail(doing, target, errno);
        } else {
            give_sett_readers(fd, mode);
        }
        if (::fsync(fd) != 0) os_fail(doing, target, errno);
        if (g.close_now() != 0) os_fail(doing, target, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    return tmp;
}

std::optional<struct stat> kept_facts(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st;
}

void replace_atomically(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                        const std::string& doing) {
    const std::optional<struct stat> keep = kept_facts(target);
    const path tmp = write_temp(target, name, bytes, mode, doing, keep ? &*keep : nullptr);
    if (unless_busy([&] { return ::rename(tmp.c_str(), target.c_str()); }) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        os_fail(doing, target, e);
    }
    sync_folder_of(target, doing);
}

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

}  // namespace skrilon::posix

namespace skrilon::side {

using namespace posix;

path set_aside(const path& p) {
    const std::string doing = "Setting aside";
    for (int k = 1; k <= 1000; ++k) {
        const path to(p.native() + " set aside " + std::to_string(k));
        int err = rename_without_replacing(p, to);
        if (err == 0) return to;
        // A filesystem that renames only by replacing: a free name is taken by a plain rename, which can
        // put a folder only where nothing lies or an empty folder does.
        if (cannot_do(err)) {
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) continue;
            if (errno == ENOENT && unless_busy([&] { return ::rename(p.c_str(), to.c_str()); }) == 0) return to;
            err = errno;
        }
        if (err != EEXIST && err != ENOTEMPTY) os_fail(doing, p, err);
    }
    os_fail(doing, p, EEXIST);
}

file_look look(const path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        os_fail("Looking at", p, errno);
    }
    if (S_ISREG(st.st_mode)) return {file_kind::regular, facts_of(st)};
    if (S_ISDIR(st.st_mode)) return {file_kind::directory, facts_of(st)};
    if (S_ISLNK(st.st_mode)) {
        struct stat to {};
        if (::stat(p.c_str(), &to) == 0 && S_ISDIR(to.st_mode)) return {file_kind::directory, facts_of(to)};
        return {file_kind::symlink, facts_of(st)};
    }
    return {file_kind::other, facts_of(st)};
}

file_kind kind_of(const path& p) {
    return look(p).kind;
}

void check_readable(const path& p) {
    // The kernel's own answer to whether this user may open it for reading, without opening it.
    if (::faccessat(AT_FDCWD, p.c_str(), R_OK, AT_EACCESS) != 0) os_fail("Opening the document", p, errno);
}

void remove_file(const path& p) {
    if (unless_busy([&] { return ::unlink(p.c_str()); }) != 0) os_fail("Removing", p, errno);
}

path remove_leftover(const path& p) {
    if (unless_busy([&] { return ::unlink(p.c_str()); }) == 0 || errno == ENOENT) return {};
    const int err = errno;
    if (is_folder(p)) return set_aside(p);
    leftover_stays("Removing", p, p, err);
}

std::optional<std::string> read_file(const path& p) {
    fd_guard fd(open_regular(p, O_RDONLY, "Reading"));
    if (fd.fd < 0) {
        // Nothing there, or no folder where the path needs one.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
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
    return facts_of(st);
}

bool create_exclusive(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    fd_guard fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.fd < 0) {
        if (errno == EEXIST) return false;
        os_fail(doing, p, errno);
    }
    try {
        give_sett_readers(fd.fd, 0644);
        write_all(fd.fd, bytes.data(), bytes.size(), doing, p);
        if (::fsync(fd.fd) != 0) os_fail(doing, p, errno);
        if (fd.close_now() != 0) os_fail(doing, p, errno);
    } catch (...) {
        ::unlink(p.c_str());
        throw;
    }
    return true;
}

void write_new_file(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    if (!create_exclusive(p, bytes)) os_fail(doing, p, EEXIST);
    // Refused as a whole when its name may not be on the disk.
    try {
        sync_folder_of(p, doing);
    } catch (...) {
        ::unlink(p.c_str());
        throw;
    }
}

bool make_folder(const path& p) {
    const std::string doing = "Making the folder";
    if (::mkdir(p.c_str(), 0700) != 0) {
        if (errno == EEXIST) return false;
        os_fail(doing, p, errno);
    }
    // Whoever may change the folder it is in may remove it and what it holds, as with a file there.
    struct stat parent {};
    const path dir = p.parent_path().empty() ? path(".") : p.parent_path();
    if (::stat(dir.c_str(), &parent) == 0) ::chmod(p.c_str(), parent.st_mode & 07777);
    return true;
}

void remove_folder(const path& p) {
    // A file just removed from it may still be open on a file server, which keeps the folder from being
    // empty until it is closed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (::rmdir(p.c_str()) != 0) {
        if ((errno != EBUSY && errno != ENOTEMPTY) || std::chrono::steady_clock::now() >= until)
            os_fail("Removing the folder", p, errno);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void rewrite_file(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    // Open for reading too: smbnetfs cannot cut a file opened for writing only. A link that another clerk
    // put in the file's place between a read of it and this write would have this desk write another
    // file of its user's: it is refused.
    fd_guard fd(open_regular(p, O_RDWR | O_NOFOLLOW, doing));
    if (fd.fd < 0) os_fail(doing, p, errno);
    write_all(fd.fd, bytes.data(), bytes.size(), doing, p);
    if (::ftruncate(fd.fd, static_cast<off_t>(bytes.size())) != 0) os_fail(doing, p, errno);
    if (fd.close_now() != 0) os_fail(doing, p, errno);
}

}  // namespace skrilon::side
