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

// The files folder, a separator unless the folder already ends with '\' or '/', and the name.
std::string filed_path(std::string_view files_folder, std::string_view name);

// The links folder, a separator (always), the number or typed text, and ".lnk".
std::string shortcut_path(std::string_view links_folder, std::string_view number);

// The last component of a path, with either separator.
std::string document_name(std::string_view document_path);

}  // namespace skrilon
