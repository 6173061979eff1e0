/*
 * Converts between UTF-8 text and paths without going through the system's own narrow encoding.
 */
#include "os/path_text.h"

#include "os/failure.h"

namespace skrilon {

std::filesystem::path to_path(std::string_view utf8) {
    // Only the part before the NUL is quoted, as what() would end there anyway.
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

}  // namespace skrilon
