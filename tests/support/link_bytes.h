#pragma once
// Shell Link (MS-SHLLINK) bytes built by hand, the way Windows and other programs lay them out, for the
// tests, the peer checks and the fuzz seed maker: independent of the writer under test.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skrilon::test::lnk {

// Little-endian fields.
std::string le16(std::uint32_t v);
std::string le32(std::uint32_t v);
std::string le64(std::uint64_t v);
std::uint32_t get32(const std::string& b, std::size_t at);
std::uint16_t get16(const std::string& b, std::size_t at);
void put32(std::string& b, std::size_t at, std::uint32_t v);

// UTF-16LE bytes of a UTF-16 text; counted_utf16 puts its length in characters in front (StringData).
std::string utf16(std::u16string_view s);
std::string counted_utf16(std::u16string_view s);

// The class identifier that every Shell Link header carries.
extern const std::string link_clsid;

// The header's LinkFlags.
enum : std::uint32_t {
    f_id_list = 1u << 0,
    f_link_info = 1u << 1,
    f_name = 1u << 2,
    f_relative = 1u << 3,
    f_working_dir = 1u << 4,
    f_arguments = 1u << 5,
    f_icon = 1u << 6,
    f_unicode = 1u << 7,
    f_force_no_link_info = 1u << 8,
    f_exp_string = 1u << 9,
    f_run_as_user = 1u << 13,
    f_exp_icon = 1u << 14,
    f_darwin = 1u << 12,
    f_prefer_env = 1u << 25,
};

// The parts of a whole file; build() lays them out with the flags that say which are there.
struct link_parts {
    std::uint32_t extra_flags = 0;
    bool unicode = true;
    std::uint32_t attributes = 0x20;
    std::uint32_t icon_index = 0;
    std::uint32_t show_command = 1;
    std::uint16_t hotkey = 0;
    std::optional<std::string> id_list;                 // items and terminal item; the size field is added
    std::optional<std::string> link_info;               // the whole structure
    std::array<std::optional<std::string>, 5> strings;  // raw characters: UTF-16LE, or code-page bytes
    std::vector<std::string> blocks;
    bool terminal = true;
};

struct built {
    std::string bytes;
    std::size_t link_info_at = 0;
    std::size_t strings_at = 0;
    std::size_t extra_at = 0;
};

built build(const link_parts& p);

// A LinkInfo for a local path: the code-page strings always, the Unicode ones when given (header 0x24).
std::string local_link_info(const std::string& base, const std::string& suffix,
                            const std::optional<std::string>& base_u = std::nullopt,
                            const std::optional<std::string>& suffix_u = std::nullopt);

// ID list items: any item, My Computer, a drive ("C:\\"), and a file entry (0x32) or folder entry
// (0x31) with its 8.3 name and, when given, a 0xBEEF0004 block of `version` holding the long name.
std::string item(unsigned char type, const std::string& body);
std::string my_computer_item();
std::string drive_item(const std::string& letter);
std::string file_item(unsigned char type, const std::string& short_name, const std::u16string& long_name = u"",
                      std::uint16_t version = 9);

// An extra data block of `size` bytes with its signature, filled with `fill`.
std::string block(std::uint32_t signature, std::size_t size, char fill);

// A file as another program would have left it: `link` (one that ends in the terminal block) with its
// flags set to `flags`, and the StringData `strings` (in flag order) and extra `blocks` put in before
// the terminal block.
std::string with_string_data(std::string link, std::uint32_t flags, const std::vector<std::u16string>& strings,
                             const std::string& blocks = "");

}  // namespace skrilon::test::lnk
