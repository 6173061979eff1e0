#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skrilon {

// A value as a sentence quotes it: in double quotes, and at most `longest` characters of it, the rest
// left off with "…", so that a settings line or a path of megabytes gives a sentence one can read.
// Characters are counted in UTF-8 and a cut never splits one. A control character (a line break or a
// NUL in a file's name or a settings line) is written as \xNN, so that the sentence stays one line of the
// log, whole, and a name cannot put a line of its own there.
inline std::string in_quotes(std::string_view value, std::size_t longest = 200) {
    std::string out = "\"";
    std::size_t chars = 0, at = 0;
    for (; at < value.size(); ++at) {
        const auto byte = static_cast<unsigned char>(value[at]);
        // A byte that does not continue a character starts the next one.
        if ((byte & 0xC0) != 0x80 && chars++ == longest) break;
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char hex[] = "0123456789ABCDEF";
            out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
        } else {
            out += value[at];
        }
    }
    if (at < value.size()) out.append("\xE2\x80\xA6");  // …
    return out + "\"";
}

}  // namespace skrilon
