// UTF-8 and the format's UTF-16LE strings.
#include "shell_link/utf16.h"

#include <cstdint>

#include "shell_link/bytes.h"

namespace skrilon::shell_link::detail {

namespace {

// Appends c in the shortest UTF-8 form that holds it, so U+20AC becomes E2 82 AC. The range is not
// checked here: utf16le_to_utf8 passes no surrogate, and a joined pair reaches 0x10FFFF at most.
void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> utf8_to_utf16le(std::string_view s) {
    std::string out;
    // One input byte yields at most two output bytes (ASCII), so the string does not have to grow.
    out.reserve(s.size() * 2);
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0;
        std::size_t extra = 0;
        // The smallest value that needs this many bytes; a smaller result is an overlong form, as
        // C0 80, which decodes to 0.
        std::uint32_t least = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1Fu, extra = 1, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0Fu, extra = 2, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07u, extra = 3, least = 0x10000;
        } else {
            return std::nullopt;
        }
        // Must precede the loop, which reads s[i + extra]; i is below the size, so the subtraction
        // cannot wrap.
        if (extra > s.size() - i - 1) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (t & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600: the upper ten bits, 0x3D, give D83D and the lower ten, 0x200,
            // give DE00.
            c -= 0x10000;
            put_u16(out, 0xD800 + (c >> 10));
            put_u16(out, 0xDC00 + (c & 0x3FF));
        } else {
            put_u16(out, c);
        }
        i += extra + 1;
    }
    return out;
}

std::optional<std::string> utf16le_to_utf8(std::string_view b) {
    if (b.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
        std::uint32_t c = u16_at(b, i);
        // A low surrogate met here has no high one before it, since a pair's low half is skipped
        // below.
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 4 > b.size()) return std::nullopt;
            const std::uint32_t low = u16_at(b, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        put_utf8(out, c);
    }
    return out;
}

}  // namespace skrilon::shell_link::detail
