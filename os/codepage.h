#pragma once
#include <string>
#include <string_view>

#include "shell_link/shell_link.h"

namespace skrilon {

// The code page sett.txt is kept in. On Windows that is the ANSI code page of the system; on Linux it is
// the codeset of the user's locale, so a Russian desktop in CP1251 or UTF-8 reads the same file alike.
struct code_page {
    std::string name;  // the iconv name on Linux ("CP1251", "UTF-8"), for messages everywhere
    unsigned id = 0;   // the Windows code page number (1251); 0 means the system's ANSI code page

    // The same conversions as decode and encode below, for the 8-bit strings of a shortcut: a byte or a
    // character the code page lacks is nullopt there instead of a `failure`.
    operator shell_link::code_page_text() const;
};

// The code page of this system: CP_ACP on Windows, the locale's codeset on Linux (a plain C locale counts
// as UTF-8, as the window toolkit itself takes it).
code_page system_code_page();

// Windows-1251, the ANSI code page of a Russian Windows: pinned by tests on every system.
code_page cp1251();

// Strict conversions. decode refuses a byte the code page leaves undefined; encode refuses a character
// the code page lacks (no best-fit substitutes, no default character). Both throw `failure` naming the
// offending byte or character and its position.
std::string decode(const code_page& cp, std::string_view bytes);
std::string encode(const code_page& cp, std::string_view utf8);

}  // namespace skrilon
