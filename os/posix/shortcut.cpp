// Shortcuts on POSIX: the Shell Link written by the project's own writer, with what the header records
// about the target taken from the file, staged beside the link and renamed into place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "os/codepage.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/posix/files.h"
#include "os/services.h"
#include "shell_link/shell_link.h"

namespace skrilon::side {

using namespace posix;

namespace {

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

}  // namespace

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
    if (unless_busy([&] { return ::rename(staged.c_str(), link.c_str()); }) != 0) {
        const int e = errno;
        ::unlink(staged.c_str());
        os_fail(doing, link, e);
    }
    sync_folder_of(link, doing);
}

}  // namespace skrilon::side
