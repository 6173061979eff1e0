#pragma once
// Moves and the copy path on POSIX: giving a file a new name without ever replacing what lies there, on
// every filesystem (moves.cpp also defines the move and copy services, os/services.h). The system calls
// of a rename are reached through `rename_calls`, so that a test can make any one of them refuse with any
// errno, as filesystems without rename-without-replacing or hard links do.
#include <filesystem>
#include <functional>

namespace skrilon::posix {

struct rename_calls {
    std::function<int(const char* from, const char* to)> rename_noreplace;  // renameat2(RENAME_NOREPLACE)
    std::function<int(const char* from, const char* to)> link;
    std::function<int(const char* from, const char* to)> rename;  // may replace
};

// The calls of this OS.
const rename_calls& real_rename_calls();

// Whether a refusal of renameat2 or link means "this filesystem cannot do that" (exFAT, FAT, many network
// shares answer EINVAL, ENOSYS, EPERM or EOPNOTSUPP) rather than a reason about these two paths.
bool cannot_do(int err);

// RENAME_NOREPLACE, else a hard link to the new name and the old one removed. Returns 0 or the errno of
// the step that refused: EEXIST when `to` is taken; one that cannot_do() accepts when the filesystem has
// neither call.
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                             const rename_calls& calls = real_rename_calls());

// rename_without_replacing, and on a filesystem with neither call: the name is taken first by an empty
// file of our own created with O_EXCL (which every filesystem has, and which fails when anything lies
// there), and `from` is renamed over that empty file, only after checking that the name still holds it.
// Nothing but our own empty file is ever replaced, and `to` never holds a part of `from`: a crash between
// the two steps leaves the empty file under the name and `from` whole. Returns 0 or the errno.
int place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            const rename_calls& calls = real_rename_calls());

}  // namespace skrilon::posix
