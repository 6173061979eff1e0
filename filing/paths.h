#pragma once
#include <string>
#include <string_view>

#include "os/path_text.h"

namespace skrilon {

// The files folder, a separator unless the folder already ends with '\' or '/', and the name.
std::string filed_path(std::string_view files_folder, std::string_view name);

// The links folder, a separator (always), the number or typed text, and ".lnk".
std::string shortcut_path(std::string_view links_folder, std::string_view number);

// The last component of a path, with either separator.
std::string document_name(std::string_view document_path);

}  // namespace skrilon
