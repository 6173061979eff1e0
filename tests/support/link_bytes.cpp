// Shell Link (MS-SHLLINK) bytes built by hand, for the tests, the peer checks and the fuzz seed maker.
#include "support/link_bytes.h"

namespace skrilon::test::lnk {

std::string le16(std::uint32_t v) {
    // The braces make a string of exactly two bytes, zeros included. Bits above the low 16 are
    // dropped: 0x12345 gives 45 23.
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string le64(std::uint64_t v) {
    return le32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu)) + le32(static_cast<std::uint32_t>(v >> 32));
}
// Going through unsigned char stops a byte such as 0x80 from being sign-extended over the higher
// bits. Reading past the end throws, through at().
std::uint32_t get32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + i))) << (8 * i);
    return v;
}
std::uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                      (static_cast<unsigned char>(b.at(at + 1)) << 8));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    // Overwrites in place and keeps the length as long as four bytes exist from `at` on; nearer
    // the end the string would grow.
    b.replace(at, 4, le32(v));
}

std::string utf16(std::u16string_view s) {
    std::string out;
    for (char16_t c : s)
        out += le16(c);
    return out;
}

// The count is in 16-bit units, not bytes: two letters give 02 00 and then four bytes, and a
// surrogate pair counts as two.
std::string counted_utf16(std::u16string_view s) {
    return le16(static_cast<std::uint32_t>(s.size())) + utf16(s);
}

// The length is given because the bytes contain zeros, at the first of which a plain C string
// would end.
const std::string link_clsid("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);

// Appends the sections in file order and notes the offset where each one after the ID list starts;
// an absent section gets the offset of the next. Flags follow from the parts present, and
// extra_flags can add a flag without its part but cannot clear one.
built build(const link_parts& p) {
    std::uint32_t flags = p.extra_flags | (p.unicode ? f_unicode : 0u);
    if (p.id_list) flags |= f_id_list;
    if (p.link_info) flags |= f_link_info;
    // Same order as p.strings, which is also the order in which the strings are written.
    const std::uint32_t string_flags[] = {f_name, f_relative, f_working_dir, f_arguments, f_icon};
    for (std::size_t i = 0; i < 5; ++i)
        if (p.strings[i]) flags |= string_flags[i];
    built b;
    std::string& s = b.bytes;
    // The fields add up to the 0x4C (76) bytes that the first one states, with the flags at offset
    // 0x14.
    s = le32(0x4C) + link_clsid + le32(flags) + le32(p.attributes) + le64(1) + le64(2) + le64(3) + le32(77) +
        le32(p.icon_index) + le32(p.show_command) + le16(p.hotkey) + std::string(10, '\0');
    if (p.id_list) s += le16(static_cast<std::uint32_t>(p.id_list->size())) + *p.id_list;
    b.link_info_at = s.size();
    if (p.link_info) s += *p.link_info;
    b.strings_at = s.size();
    // The count is in characters, so 6 bytes of UTF-16 count as 3, while 6 code-page bytes count
    // as 6.
    for (const auto& str : p.strings)
        if (str) s += le16(static_cast<std::uint32_t>(str->size() / (p.unicode ? 2 : 1))) + *str;
    b.extra_at = s.size();
    for (const auto& block : p.blocks)
        s += block;
    if (p.terminal) s += le32(0);
    return b;
}

// Offsets are counted from the start of the structure, so the header's size is added to each
// position in the body. With a 4-byte base, an empty suffix and no Unicode strings: the base is at
// 28 + 17 = 45, the suffix at 50, and the whole takes 51 bytes.
std::string local_link_info(const std::string& base, const std::string& suffix,
                            const std::optional<std::string>& base_u, const std::optional<std::string>& suffix_u) {
    const bool unicode = base_u || suffix_u;
    const std::uint32_t head = unicode ? 0x24 : 0x1C;
    const std::string volume = le32(0x11) + le32(3) + le32(0x1234) + le32(0x10) + std::string(1, '\0');
    std::string body = volume;
    const auto base_at = static_cast<std::uint32_t>(head + body.size());
    body += base + '\0';
    const auto suffix_at = static_cast<std::uint32_t>(head + body.size());
    body += suffix + '\0';
    // An offset stays 0 when its string is not given; one Unicode string is enough to make the
    // header the longer one.
    std::uint32_t base_u_at = 0, suffix_u_at = 0;
    if (base_u) base_u_at = static_cast<std::uint32_t>(head + body.size()), body += *base_u + std::string(2, '\0');
    if (suffix_u)
        suffix_u_at = static_cast<std::uint32_t>(head + body.size()), body += *suffix_u + std::string(2, '\0');
    std::string li = le32(static_cast<std::uint32_t>(head + body.size())) + le32(head) + le32(1) + le32(head) +
                     le32(base_at) + le32(0) + le32(suffix_at);
    if (unicode) li += le32(base_u_at) + le32(suffix_u_at);
    return li + body;
}

// The size counts its own two bytes and the type byte, hence the 3: a 17-byte body makes a 20-byte
// item.
std::string item(unsigned char type, const std::string& body) {
    return le16(static_cast<std::uint32_t>(body.size() + 3)) + std::string(1, static_cast<char>(type)) + body;
}

std::string my_computer_item() {
    return item(0x1F, std::string("\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B\x30\x30\x9D", 17));
}

std::string drive_item(const std::string& letter) {
    std::string body = letter + '\0';
    body.resize(22, '\0');
    return item(0x2F, body);
}

std::string file_item(unsigned char type, const std::string& short_name, const std::u16string& long_name,
                      std::uint16_t version) {
    std::string body = std::string(1, '\0') + le32(0) + le32(0) + le16(0x10) + short_name + '\0';
    // Pads so that the long-name block starts at an even offset in the item. A 5-byte short name
    // gives 17 + 3 = 20 and needs no padding; a 6-byte one gives 21 and gets one zero.
    if ((body.size() + 3) % 2) body += '\0';
    if (!long_name.empty()) {
        // Counted from the start of the item, so the 3 bytes that item() puts in front are
        // included; the block repeats this offset at its end.
        const std::size_t ext_at = body.size() + 3;
        std::string ext = le32(0) + le32(0) + le16(0x2E);  // times and identifier
        if (version >= 7) ext += std::string(18, '\0');
        ext += le16(0);
        if (version >= 9) ext += le32(0);
        if (version >= 8) ext += le32(0);
        ext += utf16(long_name) + std::string(2, '\0') + le16(static_cast<std::uint32_t>(ext_at));
        // The 8 is the block's own size, version and signature fields.
        body += le16(static_cast<std::uint32_t>(ext.size() + 8)) + le16(version) + le32(0xBEEF0004) + ext;
    }
    return item(type, body + le16(0));
}

// `size` covers the two leading fields, so it must be at least 8; a smaller one would wrap in the
// unsigned subtraction.
std::string block(std::uint32_t signature, std::size_t size, char fill) {
    return le32(static_cast<std::uint32_t>(size)) + le32(signature) + std::string(size - 8, fill);
}

std::string with_string_data(std::string link, std::uint32_t flags, const std::vector<std::u16string>& strings,
                             const std::string& blocks) {
    // Replaces the old flags instead of adding to them, so `flags` must also name the parts
    // already in `link`, and f_unicode for the strings added here.
    link.replace(0x14, 4, le32(flags));
    link.resize(link.size() - 4);  // the terminal block goes after the strings and blocks
    for (const std::u16string& s : strings)
        link += counted_utf16(s);
    return link + blocks + le32(0);
}

}  // namespace skrilon::test::lnk
