// A recorder of what a process changes in folders and what it flushes, loaded into it with LD_PRELOAD
// by the power-cut model (powercut_check.cpp). It passes every call on to the C library and, for those
// that succeed, appends one line to the file named by SKRILON_FS_TRACE:
//   create PATH DEV INO         a file was made under PATH (open with O_CREAT where nothing was)
//   rename FROM TO              a name moved (rename, renameat, renameat2)
//   link FROM TO                a second name
//   unlink PATH                 a name went
//   fsync_dir PATH              a folder was flushed: every change of its names so far is on the disk
//   fsync_file DEV INO BLOB     a file was flushed: its bytes as they were then are in the file BLOB
//   write DEV INO BLOB          a file's bytes were changed where they lie (pwrite, ftruncate): BLOB
//                               holds them as they are after the change
// Paths are absolute, with '%', tab and line breaks written as %XX. The blobs lie in SKRILON_FS_TRACE
// with ".blobs" added. Built without sanitizers, so that it can be loaded into any build of the program.
//
// With SKRILON_FS_FAIL_STEP set to N, the Nth call that could make such a line (an open that may create,
// a rename, link or removal, a flush, a write in place) fails with EIO and does nothing; the line
//   fail WHAT                   that call failed on purpose
// says so. With SKRILON_FS_FAIL_FLUSH set to "once" or "always", the flush of a file that this process
// has written in place (sett.txt) fails with EIO, the first time or every time, as a file server's does
// when it cannot take the bytes: the write is then not known to be on the disk, and the trace has no
// flush of it.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

