#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skrilon {

// A value as a sentence quotes it: in double quotes, and at most `longest` characters of it, the rest
// left off with "…", so that a settings line or a path of megabytes gives a sentence one can read.
// Characters are counted in UTF-8 and a cut never splits one.
inline std::string in_quotes(std::string_view value, std::size_t longest = 200) {
    std::size_t chars = 0, at = 0;
    for (; at < value.size(); ++at) {
        // A byte that does not continue a character starts the next one.
        if ((static_cast<unsigned char>(value[at]) & 0xC0) != 0x80 && chars++ == longest) break;
    }
    std::string out = "\"";
    out.append(value.substr(0, at));
    if (at < value.size()) out.append("\xE2\x80\xA6");  // …
    return out + "\"";
}

}  // namespace skrilon
