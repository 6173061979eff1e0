#pragma once
// The parts of a Shell Link, found by following its structure from the header to the terminal block:
// what the reader takes the target from and what the rewriter keeps.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "shell_link/format.h"

namespace skrilon::shell_link::detail {

// Views into the bytes that were parsed, which must outlive it.
struct parsed_link {
    std::uint32_t flags = 0;
    std::uint32_t icon_index = 0;
    std::uint32_t show_command = 1;
    std::uint16_t hotkey = 0;
    std::string_view id_list;                                           // the IDList, without its size field
    std::string_view link_info;                                         // the whole LinkInfo, its size field included
    std::array<std::optional<std::string_view>, string_count> strings;  // raw characters, trailing NULs kept
    std::vector<std::string_view> blocks;                               // whole extra data blocks
};

// nullopt when any part does not fit in the bytes, when LinkInfo's size cannot hold its own header, when
// a block's size is impossible, or when the terminal block is missing.
std::optional<parsed_link> parse(std::string_view b);

}  // namespace skrilon::shell_link::detail
