// Shell Link (MS-SHLLINK) files: the writer used for shortcuts on Linux, the rewriter that changes an
// existing shortcut's target and keeps the rest, and the reader that finds a shortcut's target.
//
// The reader and the rewriter take bytes from any file that lies in the links folder, so they treat
// them as hostile: every size, offset and count is checked against the bytes before it is used, sums
// are done so that they cannot wrap, and nothing is allocated beyond what the input itself holds.
#include "os/shell_link.h"

#include <array>
#include <cstring>
#include <vector>

#include "os/failure.h"

namespace skrilon::shell_link {

namespace {

// ---- the format's numbers --------------------------------------------------------------------------

constexpr std::uint32_t header_size = 0x4C;
constexpr std::array<unsigned char, 16> link_clsid = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, "My Computer", the root of a path-like ID list.
constexpr std::array<unsigned char, 16> my_computer_clsid = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                                             0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

enum link_flag : std::uint32_t {
    has_link_target_id_list = 1u << 0,
    has_link_info = 1u << 1,
    has_name = 1u << 2,
    has_relative_path = 1u << 3,
    has_working_dir = 1u << 4,
    has_arguments = 1u << 5,
    has_icon_location = 1u << 6,
    is_unicode = 1u << 7,
    force_no_link_info = 1u << 8,
    has_exp_string = 1u << 9,
    run_in_separate_process = 1u << 10,
    has_darwin_id = 1u << 12,
    run_as_user = 1u << 13,
    has_exp_icon = 1u << 14,
    no_pidl_alias = 1u << 15,
    run_with_shim_layer = 1u << 17,
    force_no_link_track = 1u << 18,
    enable_target_metadata = 1u << 19,
    disable_link_path_tracking = 1u << 20,
    disable_known_folder_tracking = 1u << 21,
    disable_known_folder_alias = 1u << 22,
    allow_link_to_link = 1u << 23,
    unalias_on_save = 1u << 24,
    prefer_environment_path = 1u << 25,
    keep_local_id_list_for_unc_target = 1u << 26,
};

// The StringData entries, in the order the file holds them, with the flag that announces each.
enum string_index : std::size_t { name_string, relative_path, working_dir, arguments, icon_location, string_count };
constexpr std::array<std::uint32_t, string_count> string_flags = {has_name, has_relative_path, has_working_dir,
                                                                  has_arguments, has_icon_location};

// Flags a rewrite carries over: they say how the shortcut behaves, not where its target is. The flags
// that announce parts of the file are set anew from the parts written; PreferEnvironmentPath and
// HasDarwinID go with the blocks they refer to, which a rewrite drops.
constexpr std::uint32_t behaviour_flags = run_in_separate_process | run_as_user | no_pidl_alias | run_with_shim_layer |
                                          force_no_link_track | enable_target_metadata | disable_link_path_tracking |
                                          disable_known_folder_tracking | disable_known_folder_alias |
                                          allow_link_to_link | unalias_on_save | keep_local_id_list_for_unc_target;

constexpr std::uint32_t console_block = 0xA0000002;
constexpr std::uint32_t console_fe_block = 0xA0000004;
constexpr std::uint32_t icon_environment_block = 0xA0000007;
constexpr std::uint32_t shim_block = 0xA0000008;

// Extra data blocks a rewrite keeps, because none of them says anything about the target: the console
// window's settings, the console's code page, the icon path with environment variables, and the
// compatibility shim layer. Every other block is dropped: the environment-variable target, the tracker
// (the old target's volume and object ids), the special and known folder locations and the Vista
// ID list describe the old target; the Darwin (Windows Installer) descriptor would make the shell open
// an installed product instead of the target; the property store may hold the old target's parsing
// path and metadata; and a block this code does not know cannot be shown not to name the old target.
bool kept_block(std::uint32_t signature) {
    return signature == console_block || signature == console_fe_block || signature == icon_environment_block ||
           signature == shim_block;
}

constexpr std::uint32_t linkinfo_min_header = 0x1C;
constexpr std::uint32_t linkinfo_unicode_header = 0x24;
constexpr std::uint32_t volume_id_and_local_base_path = 1u << 0;

// ---- little-endian access, bounded -------------------------------------------------------------------

std::uint16_t u16_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

// Whether `count` bytes starting at `at` lie inside `b`, written so that no sum can wrap.
bool fits(std::string_view b, std::size_t at, std::size_t count) {
    return at <= b.size() && count <= b.size() - at;
}

void put_u16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

void set_u32(std::string& out, std::size_t at, std::size_t v) {
    const auto w = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
}

// ---- text ----------------------------------------------------------------------------------------------

// UTF-8 to UTF-16LE bytes, strictly: no overlong forms, no surrogates, nothing past U+10FFFF.
std::optional<std::string> utf8_to_utf16le(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t c = 0;
        std::size_t extra = 0;
        std::uint32_t least = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1Fu, extra = 1, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0Fu, extra = 2, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07u, extra = 3, least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (extra > s.size() - i - 1) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (t & 0x3Fu);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        if (c >= 0x10000) {
            c -= 0x10000;
            put_u16(out, 0xD800 + (c >> 10));
            put_u16(out, 0xDC00 + (c & 0x3FF));
        } else {
            put_u16(out, c);
        }
        i += extra + 1;
    }
    return out;
}

void put_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16LE bytes to UTF-8; nullopt for an odd length or a surrogate without its partner.
std::optional<std::string> utf16le_to_utf8(std::string_view b) {
    if (b.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(b.size());
    for (std::size_t i = 0; i < b.size(); i += 2) {
        std::uint32_t c = u16_at(b, i);
        if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 4 > b.size()) return std::nullopt;
            const std::uint32_t low = u16_at(b, i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        put_utf8(out, c);
    }
    return out;
}

std::optional<std::string> decode_code_page(const code_page& cp, std::string_view bytes) {
    try {
        return decode(cp, bytes);
    } catch (const failure&) {
        return std::nullopt;
    }
}

// The code-page form of a path: each character the code page lacks becomes '?', so the form stays one
// character per character of the path (the Unicode form beside it keeps the exact path).
std::string encode_with_question_marks(const code_page& cp, std::string_view utf8) {
    try {
        std::string whole = encode(cp, utf8);
        if (whole.find('\0') == std::string::npos) return whole;
    } catch (const failure&) {
    }
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;  // the text is valid UTF-8
        try {
            std::string one = encode(cp, utf8.substr(i, len));
            out += one.empty() || one.find('\0') != std::string::npos ? std::string("?") : one;
        } catch (const failure&) {
            out += '?';
        }
        i += len;
    }
    return out;
}

// A string that may end in NUL characters of `unit` bytes each: the part before them.
std::string_view without_trailing_nuls(std::string_view s, std::size_t unit) {
    while (s.size() >= unit && s.substr(s.size() - unit).find_first_not_of('\0') == std::string_view::npos)
        s.remove_suffix(unit);
    return s;
}

// A NUL-terminated string of `unit`-byte characters at `at` inside `area`, without its terminator;
// nullopt when it starts outside `area` or finds no terminator there.
std::optional<std::string_view> terminated_at(std::string_view area, std::size_t at, std::size_t unit) {
    if (at > area.size()) return std::nullopt;
    for (std::size_t i = at; unit <= area.size() - i; i += unit) {
        if (area.substr(i, unit).find_first_not_of('\0') == std::string_view::npos) return area.substr(at, i - at);
    }
    return std::nullopt;
}

// ---- the parts of a Shell Link -------------------------------------------------------------------------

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

// Follows the structure of a Shell Link from its header to its terminal block. nullopt when any part
// does not fit in the bytes, when LinkInfo's size cannot hold its own header, when a block's size is
// impossible, or when the terminal block is missing.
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

// A StringData entry as UTF-8, without trailing NULs; nullopt when it cannot be decoded.
std::optional<std::string> string_text(const parsed_link& p, string_index i, const code_page& cp) {
    if (!p.strings[i]) return std::nullopt;
    if (p.flags & is_unicode) return utf16le_to_utf8(without_trailing_nuls(*p.strings[i], 2));
    return decode_code_page(cp, without_trailing_nuls(*p.strings[i], 1));
}

// Base path and suffix joined. The two are simply one after the other in the format; a backslash is
// put between them only when neither brings a separator, so "C:\files" and "doc.pdf" meet correctly.
std::string join_base_and_suffix(const std::string& base, const std::string& suffix) {
    if (base.empty() || suffix.empty()) return base + suffix;
    const char last = base.back();
    const char first = suffix.front();
    if (last == '\\' || last == '/' || first == '\\' || first == '/') return base + suffix;
    return base + "\\" + suffix;
}

// The target that LinkInfo records: nullopt when its structure is broken (reported in `broken`), when
// it has no local base path, or when neither form can be decoded.
std::optional<std::string> link_info_target(std::string_view li, const code_page& cp, bool& broken) {
    const std::uint32_t head = u32_at(li, 4);
    const std::uint32_t flags = u32_at(li, 8);
    const std::size_t volume_id_offset = u32_at(li, 12);
    const std::size_t base_offset = u32_at(li, 16);
    const std::size_t suffix_offset = u32_at(li, 24);
    const std::size_t base_offset_unicode = head >= linkinfo_unicode_header ? u32_at(li, 28) : 0;
    const std::size_t suffix_offset_unicode = head >= linkinfo_unicode_header ? u32_at(li, 32) : 0;
    if (!(flags & volume_id_and_local_base_path)) return std::nullopt;

    // The VolumeID only has to be in place; the target does not depend on it.
    if (!fits(li, volume_id_offset, 4) || !fits(li, volume_id_offset, u32_at(li, volume_id_offset))) {
        broken = true;
        return std::nullopt;
    }
    const auto base = terminated_at(li, base_offset, 1);
    const auto suffix = suffix_offset ? terminated_at(li, suffix_offset, 1) : std::optional<std::string_view>("");
    const auto base_u = base_offset_unicode ? terminated_at(li, base_offset_unicode, 2) : std::nullopt;
    const auto suffix_u = suffix_offset_unicode ? terminated_at(li, suffix_offset_unicode, 2) : std::nullopt;
    if (!base || !suffix || (base_offset_unicode && !base_u) || (suffix_offset_unicode && !suffix_u)) {
        broken = true;
        return std::nullopt;
    }

    const auto suffix_text = decode_code_page(cp, *suffix);
    if (base_u) {
        const auto base_text = utf16le_to_utf8(*base_u);
        const auto suffix_u_text = suffix_u ? utf16le_to_utf8(*suffix_u) : suffix_text;
        if (base_text && suffix_u_text) {
            std::string t = join_base_and_suffix(*base_text, *suffix_u_text);
            if (!t.empty()) return t;
        }
    }
    const auto base_text = decode_code_page(cp, *base);
    if (base_text && suffix_text) {
        std::string t = join_base_and_suffix(*base_text, *suffix_text);
        if (!t.empty()) return t;
    }
    return std::nullopt;
}

// The relative path against the links folder. The folder's own separator joins them, and a folder
// written with '/' (a Linux folder) also gets the relative path's backslashes turned into '/', since
// relative paths are written by Windows with backslashes. ".." is left for the file system to follow.
std::string resolve_relative(std::string_view link_folder, std::string relative) {
    if (link_folder.empty()) return relative;
    const char sep = link_folder.find('/') != std::string_view::npos ? '/' : '\\';
    if (sep == '/')
        for (char& c : relative)
            if (c == '\\') c = '/';
    std::string out(link_folder);
    if (out.back() != '/' && out.back() != '\\' && relative.front() != sep) out += sep;
    return out + relative;
}

// The long name in a file entry's 0xBEEF0004 extension block, when the block holds one.
std::optional<std::string> long_name(std::string_view ext) {
    const std::uint16_t version = u16_at(ext, 2);
    if (version < 3) return std::nullopt;
    std::size_t at = version >= 7 ? 38 : 20;
    if (version >= 8) at += 4;
    if (version >= 9) at += 4;
    const auto name = terminated_at(ext, at, 2);
    if (!name || name->empty()) return std::nullopt;
    return utf16le_to_utf8(*name);
}

// The name of one file or folder item of an ID list: its long Unicode name when an extension block
// holds one, else its primary (8.3) name.
std::optional<std::string> file_entry_name(std::string_view item, const code_page& cp) {
    constexpr std::size_t name_at = 14;
    if (item.size() <= name_at) return std::nullopt;
    const bool unicode = (static_cast<unsigned char>(item[2]) & 0x04) != 0;
    const auto primary = terminated_at(item, name_at, unicode ? 2 : 1);
    if (!primary) return std::nullopt;

    // Extension blocks follow the primary name at an even offset: size, version, signature, data.
    std::size_t at = name_at + primary->size() + (unicode ? 2 : 1);
    at += at % 2;
    while (fits(item, at, 8)) {
        const std::size_t size = u16_at(item, at);
        if (size < 8 || !fits(item, at, size)) break;
        if (u32_at(item, at + 4) == 0xBEEF0004)
            if (auto name = long_name(item.substr(at, size))) return name;
        at += size;
    }
    if (unicode) return utf16le_to_utf8(*primary);
    return decode_code_page(cp, *primary);
}

// The path an ID list spells when it is the usual one of a file on a drive: the My Computer root,
// the drive ("C:\"), then one item a folder or file. Any other kind of item (a network place, a
// library, a delegate item) spells no path here.
std::optional<std::string> id_list_target(std::string_view list, const code_page& cp) {
    std::vector<std::string_view> items;
    for (std::size_t at = 0;;) {
        if (!fits(list, at, 2)) return std::nullopt;
        const std::size_t size = u16_at(list, at);
        if (size == 0) break;
        if (size < 3 || !fits(list, at, size)) return std::nullopt;
        items.push_back(list.substr(at, size));
        at += size;
    }
    if (items.size() < 2) return std::nullopt;

    const std::string_view root = items[0];
    if (root.size() < 20 || static_cast<unsigned char>(root[2]) != 0x1F ||
        std::memcmp(root.data() + 4, my_computer_clsid.data(), 16) != 0)
        return std::nullopt;

    const std::string_view drive = items[1];
    if ((static_cast<unsigned char>(drive[2]) & 0x70) != 0x20) return std::nullopt;
    const auto letter = terminated_at(drive, 3, 1);
    if (!letter || letter->size() < 2 || (*letter)[1] != ':') return std::nullopt;
    std::string path(*letter);
    if (path.back() != '\\') path += '\\';

    for (std::size_t i = 2; i < items.size(); ++i) {
        if ((static_cast<unsigned char>(items[i][2]) & 0x70) != 0x30) return std::nullopt;
        const auto name = file_entry_name(items[i], cp);
        if (!name || name->empty() || name->find('\\') != std::string::npos) return std::nullopt;
        if (i > 2) path += '\\';
        path += *name;
    }
    return path;
}

// A kept StringData entry in its Unicode form: raw UTF-16 as it was, or code-page text converted.
std::optional<std::string> unicode_string(const parsed_link& p, string_index i, const code_page& cp) {
    if (!p.strings[i]) return std::nullopt;
    if (p.flags & is_unicode) return std::string(without_trailing_nuls(*p.strings[i], 2));
    const std::string_view raw = without_trailing_nuls(*p.strings[i], 1);
    std::optional<std::string> text = decode_code_page(cp, raw);
    if (!text) {
        // Bytes the code page leaves undefined become '?' one by one, so the rest of the text survives.
        text.emplace();
        for (char c : raw)
            *text += decode_code_page(cp, std::string_view(&c, 1)).value_or("?");
    }
    return utf8_to_utf16le(*text);
}

}  // namespace

