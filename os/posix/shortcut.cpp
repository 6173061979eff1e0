// Shortcuts on POSIX: the Shell Link written by the project's own writer, with what the header records
// about the target taken from the file, staged in the files folder beside its target and renamed into
// place in the links folder.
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

std::uint64_t filetime(std::int64_t unix_ns) {
    constexpr std::int64_t unix_to_1601 = 11644473600LL;
    return static_cast<std::uint64_t>((unix_ns / 1000000000 + unix_to_1601) * 10000000LL + unix_ns % 1000000000 / 100);
}

// The shortcut's bytes, with what the header records about the target as `described` tells it (the
// target, or the document that is about to become it: a move keeps its size, times and mode), over the
// Shell Link `existing` already at the link's path.
std::string shortcut_bytes(const std::string& target, const std::optional<file_facts>& described, bool folder,
                           const std::optional<std::string>& existing) {
    shell_link::target_facts facts;
    if (described) {
        facts.attributes = folder ? 0x10 : 0x20;
        if (described->read_only) facts.attributes |= 0x01;
        facts.creation_time = filetime(described->write_time);
        facts.access_time = filetime(described->access_time);
        facts.write_time = filetime(described->write_time);
        facts.file_size = static_cast<std::uint32_t>(described->size);
    }
    try {
        return shell_link::write(target, facts, existing, system_code_page());
    } catch (const shell_link::bad_target& e) {
        throw failure(e.what());
    }
}

}  // namespace

path stage_shortcut(const path& link, const std::string& target, const file_facts& source,
                    const std::optional<std::string>& existing, const register_lock* held) {
    // A shortcut rewritten under its number keeps its mode and owner.
    const std::optional<struct stat> keep = existing ? kept_facts(link) : std::nullopt;
    // It is staged beside the document's place in the files folder, which its failure names after it.
    return write_temp(to_path(target), temp_names::shortcut, shortcut_bytes(target, source, false, existing), 0644,
                      "Saving the shortcut " + q(link) + " beside", keep ? &*keep : nullptr, {}, leftover_under(held));
}

void save_shortcut(const path& link, const std::string& target, const path& staged) {
    const std::string doing = "Saving the shortcut";
    if (staged.empty()) {
        // Written whole now: the target is asked for what the header records, and the link for what it
        // keeps.
        struct stat st {};
        const bool there = ::stat(to_path(target).c_str(), &st) == 0;
        std::optional<std::string> existing;
        if (kind_of(link) == file_kind::regular) existing = read_file(link);
        return replace_atomically(link, temp_names::shortcut,
                                  shortcut_bytes(target, there ? std::optional(facts_of(st)) : std::nullopt,
                                                 there && S_ISDIR(st.st_mode), existing),
                                  0644, doing);
    }
    if (unless_busy([&] { return ::rename(staged.c_str(), link.c_str()); }) != 0) {
        // The staged file stays for the caller, who removes it once the document is back where it was.
        const int e = errno;
        if (e != EXDEV) os_fail(doing, link, e);
        // The files folder and the links folder lie on different filesystems: the staged bytes are written
        // in the links folder, on the disk there before the staged file goes, which leaves the shortcut in
        // one place at least whatever stops this.
        const std::optional<std::string> bytes = read_file(staged);
        if (!bytes) os_fail(doing, link, ENOENT);
        replace_atomically(link, temp_names::shortcut, *bytes, 0644, doing);
        ::unlink(staged.c_str());
        return;
    }
    sync_folder_of(link, doing);
}

}  // namespace skrilon::side
