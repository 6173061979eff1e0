#pragma once
// Little-endian fields of the format, read only where they were first shown to fit and written at the
// end of the output or in place; and NUL-terminated strings of 8-bit or UTF-16 characters found inside
// a bounded area. Every check is written so that no sum can wrap.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skrilon::shell_link::detail {

// The field at `at`; the caller has checked with fits() that it lies inside `b`.
inline std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

inline std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

// Whether `count` bytes starting at `at` lie inside `b`.
inline bool fits(std::string_view b, std::size_t at, std::size_t count) {
    return at <= b.size() && count <= b.size() - at;
}

inline void put_u16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

inline void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

// Overwrites the four bytes at `at`, which the writer has already put in `out`.
inline void set_u32(std::string& out, std::size_t at, std::size_t v) {
    const auto w = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
}

// A string that may end in NUL characters of `unit` bytes each: the part before them.
inline std::string_view without_trailing_nuls(std::string_view s, std::size_t unit) {
    while (s.size() >= unit && s.substr(s.size() - unit).find_first_not_of('\0') == std::string_view::npos)
        s.remove_suffix(unit);
    return s;
}

// A NUL-terminated string of `unit`-byte characters at `at` inside `area`, without its terminator;
// nullopt when it starts outside `area` or finds no terminator there.
inline std::optional<std::string_view> terminated_at(std::string_view area, std::size_t at, std::size_t unit) {
    if (at > area.size()) return std::nullopt;
    for (std::size_t i = at; unit <= area.size() - i; i += unit) {
        if (area.substr(i, unit).find_first_not_of('\0') == std::string_view::npos) return area.substr(at, i - at);
    }
    return std::nullopt;
}

}  // namespace skrilon::shell_link::detail
