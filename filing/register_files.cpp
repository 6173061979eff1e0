#include "filing/register_files.h"

#include <optional>

#include "os/failure.h"
#include "shell_link/shell_link.h"

namespace skrilon {

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

bool is_temp_name(std::string_view name) {
    for (std::string_view t : {temp_names::journal, temp_names::count, temp_names::shortcut, temp_names::copy})
        if (name == t) return true;
    return false;
}

bool same_file(const platform& os, const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::optional<file_facts> fa = os.facts(a);
    if (!fa) return false;
    const std::optional<file_facts> fb = os.facts(b);
    return fb && fa->device == fb->device && fa->inode == fb->inode;
}

std::filesystem::path folder_of(const std::filesystem::path& p) {
    std::filesystem::path folder = p.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

void check_shortcut_place(const platform& os, const std::filesystem::path& link, const std::string& link_text) {
    const file_kind kind = os.kind(link);
    if (kind == file_kind::none) return;
    if (kind == file_kind::regular) {
        const std::optional<std::string> bytes = os.read_file(link);
        if (!bytes || shell_link::is_shell_link(*bytes)) return;
    }
    throw failure("the shortcut path " + in_quotes(link_text) + " holds " +
                  (kind == file_kind::directory ? std::string("a folder")
                   : kind == file_kind::regular ? std::string("a file that is not a Windows shortcut")
                                                : std::string("something that is not an ordinary file")) +
                  ", and a shortcut never takes its place.");
}

}  // namespace skrilon
