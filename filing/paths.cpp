/*
 * Joins and splits path strings as text alone, without looking at the disk.
 */
#include "filing/paths.h"

#include "os/platform.h"

namespace skrilon {

std::string filed_path(std::string_view files_folder, std::string_view name) {
    std::string out(files_folder);
    // The empty test comes first because back() on an empty string is undefined.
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
    // Where the separator is '/', a backslash is part of the name; a path ending in a separator
    // gives an empty name.
    std::size_t cut = document_path.find_last_of(path_separator == '\\' ? "\\/" : "/");
    return std::string(cut == std::string_view::npos ? document_path : document_path.substr(cut + 1));
}

}  // namespace skrilon
