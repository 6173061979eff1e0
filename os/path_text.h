#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace skrilon {

// A UTF-8 text as a path of this OS (through char8_t, so Windows gets the right UTF-16). A text with a
// NUL character in it is refused: the OS would silently cut the path there and reach another file.
std::filesystem::path to_path(std::string_view utf8);

// A path as UTF-8 text.
std::string from_path(const std::filesystem::path& p);

}  // namespace skrilon