bool is_shell_link(std::string_view bytes) {
    return bytes.size() >= 20 && u32_at(bytes, 0) == header_size &&
           std::memcmp(bytes.data() + 4, link_clsid.data(), link_clsid.size()) == 0;
}

std::string write(std::string_view target, const target_facts& facts, const std::optional<std::string>& existing,
                  const code_page& cp) {
    if (target.empty()) throw failure("Writing a shortcut failed: its target is empty.");
    if (target.find('\0') != std::string_view::npos)
        throw failure("Writing a shortcut failed: its target holds a NUL character.");
    const std::optional<std::string> target_u = utf8_to_utf16le(target);
    if (!target_u) throw failure("Writing a shortcut failed: its target is not valid UTF-8 text.");

    std::optional<parsed_link> old;
    if (existing) old = parse(*existing);  // a file that is not a whole Shell Link counts as absent

    std::uint32_t flags = has_link_info | is_unicode;
    std::array<std::optional<std::string>, string_count> strings;
    std::vector<std::string_view> blocks;
    std::uint32_t icon_index = 0;
    std::uint32_t show_command = 1;  // SW_SHOWNORMAL
    std::uint16_t hotkey = 0;
    if (old) {
        flags |= old->flags & behaviour_flags;
        icon_index = old->icon_index;
        show_command = old->show_command;
        hotkey = old->hotkey;
        // The relative path led from the link to the old target, so it goes with it.
        for (string_index i : {name_string, working_dir, arguments, icon_location}) {
            strings[i] = unicode_string(*old, i, cp);
            if (strings[i] && strings[i]->size() / 2 > 0xFFFF) strings[i].reset();
        }
        for (std::string_view block : old->blocks) {
            const std::uint32_t signature = u32_at(block, 4);
            if (!kept_block(signature)) continue;
            blocks.push_back(block);
            if (signature == icon_environment_block) flags |= has_exp_icon;
        }
    }
    for (std::size_t i = 0; i < string_count; ++i)
        if (strings[i]) flags |= string_flags[i];

    std::string out;
    out.reserve(header_size + 2 * target.size() * 3 + 64);
    put_u32(out, header_size);
    out.append(reinterpret_cast<const char*>(link_clsid.data()), link_clsid.size());
    put_u32(out, flags);
    put_u32(out, facts.attributes);
    put_u64(out, facts.creation_time);
    put_u64(out, facts.access_time);
    put_u64(out, facts.write_time);
    put_u32(out, facts.file_size);
    put_u32(out, icon_index);
    put_u32(out, show_command);
    put_u16(out, hotkey);
    out.append(10, '\0');  // Reserved1, Reserved2, Reserved3

    // LinkInfo: a fixed volume (serial unknown here, no label), the local base path in both forms and an
    // empty common path suffix in both forms.
    const std::size_t li = out.size();
    out.append(linkinfo_unicode_header, '\0');
    set_u32(out, li + 4, linkinfo_unicode_header);
    set_u32(out, li + 8, volume_id_and_local_base_path);
    set_u32(out, li + 12, out.size() - li);
    put_u32(out, 0x11);  // VolumeIDSize: the 16 bytes of fields and the empty label
    put_u32(out, 3);     // DRIVE_FIXED
    put_u32(out, 0);     // DriveSerialNumber
    put_u32(out, 0x10);  // VolumeLabelOffset
    out.push_back('\0');
    set_u32(out, li + 16, out.size() - li);
    out += encode_with_question_marks(cp, target);
    out.push_back('\0');
    set_u32(out, li + 24, out.size() - li);
    out.push_back('\0');
    if ((out.size() - li) % 2) out.push_back('\0');  // the UTF-16 strings start on an even offset
    set_u32(out, li + 28, out.size() - li);
    out += *target_u;
    out.append(2, '\0');
    set_u32(out, li + 32, out.size() - li);
    out.append(2, '\0');
    set_u32(out, li, out.size() - li);

    for (const auto& s : strings) {
        if (!s) continue;
        put_u16(out, static_cast<std::uint32_t>(s->size() / 2));
        out += *s;
    }
    for (std::string_view block : blocks)
        out += block;
    put_u32(out, 0);  // the terminal block
    return out;
}

std::optional<std::string> read_target(std::string_view bytes, const code_page& cp, std::string_view link_folder) {
    const std::optional<parsed_link> p = parse(bytes);
    if (!p) return std::nullopt;

    // ForceNoLinkInfo tells readers to pass over a LinkInfo that is there.
    if ((p->flags & has_link_info) && !(p->flags & force_no_link_info)) {
        bool broken = false;
        if (auto t = link_info_target(p->link_info, cp, broken)) return t;
        if (broken) return std::nullopt;
    }
    if (auto relative = string_text(*p, relative_path, cp); relative && !relative->empty())
        return resolve_relative(link_folder, std::move(*relative));
    if (p->flags & has_link_target_id_list) return id_list_target(p->id_list, cp);
    return std::nullopt;
}

}  // namespace skrilon::shell_link
