#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace skrilon {
struct code_page;
}

namespace skrilon::detail {

// decode and encode as each OS side does them (codepage_posix.cpp, codepage_win.cpp); decode and encode
// themselves pass plain ASCII by when the code page keeps it as it is.
std::string convert_in(const code_page& cp, std::string_view bytes);
std::string convert_out(const code_page& cp, std::string_view utf8);

// "0x98": a byte as it is named in messages.
std::string byte_name(unsigned char b);

// "U+20AC": the character that starts at `at` in a UTF-8 text, as it is named in messages.
std::string character_name(std::string_view utf8, std::size_t at);

}  // namespace skrilon::detail
