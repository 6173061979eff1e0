/*
 * Turns capitals into small letters, orders names the way a person would, and writes file times
 * and numbers as text. Case is folded by decoding each UTF-8 character, shifting its code point
 * and encoding it again, with no locale involved. Both the search and the name order work on
 * folded text, and the order goes back to the original bytes only to break a tie. No state is kept
 * between calls.
 */
#include "reestr/core/text.h"

#include <ctime>
#include <system_error>

namespace skrilon::reestr {
namespace {

// One UTF-8 character at `at`: its code point and length; a byte that starts no character is itself.
char32_t next_char(std::string_view s, std::size_t at, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[at]);
    // The bound is tested before the byte is read, so a character cut off at the end of the text
    // falls through to the last return instead of reading past it.
    auto cont = [&](std::size_t i) {
        return at + i < s.size() && (static_cast<unsigned char>(s[at + i]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i]) & 0x3F); };
    if (b < 0x80) {
        len = 1;
        return b;
    }
    // Ё is D0 81: 0x10 shifted by 6 gives 0x400, and the low bits 0x01 make it 0x401.
    if ((b & 0xE0) == 0xC0 && cont(1)) {
        len = 2;
        return (static_cast<char32_t>(b & 0x1F) << 6) | bits(1);
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return (static_cast<char32_t>(b & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return (static_cast<char32_t>(b & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    }
    // One byte forward keeps the callers' loops moving and lets them pick up the next whole
    // character.
    len = 1;
    return 0xFFFFFFFF;  // not UTF-8: the byte is kept as it is
}

void put_char(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t small(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // À..Þ, not ×
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;             // А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;             // Ѐ..Џ, Ё among them
    return c;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Capitals that small() changes keep their encoded length (Ё and ё both take two bytes), so the
// reserved size is enough for them.
std::string fold_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t len = 1;
        const char32_t c = next_char(utf8, at, len);
        if (c == 0xFFFFFFFF)
            out += utf8[at];
        else
            put_char(out, small(c));
        at += len;
    }
    return out;
}

bool contains_folded(std::string_view name, std::string_view part) {
    return fold_case(name).find(fold_case(part)) != std::string::npos;
}

// Walks both folded names together, a run of digits or one character at a time, and the first
// difference decides.
bool natural_less(std::string_view a, std::string_view b) {
    const std::string fa = fold_case(a), fb = fold_case(b);
    std::size_t i = 0, j = 0;
    while (i < fa.size() && j < fb.size()) {
        if (is_digit(fa[i]) && is_digit(fb[j])) {
            // The runs are compared as text and never converted, so a number of any length cannot
            // overflow.
            std::size_t ie = i, je = j;
            while (ie < fa.size() && is_digit(fa[ie]))
                ++ie;
            while (je < fb.size() && is_digit(fb[je]))
                ++je;
            // The numbers without their leading zeros: the longer is the greater, else digit by digit.
            std::size_t iz = i, jz = j;
            // The last digit is kept even when it is a zero: "000" becomes "0", not an empty run.
            while (iz + 1 < ie && fa[iz] == '0')
                ++iz;
            while (jz + 1 < je && fb[jz] == '0')
                ++jz;
            const std::string_view da(fa.data() + iz, ie - iz), db(fb.data() + jz, je - jz);
            if (da.size() != db.size()) return da.size() < db.size();
            if (da != db) return da < db;
            i = ie;
            j = je;
            continue;
        }
        std::size_t la = 1, lb = 1;
        // Bytes that are not UTF-8 read as 0xFFFFFFFF here, so they sort after characters and
        // equal one another until the final byte comparison.
        const char32_t ca = next_char(fa, i, la), cb = next_char(fb, j, lb);
        if (ca != cb) return ca < cb;
        i += la;
        j += lb;
    }
    // When one name is the beginning of the other, the shorter comes first.
    if ((i < fa.size()) != (j < fb.size())) return j < fb.size();
    // "007" and "7" get here as equals; comparing bytes puts "007" first, so only identical names
    // are equivalent in a sort.
    return a < b;
}

minute_texts written_at(const std::filesystem::path& p) {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(p, ec);
    if (ec) return {};
    // The file clock may have its own epoch and tick, so the time is moved to the system clock and
    // cast to its duration before to_time_t can take it.
    const auto sys = std::chrono::file_clock::to_sys(when);
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order; both fill the caller's tm rather
    // than a shared static one.
    if (localtime_s(&tm, &t) != 0) return {};
#else
    if (!localtime_r(&t, &tm)) return {};
#endif
    char iso[32], russian[32];
    std::strftime(iso, sizeof iso, "%Y-%m-%d %H:%M", &tm);
    std::strftime(russian, sizeof russian, "%d.%m.%Y %H:%M", &tm);
    return {iso, russian};
}

std::string decimal(std::uint64_t n) {
    return std::to_string(n);
}

}  // namespace skrilon::reestr
