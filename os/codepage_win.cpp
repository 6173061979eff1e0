// sett.txt's code page on Windows: the system's ANSI code page (CP_ACP), converted strictly.
#include <windows.h>

#include <string>

#include "os/codepage.h"
#include "os/codepage_common.h"
#include "os/failure.h"

namespace skrilon {

code_page system_code_page() {
    return {"CP" + std::to_string(::GetACP()), 0};
}

code_page cp1251() {
    return {"CP1251", 1251};
}

namespace {

UINT windows_id(const code_page& cp) {
    return cp.id == 0 ? CP_ACP : cp.id;
}

// Windows' tables for the single-byte code pages give each byte they leave undefined (0x98 in 1251,
// 0x81 in 1252, ...) the C1 control character of the same value, so MB_ERR_INVALID_CHARS lets it
// through. Such a pair is a placeholder, not a character of the code page: it is refused both ways, as
// Linux's iconv refuses it, so the same sett.txt reads alike on both systems.
bool single_byte(UINT cp) {
    CPINFO info{};
    return ::GetCPInfo(cp, &info) && info.MaxCharSize == 1;
}
bool placeholder(unsigned char byte, wchar_t ch) {
    return byte >= 0x80 && byte <= 0x9F && ch == byte;
}

std::wstring widen_utf8(std::string_view utf8, std::size_t& bad_at) {
    bad_at = std::string_view::npos;
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n > 0) {
        std::wstring w(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
        return w;
    }
    // Not UTF-8: find the first sequence that does not convert.
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t len = 1;
        for (; len <= 4 && i + len <= utf8.size(); ++len)
            if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data() + i, static_cast<int>(len), nullptr,
                                      0) > 0)
                break;
        if (len > 4 || i + len > utf8.size()) break;
        i += len;
    }
    bad_at = i;
    return {};
}

std::string narrow_utf8(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The length of the character that starts at `at` in code page `cp`, or 0 when no sequence of up to four
// bytes there converts.
std::size_t char_length(UINT cp, std::string_view bytes, std::size_t at) {
    for (std::size_t len = 1; len <= 4 && at + len <= bytes.size(); ++len)
        if (::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data() + at, static_cast<int>(len), nullptr, 0) > 0)
            return len;
    return 0;
}

[[noreturn]] void undefined_byte(const code_page& cp, std::string_view bytes, std::size_t at) {
    throw failure("the byte " + detail::byte_name(static_cast<unsigned char>(bytes[at])) + " at offset " +
                  std::to_string(at) + " is not defined in code page " + cp.name);
}

// The offset in `utf8` where the character numbered `index` (in UTF-16 units of `w`) starts.
std::size_t utf8_offset(std::wstring_view w, std::size_t index) {
    return narrow_utf8(w.substr(0, index)).size();
}

}  // namespace

std::string detail::convert_in(const code_page& cp, std::string_view bytes) {
    if (bytes.empty()) return {};
    const UINT id = windows_id(cp);
    const int n =
        ::MultiByteToWideChar(id, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) {
        // The whole text was refused: walk it character by character to name the first bad byte.
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t len = char_length(id, bytes, at);
            if (len == 0) undefined_byte(cp, bytes, at);
            at += len;
        }
        throw failure("the text cannot be read in code page " + cp.name);
    }
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(id, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    if (single_byte(id))
        for (std::size_t i = 0; i < bytes.size(); ++i)
            if (placeholder(static_cast<unsigned char>(bytes[i]), w[i])) undefined_byte(cp, bytes, i);
    return narrow_utf8(w);
}

std::string detail::convert_out(const code_page& cp, std::string_view utf8) {
    if (utf8.empty()) return {};
    const UINT id = windows_id(cp);
    std::size_t bad = 0;
    const std::wstring w = widen_utf8(utf8, bad);
    if (w.empty())
        throw failure("the text is not UTF-8 (" + detail::character_name(utf8, bad) + " at offset " +
                      std::to_string(bad) + ") and cannot be written in code page " + cp.name);

    // UTF-7 and UTF-8 take no flags and have every character; every other code page is asked for exact
    // characters only: no best-fit look-alike, no default character.
    const bool utf = id == CP_UTF8 || id == CP_UTF7 || (id == CP_ACP && (::GetACP() == CP_UTF8));
    const DWORD flags = utf ? 0 : WC_NO_BEST_FIT_CHARS;
    const bool sb = !utf && single_byte(id);

    auto convert = [&](std::wstring_view part, std::string* out) {
        BOOL used_default = FALSE;
        const int n = ::WideCharToMultiByte(id, flags, part.data(), static_cast<int>(part.size()), nullptr, 0, nullptr,
                                            utf ? nullptr : &used_default);
        if (n <= 0 || used_default) return false;
        if (out) {
            out->assign(static_cast<std::size_t>(n), '\0');
            ::WideCharToMultiByte(id, flags, part.data(), static_cast<int>(part.size()), out->data(), n, nullptr,
                                  nullptr);
        }
        return true;
    };

    std::string out;
    bool ok = convert(w, &out);
    if (ok && sb && out.size() == w.size())
        for (std::size_t i = 0; i < w.size(); ++i)
            if (placeholder(static_cast<unsigned char>(out[i]), w[i])) {
                ok = false;
                break;
            }
    if (ok) return out;

    // Name the first character that has no place in the code page.
    for (std::size_t i = 0; i < w.size();) {
        const std::size_t len = (IS_HIGH_SURROGATE(w[i]) && i + 1 < w.size()) ? 2 : 1;
        std::string one;
        bool fits = convert(std::wstring_view(w).substr(i, len), &one);
        if (fits && sb && one.size() == 1 && placeholder(static_cast<unsigned char>(one[0]), w[i])) fits = false;
        if (!fits)
            throw failure("the character " + detail::character_name(utf8, utf8_offset(w, i)) +
                          " cannot be written in code page " + cp.name);
        i += len;
    }
    throw failure("the text cannot be written in code page " + cp.name);
}

}  // namespace skrilon
