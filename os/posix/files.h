#pragma once
// Files and the register's temporary names on POSIX: what every service file of this side builds on
// (descriptors, whole reads and writes, folder flushes, temporary files beside a target, the one test of
// "the same file"). files.cpp also defines the services that look at, read, write and remove single
// files (os/services.h).
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/platform.h"

namespace skrilon::posix {

using path = std::filesystem::path;

// A path in quotes, as sentences show it.
std::string q(const path& p);

// Ends the step: `doing` `p` failed, with the OS's reason for `err`.
[[noreturn]] void os_fail(const std::string& doing, const path& p, int err);

// A descriptor closed on every way out.
struct fd_guard {
    int fd = -1;
    explicit fd_guard(int f) : fd(f) {}
    ~fd_guard();
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    // Closes now and reports whether the close itself succeeded (it can report a late write error).
    int close_now();
};

// The whole rest of an open file; every byte of `data`. Both throw as `doing` `p`.
std::string read_all(int fd, const std::string& doing, const path& p);
void write_all(int fd, const char* data, std::size_t size, const std::string& doing, const path& p);
// The same from the start of the file, whatever the descriptor's offset: pread and pwrite, so that no
// seek is asked for first.
std::string read_from_start(int fd, const std::string& doing, const path& p);
void write_from_start(int fd, const std::string& bytes, const std::string& doing, const path& p);

// Two paths name the same file when device and inode agree.
bool same_file(const struct stat& a, const struct stat& b);

// What the seam tells of a file, from its stat.
file_facts facts_of(const struct stat& st);

// The folder that holds `p` as text ("." for a bare name), and the file `name` beside `p`: taken from
// the path's text, so that no path is split into its parts again to find them.
std::string folder_text(const path& p);
path beside(const path& p, std::string_view name);

// Flushes the folder that holds `p`, so that a name just made, changed or removed there is on the disk.
// A folder that cannot be opened or flushed ends the step as `doing` `p`; a filesystem that cannot flush
// folders at all (fsync answers EINVAL) has nothing more to do.
void sync_folder_of(const path& p, const std::string& doing);

// A new file named `name` in the folder of `p`, opened for writing. The name is one of the register's
// fixed temporary names: one lying there already was left by a change cut short, and gives way (a folder
// under the name is set aside, side::set_aside), or, where
// the change asked to be told (`taken` told: its lock is not settled), stays as it is, and
// temp_name_taken is thrown. Where it cannot be made (or the one there removed), `or_none`, when given and
// asked with the OS's reason, may turn the failure into {-1, empty path}.
using refusal = std::function<bool(int err)>;
std::pair<int, path> temp_beside(const path& p, std::string_view name, mode_t mode, const std::string& doing,
                                 const refusal& or_none = {}, leftover taken = leftover::replaced);

// While one lives, the files that this thread makes for the register (its staged files, its records and
// its shortcuts) may be read by everyone who may read sett.txt, whose mode it is given, whatever the
// clerk's umask takes away: with a umask of 077, a clerk would otherwise leave shortcuts that no other
// clerk of the office may open, and a record of a filing cut short that no other desk may read to finish
// it. The register's lock holds one, and is let go on the thread that took it.
class readable_like_sett {
public:
    explicit readable_like_sett(mode_t sett_mode);
    ~readable_like_sett();
    readable_like_sett(const readable_like_sett&) = delete;
    readable_like_sett& operator=(const readable_like_sett&) = delete;

private:
    mode_t before_;
};

// Gives the file just made at `fd` with `mode` the read bits of sett.txt (readable_like_sett) that the
// umask took from it; asks nothing where the umask took none of them. Where the filesystem refuses, the
// file keeps the mode it was made with.
void give_sett_readers(int fd, mode_t mode);

// Whether a refused change of a file's mode or times (`err`) comes from a filesystem that sets them
// itself and lets only the owner it names change them (a drive mounted for another user): the file just
// made then keeps what the filesystem gave it. A user always owns the file it has just made elsewhere.
bool set_by_the_filesystem(int err);

// Whether a folder (not a symbolic link to one) lies at `p`.
bool is_folder(const path& p);

// Writes bytes into the temporary file `name` beside `target`, flushed to the disk, with the mode (and
// owner, where the OS allows it) of `keep`, or else `mode`; returns its path, or an empty one where
// `or_none` turned the failure to make it into none (temp_beside). Nothing is left behind when it fails.
path write_temp(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                const std::string& doing, const struct stat* keep = nullptr, const refusal& or_none = {},
                leftover taken = leftover::replaced);

// The mode and owner of the ordinary file at `p`, which a file written in its place keeps; nullopt when
// there is none.
std::optional<struct stat> kept_facts(const path& p);

// Whoever reads `target` sees the old content or the new, never a part; a file it replaces keeps its
// mode and owner.
void replace_atomically(const path& target, std::string_view name, const std::string& bytes, mode_t mode,
                        const std::string& doing);

// Runs `call`, a rename or a removal (0, or -1 with errno set), again while it fails with EBUSY, for up
// to a second, and returns its last result. A file server refuses to rename or remove a file that is
// open, and a FUSE client (smbnetfs) tells the server of this desk's own close of a file a moment after
// close() has returned (measured: up to 25 ms), so a file just written or read may still be busy there.
// On a local filesystem EBUSY means a mount point, which stays so: it then costs the second.
int unless_busy(const std::function<int()>& call);

// Opens a file that must be an ordinary file: a FIFO or a device in its place neither blocks the program
// nor feeds it without end. Returns -1 with errno set when it cannot be opened.
int open_regular(const path& p, int flags, const std::string& doing);

}  // namespace skrilon::posix
