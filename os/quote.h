#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skrilon {

// A control character (a line break, a tab, an escape or a NUL, which a file's name on Linux or a
// settings line may hold) written as \xNN: a text so made stays on its line and in its column, a terminal
// that shows it takes nothing of it for a command, and no name can put a line of its own into a log.
inline void append_without_controls(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
        out += c;
        return;
    }
    constexpr char hex[] = "0123456789ABCDEF";
    out += {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
}

inline std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_without_controls(out, c);
    return out;
}

// A value as a sentence quotes it: in double quotes, and at most `longest` characters of it, the rest
// left off with "…", so that a settings line or a path of megabytes gives a sentence one can read.
// Characters are counted in UTF-8 and a cut never splits one; control characters are written as \xNN
// (append_without_controls), each one character of the `longest`.
inline std::string in_quotes(std::string_view value, std::size_t longest = 200) {
    std::string out = "\"";
    std::size_t chars = 0, at = 0;
    for (; at < value.size(); ++at) {
        // A byte that does not continue a character starts the next one.
        if ((static_cast<unsigned char>(value[at]) & 0xC0) != 0x80 && chars++ == longest) break;
        append_without_controls(out, value[at]);
    }
    if (at < value.size()) out.append("\xE2\x80\xA6");  // …
    return out + "\"";
}

}  // namespace skrilon
