#include "os/codepage_common.h"

#include <cstdio>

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
