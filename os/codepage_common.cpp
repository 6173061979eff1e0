#include "os/codepage_common.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "os/codepage.h"
#include "os/failure.h"

namespace skrilon::detail {

std::string byte_name(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

std::string character_name(std::string_view s, std::size_t at) {
    if (at >= s.size()) return "at the end";
    auto b = static_cast<unsigned char>(s[at]);
    unsigned long cp = b;
    std::size_t extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (extra) cp = b & (0x3Fu >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        if (at + i >= s.size()) return "the byte " + byte_name(b);
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3Fu);
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04lX", cp);
    return buf;
}

}  // namespace skrilon::detail

namespace skrilon {
namespace {

bool plain_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether the code page reads and writes the 128 ASCII characters as themselves (every code page a
// system's locale or ANSI setting can name does; a stateful or shifted one would not), asked of the
// side's own conversion once per code page and kept, one list per thread as the converters are.
bool keeps_ascii(const code_page& cp) {
    thread_local std::vector<std::pair<std::pair<std::string, unsigned>, bool>> known;
    const std::pair<std::string, unsigned> key{cp.name, cp.id};
    for (const auto& [k, keeps] : known)
        if (k == key) return keeps;
    std::string ascii(128, '\0');
    for (std::size_t i = 0; i < ascii.size(); ++i)
        ascii[i] = static_cast<char>(i);
    bool keeps = false;
    try {
        keeps = detail::convert_in(cp, ascii) == ascii && detail::convert_out(cp, ascii) == ascii;
    } catch (const failure&) {
    }
    known.emplace_back(key, keeps);
    return keeps;
}

}  // namespace

// Text that is plain ASCII, as the three lines of most registers are, is its own conversion.
std::string decode(const code_page& cp, std::string_view bytes) {
    if (plain_ascii(bytes) && keeps_ascii(cp)) return std::string(bytes);
    return detail::convert_in(cp, bytes);
}

std::string encode(const code_page& cp, std::string_view utf8) {
    if (plain_ascii(utf8) && keeps_ascii(cp)) return std::string(utf8);
    return detail::convert_out(cp, utf8);
}

code_page::operator shell_link::code_page_text() const {
    return {
        .decode = [cp = *this](std::string_view bytes) -> std::optional<std::string> {
            try {
                return decode(cp, bytes);
            } catch (const failure&) {
                return std::nullopt;
            }
        },
        .encode = [cp = *this](std::string_view utf8) -> std::optional<std::string> {
            try {
                return encode(cp, utf8);
            } catch (const failure&) {
                return std::nullopt;
            }
        },
    };
}

}  // namespace skrilon