template <class F>
F next_of(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using rename_fn = int (*)(const char*, const char*);
using renameat_fn = int (*)(int, const char*, int, const char*);
using renameat2_fn = int (*)(int, const char*, int, const char*, unsigned);
using linkat_fn = int (*)(int, const char*, int, const char*, int);
using unlinkat_fn = int (*)(int, const char*, int);
using path_fn = int (*)(const char*);
using fd_fn = int (*)(int);
using pwrite_fn = ssize_t (*)(int, const void*, size_t, off_t);
using ftruncate_fn = int (*)(int, off_t);

// The calls of the C library, which the recorder itself uses too (never its own wrappers).
open_fn real_open() {
    static const open_fn f = next_of<open_fn>("open");
    return f;
}

thread_local bool inside = false;  // the recorder's own calls are not recorded

// The descriptors written in place, and whether their next flush fails (SKRILON_FS_FAIL_FLUSH).
constexpr int max_fds = 1024;
bool written_in_place[max_fds];
int flushes_failed = 0;

void note_written(int fd) {
    if (fd >= 0 && fd < max_fds) written_in_place[fd] = true;
}

bool flush_fails(int fd) {
    static const char* how = ::getenv("SKRILON_FS_FAIL_FLUSH");
    if (!how || fd < 0 || fd >= max_fds || !written_in_place[fd]) return false;
    if (::strcmp(how, "always") != 0 && (::strcmp(how, "once") != 0 || flushes_failed > 0)) return false;
    ++flushes_failed;
    return true;
}

struct guard {
    bool was;
    guard() : was(inside) { inside = true; }
    ~guard() { inside = was; }
};

bool recording();
void put(const std::string& line);

// Whether this call is the one SKRILON_FS_FAIL_STEP names; it then fails with EIO, doing nothing.
bool step_fails(const char* what) {
    static const long n = ::getenv("SKRILON_FS_FAIL_STEP") ? ::atol(::getenv("SKRILON_FS_FAIL_STEP")) : 0;
    static long seen = 0;
    if (n <= 0 || !recording() || ++seen != n) return false;
    {
        guard g;
        put(std::string("fail\t") + what);
    }
    errno = EIO;
    return true;
}

int log_fd() {
    static int fd = -2;
    if (fd == -2) {
        const char* p = ::getenv("SKRILON_FS_TRACE");
        fd = p ? real_open()(p, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    return fd;
}

bool recording() {
    return !inside && log_fd() >= 0;
}

std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char b[4];
            ::snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void put(const std::string& line) {
    const std::string l = line + "\n";
    const char* p = l.data();
    std::size_t left = l.size();
    while (left > 0) {
        const ssize_t n = ::write(log_fd(), p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// The folder that `dirfd` is open on, or the working folder.
std::string folder_of_fd(int dirfd) {
    char buf[PATH_MAX];
    if (dirfd == AT_FDCWD) return ::getcwd(buf, sizeof buf) ? buf : ".";
    const std::string proc = "/proc/self/fd/" + std::to_string(dirfd);
    const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : ".";
}

std::string absolute(int dirfd, const char* p) {
    if (!p) return "";
    if (p[0] == '/') return p;
    return folder_of_fd(dirfd) + "/" + p;
}

std::string path_of_fd(int fd) {
    char buf[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

int blobs = 0;

// A copy of the bytes that `fd` holds now, read through a descriptor of our own (the caller's may be
// write-only), as a blob of the trace; its name.
std::string blob_of(int fd) {
    const char* trace = ::getenv("SKRILON_FS_TRACE");
    const std::string folder = std::string(trace) + ".blobs";
    ::mkdir(folder.c_str(), 0755);
    const std::string blob = folder + "/" + std::to_string(++blobs);
    const int in = real_open()(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    const int out = real_open()(blob.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in >= 0 && out >= 0) {
        char buf[65536];
        off_t at = 0;
        for (;;) {
            const ssize_t n = ::pread(in, buf, sizeof buf, at);
            if (n <= 0) break;
            if (::write(out, buf, static_cast<std::size_t>(n)) != n) break;
            at += n;
        }
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return blob;
}

// `kind` is fsync_file or write: a regular file's bytes as they are now.
void record_bytes(const char* kind, int fd) {
    guard g;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    put(std::string(kind) + "\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\t" +
        escaped(blob_of(fd)));
}

void record_fsync(int fd) {
    {
        guard g;
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            put("fsync_dir\t" + escaped(path_of_fd(fd)));
            return;
        }
    }
    record_bytes("fsync_file", fd);
}

// An open that may make a file: whether one lay there is looked at first.
template <class Call>
int opening(int dirfd, const char* p, int flags, Call call) {
    if (!recording() || !(flags & O_CREAT)) return call();
    if (step_fails("open")) return -1;
    const std::string at = absolute(dirfd, p);
    struct stat before {};
    bool was_there;
    {
        guard g;
        was_there = ::lstat(at.c_str(), &before) == 0;
    }
    const int fd = call();
    if (fd >= 0 && !was_there) {
        guard g;
        struct stat st {};
        ::fstat(fd, &st);
        put("create\t" + escaped(at) + "\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino));
    }
    return fd;
}

mode_t mode_arg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

void record_two(const char* op, int r, const std::string& from, const std::string& to) {
    if (r == 0) {
        guard g;
        put(std::string(op) + "\t" + escaped(from) + "\t" + escaped(to));
    }
}

}  // namespace

extern "C" {

int open(const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opening(AT_FDCWD, p, flags, [&] { return real_open()(p, flags, mode); });
}

int open64(const char* p, int flags, ...) {
    static const open_fn f = next_of<open_fn>("open64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opening(AT_FDCWD, p, flags, [&] { return f(p, flags, mode); });
}

int openat(int dirfd, const char* p, int flags, ...) {
    static const openat_fn f = next_of<openat_fn>("openat");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opening(dirfd, p, flags, [&] { return f(dirfd, p, flags, mode); });
}

int openat64(int dirfd, const char* p, int flags, ...) {
    static const openat_fn f = next_of<openat_fn>("openat64");
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return opening(dirfd, p, flags, [&] { return f(dirfd, p, flags, mode); });
}

int rename(const char* from, const char* to) {
    static const rename_fn f = next_of<rename_fn>("rename");
    if (step_fails("rename")) return -1;
    const int r = f(from, to);
    if (recording()) record_two("rename", r, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to));
    return r;
}

int renameat(int a, const char* from, int b, const char* to) {
    static const renameat_fn f = next_of<renameat_fn>("renameat");
    if (step_fails("rename")) return -1;
    const int r = f(a, from, b, to);
    if (recording()) record_two("rename", r, absolute(a, from), absolute(b, to));
    return r;
}

int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
    static const renameat2_fn f = next_of<renameat2_fn>("renameat2");
    if (step_fails("rename")) return -1;
    const int r = f(a, from, b, to, flags);
    if (recording()) record_two("rename", r, absolute(a, from), absolute(b, to));
    return r;
}

int link(const char* from, const char* to) {
    static const rename_fn f = next_of<rename_fn>("link");
    if (step_fails("link")) return -1;
    const int r = f(from, to);
    if (recording()) record_two("link", r, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to));
    return r;
}

int linkat(int a, const char* from, int b, const char* to, int flags) {
    static const linkat_fn f = next_of<linkat_fn>("linkat");
    if (step_fails("link")) return -1;
    const int r = f(a, from, b, to, flags);
    if (recording()) record_two("link", r, absolute(a, from), absolute(b, to));
    return r;
}

int unlink(const char* p) {
    static const path_fn f = next_of<path_fn>("unlink");
    if (step_fails("unlink")) return -1;
    const int r = f(p);
    if (r == 0 && recording()) {
        guard g;
        put("unlink\t" + escaped(absolute(AT_FDCWD, p)));
    }
    return r;
}

int unlinkat(int dirfd, const char* p, int flags) {
    static const unlinkat_fn f = next_of<unlinkat_fn>("unlinkat");
    if (step_fails("unlink")) return -1;
    const int r = f(dirfd, p, flags);
    if (r == 0 && recording() && !(flags & AT_REMOVEDIR)) {
        guard g;
        put("unlink\t" + escaped(absolute(dirfd, p)));
    }
    return r;
}

int close(int fd) {
    static const fd_fn f = next_of<fd_fn>("close");
    if (fd >= 0 && fd < max_fds) written_in_place[fd] = false;
    return f(fd);
}

int fsync(int fd) {
    static const fd_fn f = next_of<fd_fn>("fsync");
    if (step_fails("fsync")) return -1;
    if (flush_fails(fd)) {
        errno = EIO;
        return -1;
    }
    const int r = f(fd);
    if (r == 0 && recording()) record_fsync(fd);
    return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    static const pwrite_fn f = next_of<pwrite_fn>("pwrite");
    if (step_fails("write")) return -1;
    const ssize_t r = f(fd, buf, n, at);
    if (r > 0) note_written(fd);
    if (r > 0 && recording()) record_bytes("write", fd);
    return r;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
    static const pwrite_fn f = next_of<pwrite_fn>("pwrite64");
    if (step_fails("write")) return -1;
    const ssize_t r = f(fd, buf, n, at);
    if (r > 0) note_written(fd);
    if (r > 0 && recording()) record_bytes("write", fd);
    return r;
}

int ftruncate(int fd, off_t size) {
    static const ftruncate_fn f = next_of<ftruncate_fn>("ftruncate");
    if (step_fails("write")) return -1;
    const int r = f(fd, size);
    if (r == 0) note_written(fd);
    if (r == 0 && recording()) record_bytes("write", fd);
    return r;
}

int ftruncate64(int fd, off_t size) {
    static const ftruncate_fn f = next_of<ftruncate_fn>("ftruncate64");
    if (step_fails("write")) return -1;
    const int r = f(fd, size);
    if (r == 0) note_written(fd);
    if (r == 0 && recording()) record_bytes("write", fd);
    return r;
}

int fdatasync(int fd) {
    static const fd_fn f = next_of<fd_fn>("fdatasync");
    if (step_fails("fsync")) return -1;
    if (flush_fails(fd)) {
        errno = EIO;
        return -1;
    }
    const int r = f(fd);
    if (r == 0 && recording()) record_fsync(fd);
    return r;
}

}  // extern "C"
