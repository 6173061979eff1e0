// Moves and the copy path on POSIX: rename without replacing, its fallbacks where a filesystem lacks
// the calls, and the copy across filesystems.
#include "os/posix/moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/failure.h"
#include "os/platform.h"
#include "os/posix/files.h"
#include "os/services.h"

namespace skrilon::posix {

const rename_calls& real_rename_calls() {
    static const rename_calls calls{
        .rename_noreplace =
            [](const char* from, const char* to) {
                return unless_busy([&] { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); });
            },
        .link = [](const char* from, const char* to) { return ::link(from, to); },
        .rename = [](const char* from, const char* to) { return unless_busy([&] { return ::rename(from, to); }); },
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
    if (unless_busy([&] { return ::unlink(from.c_str()); }) != 0) {
        const int e = errno;
        ::unlink(to.c_str());
        return e;
    }
    return 0;
}

namespace {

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
        if (still_ours(to, mine)) unless_busy([&] { return ::unlink(to.c_str()); });
        return e;
    }
    return 0;
}

}  // namespace skrilon::posix

namespace skrilon::side {

using namespace posix;

bool rename_noreplace(const path& from, const path& to) {
    const int err = rename_without_replacing(from, to);
    if (err == 0) return true;
    if (err == EEXIST) os_fail("Moving the document to", to, err);
    // Another filesystem, one with neither rename-without-replacing nor hard links, or any other refusal
    // of the rename: the document is copied instead (the copy path needs neither call).
    return false;
}

std::string copy_noreplace(const path& from, const path& to) {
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
        // Where the filesystem sets modes and times itself (set_by_the_filesystem), the copy keeps what
        // it was made with, as a move across filesystems does, and says so.
        const int mode_err = ::fchmod(out.fd, st.st_mode & 07777) == 0 ? 0 : errno;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        const int times_err = ::futimens(out.fd, times) == 0 ? 0 : errno;
        for (const int err : {mode_err, times_err})
            if (err != 0 && !set_by_the_filesystem(err)) os_fail(doing, to, err);
        const auto reason = [](int err) { return std::string(" (") + std::strerror(err) + ")"; };
        std::string not_kept;
        if (mode_err != 0) not_kept = "its permissions" + (times_err == mode_err ? "" : reason(mode_err));
        if (times_err != 0)
            not_kept +=
                (mode_err != 0 ? " and " : "") + std::string("its access and modification times") + reason(times_err);
        if (::fsync(out.fd) != 0) os_fail(doing, to, errno);
        if (out.close_now() != 0) os_fail(doing, to, errno);
        // The whole copy takes the document's name, never replacing anything there, also where the
        // filesystem has neither rename-without-replacing nor hard links.
        if (const int e = place_without_replacing(tmp, to)) os_fail(doing, to, e);
        return not_kept;
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

void flush_folder(const path& folder) {
    fd_guard fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a filesystem that has no flush of a folder, and keeps its names as it does.
    if (fd.fd >= 0 && (::fsync(fd.fd) == 0 || errno == EINVAL)) return;
    os_fail("Flushing the folder", folder, errno);
}

}  // namespace skrilon::side
