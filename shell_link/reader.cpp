// The reader: the target of a Shell Link, from LinkInfo, else the relative path, else the ID list. The
// bytes are hostile (see parse.cpp); every string is found inside the part that holds it.
#include <cstring>
#include <vector>

#include "shell_link/bytes.h"
#include "shell_link/format.h"
#include "shell_link/parse.h"
#include "shell_link/shell_link.h"
#include "shell_link/utf16.h"

namespace skrilon::shell_link {

using namespace detail;

namespace {

// A StringData entry as UTF-8, without trailing NULs; nullopt when it cannot be decoded.
std::optional<std::string> string_text(const parsed_link& p, string_index i, const code_page_text& cp) {
    if (!p.strings[i]) return std::nullopt;
    if (p.flags & is_unicode) return utf16le_to_utf8(without_trailing_nuls(*p.strings[i], 2));
    return cp.decode(without_trailing_nuls(*p.strings[i], 1));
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
std::optional<std::string> link_info_target(std::string_view li, const code_page_text& cp, bool& broken) {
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

    const auto suffix_text = cp.decode(*suffix);
    if (base_u) {
        const auto base_text = utf16le_to_utf8(*base_u);
        const auto suffix_u_text = suffix_u ? utf16le_to_utf8(*suffix_u) : suffix_text;
        if (base_text && suffix_u_text) {
            std::string t = join_base_and_suffix(*base_text, *suffix_u_text);
            if (!t.empty()) return t;
        }
    }
    const auto base_text = cp.decode(*base);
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
std::optional<std::string> file_entry_name(std::string_view item, const code_page_text& cp) {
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
    return cp.decode(*primary);
}

// The path an ID list spells when it is the usual one of a file on a drive: the My Computer root,
// the drive ("C:\"), then one item a folder or file. Any other kind of item (a network place, a
// library, a delegate item) spells no path here.
std::optional<std::string> id_list_target(std::string_view list, const code_page_text& cp) {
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

}  // namespace

bool is_shell_link(std::string_view bytes) {
    return bytes.size() >= 20 && u32_at(bytes, 0) == header_size &&
           std::memcmp(bytes.data() + 4, link_clsid.data(), link_clsid.size()) == 0;
}

std::optional<std::uint32_t> read_file_size(std::string_view bytes) {
    if (!is_shell_link(bytes) || bytes.size() < header_size) return std::nullopt;
    return u32_at(bytes, 0x34);
}

std::optional<std::string> read_target(std::string_view bytes, const code_page_text& cp, std::string_view link_folder) {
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
