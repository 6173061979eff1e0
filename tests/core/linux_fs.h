#pragma once
// Ways to make a file really refuse writes on Linux, also for root, for whom a read-only mode stops
// nothing: the immutable attribute (what chattr +i sets).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace skrilon::test {

// Sets or clears the immutable attribute; false where the filesystem or the rights do not allow it.
inline bool set_immutable(const std::filesystem::path& p, bool on) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// A file made read-only for everyone, root included, for the life of the guard. Without root a plain
// read-only mode does; as root the immutable attribute does.
struct read_only_file {
    std::filesystem::path path;
    bool ok = false;
    explicit read_only_file(std::filesystem::path p) : path(std::move(p)) {
        if (::geteuid() != 0) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                   std::filesystem::perms::others_read);
            ok = true;
        } else {
            ok = set_immutable(path, true);
        }
    }
    ~read_only_file() {
        if (::geteuid() == 0)
            set_immutable(path, false);
        else
            std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    read_only_file(const read_only_file&) = delete;
    read_only_file& operator=(const read_only_file&) = delete;
};

}  // namespace skrilon::test
