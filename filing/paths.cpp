#include "filing/paths.h"

#include "filing/platform.h"
#include "settings/failure.h"

namespace skrilon {

std::filesystem::path to_path(std::string_view utf8) {
    if (utf8.find('\0') != std::string_view::npos)
        throw failure("The path \"" + std::string(utf8.substr(0, utf8.find('\0'))) +
                      "\" has a NUL character in it and cannot be used.");
    std::u8string u(utf8.begin(), utf8.end());
    return std::filesystem::path(u);
}

std::string from_path(const std::filesystem::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

std::string filed_path(std::string_view files_folder, std::string_view name) {
    std::string out(files_folder);
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += path_separator;
    return out.append(name);
}

std::string shortcut_path(std::string_view links_folder, std::string_view number) {
    std::string out(links_folder);
    out += path_separator;
    out.append(number);
    return out + ".lnk";
}

std::string document_name(std::string_view document_path) {
    std::size_t cut = document_path.find_last_of(path_separator == '\\' ? "\\/" : "/");
    return std::string(cut == std::string_view::npos ? document_path : document_path.substr(cut + 1));
}

}  // namespace skrilon
