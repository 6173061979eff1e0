/*
 * Answers questions about names, shortcuts and paths in the register, and makes the place of a
 * shortcut ready before one is written there. The name checks work on text alone, while the path
 * checks ask the platform what lies on disk. They come together in clear_shortcut_place, which
 * reads what lies at the path, compares its target and its folder, and then returns, renames or
 * throws. No state is kept between calls.
 */
#include "filing/register_files.h"

#include <algorithm>
#include <optional>

#include "os/codepage.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"

namespace skrilon {

// The comparison is exact, letter case included. A temporary name added to temp_names must be
// added to this list too, or it is not recognised here.
bool is_temp_name(std::string_view name) {
    for (std::string_view t :
         {temp_names::journal, temp_names::count, temp_names::shortcut, temp_names::copy, temp_names::writing,
          temp_names::lock, temp_names::lock_break, temp_names::lock_queue, temp_names::clock})
        if (name == t) return true;
    return false;
}

bool same_name(std::string_view a, std::string_view b) {
    // Folds A to Z by hand, so the result does not depend on the locale; bytes outside ASCII must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<count_number> shortcut_number(std::string_view name) {
    constexpr std::string_view ext = ".lnk";
    // The length test comes first: a bare ".lnk" has no number, and a shorter name would make the
    // subtraction wrap around. For "42.LNK", 6 - 4 leaves "42" to be read.
    if (name.size() <= ext.size() || !same_name(name.substr(name.size() - ext.size()), ext)) return std::nullopt;
    const std::optional<count_number> n = read_count(name.substr(0, name.size() - ext.size()));
    // Only the form the register writes: digits without leading zeros, a minus sign in front or none.
    if (!n || write_count(*n) != name.substr(0, name.size() - ext.size())) return std::nullopt;
    return n;
}

bool is_shortcut_name(std::string_view name) {
    return shortcut_number(name).has_value();
}

bool shortcut_leads_to(const std::string& bytes, const std::filesystem::path& link, const std::string& target) {
    auto slashes_alike = [](std::string p) {
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    };
    const std::optional<std::string> t = shell_link::read_target(bytes, system_code_page(), from_path(folder_of(link)));
    // Only the slashes are evened out, so a target that differs in letter case counts as another
    // one. A link whose target cannot be read leads nowhere and gives false.
    return t && slashes_alike(*t) == slashes_alike(target);
}

bool same_file(const platform& os, const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::optional<file_facts> fa = os.facts(a);
    // Two missing paths are not the same file.
    if (!fa) return false;
    const std::optional<file_facts> fb = os.facts(b);
    return fb && fa->device == fb->device && fa->inode == fb->inode;
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    std::filesystem::path folder = p.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

std::optional<std::string> clear_shortcut_place(const sett_file& file, const std::filesystem::path& link,
                                                const std::string& link_text, const std::filesystem::path& files_folder,
                                                const std::string& filed) {
    const platform& os = *file.os;
    const file_kind kind = os.kind(link);
    if (kind == file_kind::none) return std::nullopt;
    if (kind == file_kind::regular) {
        std::optional<std::string> bytes = os.read_file(link);
        // The file went away between the look at its kind and this read: the empty result tells
        // the caller that the place is free.
        if (!bytes) return bytes;
        if (shell_link::is_shell_link(*bytes)) {
            // A shortcut of the register left under a later number, to be written anew; in a links folder
            // that is the files folder, it may as well be a clerk's own shortcut filed there as a letter.
            if (shortcut_leads_to(*bytes, link, filed) || !same_file(os, folder_of(link), files_folder)) return bytes;
            throw failure("the shortcut path " + in_quotes(link_text) +
                          " holds a Windows shortcut that leads elsewhere, and where the links folder is the files "
                          "folder it may be a filed document, whose place a shortcut never takes.");
        }
    }
    // A regular file that gets here is no Shell Link, since the branch above has returned or
    // thrown for those.
    const std::string what = kind == file_kind::directory ? "a folder"
                             : kind == file_kind::regular ? "a file that is not a Windows shortcut"
                                                          : "something that is not an ordinary file";
    // Checked before anything is renamed, and by device and inode, so a links folder spelled
    // differently from the files folder is still recognised.
    if (same_file(os, folder_of(link), files_folder))
        throw failure("the shortcut path " + in_quotes(link_text) + " holds " + what +
                      ", and a shortcut never takes its place.");
    std::filesystem::path aside;
    try {
        aside = os.set_aside(link);
    } catch (const failure& e) {
        throw failure("the shortcut path " + in_quotes(link_text) + " holds " + what +
                      ", which a shortcut never takes the place of, and it could not be set aside: " + e.what());
    }
    // Told only after the rename, since the sentence gives the new name.
    tell(file, "The shortcut path " + in_quotes(link_text) + " held " + what +
                   ", which a shortcut never takes the place of; it was renamed to " + in_quotes(from_path(aside)) +
                   " with everything in it, and the register goes on.");
    return std::nullopt;
}

void stage_record_again(const platform& os, const std::filesystem::path& link,
                        const std::filesystem::path& staged_link) noexcept {
    try {
        // The bytes are copied unchanged, so the record names the same document as the shortcut,
        // which itself stays in place.
        if (const std::optional<std::string> bytes = os.read_file(link)) os.write_new_file(staged_link, *bytes);
    } catch (const failure&) {
    }
}

}  // namespace skrilon
