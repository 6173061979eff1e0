#pragma once
// UTF-8 and the format's UTF-16LE strings, converted strictly both ways.
#include <optional>
#include <string>
#include <string_view>

namespace skrilon::shell_link::detail {

// UTF-8 to UTF-16LE bytes: nullopt for overlong forms, surrogates and anything past U+10FFFF.
std::optional<std::string> utf8_to_utf16le(std::string_view s);

// UTF-16LE bytes to UTF-8: nullopt for an odd length or a surrogate without its partner.
std::optional<std::string> utf16le_to_utf8(std::string_view b);

}  // namespace skrilon::shell_link::detail
