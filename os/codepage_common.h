#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skrilon::detail {

// "0x98": a byte as it is named in messages.
std::string byte_name(unsigned char b);

// "U+20AC": the character that starts at `at` in a UTF-8 text, as it is named in messages.
std::string character_name(std::string_view utf8, std::size_t at);

}  // namespace skrilon::detail
