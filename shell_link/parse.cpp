// Following the structure of a Shell Link. The bytes come from any file that lies in the links folder,
// so they are hostile: every size, offset and count is checked against them before it is used, and
// nothing is allocated beyond what the input itself holds.
#include "shell_link/parse.h"

#include "shell_link/bytes.h"
#include "shell_link/shell_link.h"

namespace skrilon::shell_link::detail {

std::optional<parsed_link> parse(std::string_view b) {
    if (!is_shell_link(b) || b.size() < header_size) return std::nullopt;
    parsed_link p;
    p.flags = u32_at(b, 0x14);
    p.icon_index = u32_at(b, 0x38);
    p.show_command = u32_at(b, 0x3C);
    p.hotkey = u16_at(b, 0x40);
    std::size_t at = header_size;

    if (p.flags & has_link_target_id_list) {
        if (!fits(b, at, 2)) return std::nullopt;
        const std::size_t size = u16_at(b, at);
        if (!fits(b, at + 2, size)) return std::nullopt;
        p.id_list = b.substr(at + 2, size);
        at += 2 + size;
    }

    if (p.flags & has_link_info) {
        if (!fits(b, at, 8)) return std::nullopt;
        const std::size_t size = u32_at(b, at);
        const std::size_t head = u32_at(b, at + 4);
        if (size < linkinfo_min_header || !fits(b, at, size)) return std::nullopt;
        if (head < linkinfo_min_header || head > size) return std::nullopt;
        p.link_info = b.substr(at, size);
        at += size;  // LinkInfo is always left by its own size, whatever it holds inside
    }

    const std::size_t unit = (p.flags & is_unicode) ? 2 : 1;
    for (std::size_t i = 0; i < string_count; ++i) {
        if (!(p.flags & string_flags[i])) continue;
        if (!fits(b, at, 2)) return std::nullopt;
        const std::size_t bytes = std::size_t{u16_at(b, at)} * unit;
        if (!fits(b, at + 2, bytes)) return std::nullopt;
        p.strings[i] = b.substr(at + 2, bytes);
        at += 2 + bytes;
    }

    for (;;) {
        if (!fits(b, at, 4)) return std::nullopt;
        const std::size_t size = u32_at(b, at);
        if (size < 4) break;  // the terminal block
        if (size < 8 || !fits(b, at, size)) return std::nullopt;
        p.blocks.push_back(b.substr(at, size));
        at += size;
    }
    return p;
}

}  // namespace skrilon::shell_link::detail
