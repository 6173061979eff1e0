// What a register on a file server needs to know of it on POSIX: whether this desk's locks reach the
// server, and the server's own clock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string_view>

#include "os/posix/files.h"
#include "os/services.h"

namespace skrilon::side {

using namespace posix;

namespace {

// The filesystem's type, source and options of the mount that holds the files of device `dev`, from
// /proc/self/mountinfo (whose third field is major:minor, and whose part after " - " is those three);
// "" when it is not found.
std::string mount_options(dev_t dev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno;
        fields >> id >> parent >> devno;
        if (devno != want) continue;
        const std::size_t dash = line.find(" - ");
        return dash == std::string::npos ? std::string() : line.substr(dash + 3);
    }
    return {};
}

bool has_option(const std::string& options, std::string_view option) {
    std::size_t at = 0;
    while ((at = options.find(option, at)) != std::string::npos) {
        const bool starts = at == 0 || options[at - 1] == ',' || options[at - 1] == ' ';
        const std::size_t end = at + option.size();
        if (starts && (end == options.size() || options[end] == ',' || options[end] == ' ')) return true;
        at = end;
    }
    return false;
}

}  // namespace

bool locks_stay_local(const path& p) {
    struct statfs fs {};
    if (::statfs(p.c_str(), &fs) != 0) os_fail("Looking at the filesystem of", p, errno);
    constexpr auto fuse = 0x65735546L, nfs = 0x6969L, cifs = 0xFF534D42L, smb2 = 0xFE534D42L;
    const auto type = static_cast<long>(fs.f_type);
    if (type == fuse) return true;
    if (type != nfs && type != cifs && type != smb2) return false;
    // Kernel clients pass locks to the server, unless mounted to keep them here.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) os_fail("Looking at", p, errno);
    const std::string options = mount_options(st.st_dev);
    return type == nfs ? has_option(options, "local_lock=all") || has_option(options, "local_lock=flock") ||
                             has_option(options, "nolock")
                       : has_option(options, "nobrl");
}

std::int64_t filesystem_time(const path& folder) {
    const std::string doing = "Asking for the time of the filesystem of";
    const path probe = folder / std::string(temp_names::clock);
    // Another desk asking at the same moment may remove the file before it is looked at: it is asked
    // again then.
    for (int attempt = 0;; ++attempt) {
        const auto make = [&] {
            return ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        };
        fd_guard fd(make());
        // A folder under the probe's name is set aside (set_aside), with what it holds.
        if (fd.fd < 0 && errno == EISDIR && is_folder(probe)) {
            set_aside(probe);
            fd.fd = make();
        }
        if (fd.fd < 0) os_fail(doing, folder, errno);
        write_all(fd.fd, "t", 1, doing, folder);
        if (fd.close_now() != 0) os_fail(doing, folder, errno);
        // Written and closed, the file has the time at which the filesystem (the server) wrote it.
        const std::optional<file_facts> f = facts(probe);
        // Another desk asking at the same moment may hold it open: it then removes it.
        unless_busy([&] { return ::unlink(probe.c_str()); });
        if (f) return f->write_time;
        if (attempt == 4) os_fail(doing, folder, ENOENT);
    }
}

}  // namespace skrilon::side
