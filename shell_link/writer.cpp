// The writer: a new Shell Link for a target, or an existing one rewritten to point at a new target while
// it keeps every property that does not describe the target. The existing bytes are hostile (see
// parse.cpp); what the writer produces is always a whole, well-formed Shell Link.
#include <array>
#include <vector>

#include "shell_link/bytes.h"
#include "shell_link/format.h"
#include "shell_link/parse.h"
#include "shell_link/shell_link.h"
#include "shell_link/utf16.h"

namespace skrilon::shell_link {

using namespace detail;

namespace {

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

// The code-page form of a path: each character the code page lacks becomes '?', so the form stays one
// character per character of the path (the Unicode form beside it keeps the exact path).
std::string encode_with_question_marks(const code_page_text& cp, std::string_view utf8) {
    if (const std::optional<std::string> whole = cp.encode(utf8); whole && whole->find('\0') == std::string::npos)
        return *whole;
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;  // the text is valid UTF-8
        const std::optional<std::string> one = cp.encode(utf8.substr(i, len));
        out += !one || one->empty() || one->find('\0') != std::string::npos ? std::string("?") : *one;
        i += len;
    }
    return out;
}

// A kept StringData entry in its Unicode form: raw UTF-16 as it was, or code-page text converted.
std::optional<std::string> unicode_string(const parsed_link& p, string_index i, const code_page_text& cp) {
    if (!p.strings[i]) return std::nullopt;
    if (p.flags & is_unicode) return std::string(without_trailing_nuls(*p.strings[i], 2));
    const std::string_view raw = without_trailing_nuls(*p.strings[i], 1);
    std::optional<std::string> text = cp.decode(raw);
    if (!text) {
        // Bytes the code page leaves undefined become '?' one by one, so the rest of the text survives.
        text.emplace();
        for (char c : raw)
            *text += cp.decode(std::string_view(&c, 1)).value_or("?");
    }
    return utf8_to_utf16le(*text);
}

}  // namespace

std::string write(std::string_view target, const target_facts& facts, const std::optional<std::string>& existing,
                  const code_page_text& cp) {
    if (target.empty()) throw bad_target("Writing a shortcut failed: its target is empty.");
    if (target.find('\0') != std::string_view::npos)
        throw bad_target("Writing a shortcut failed: its target holds a NUL character.");
    const std::optional<std::string> target_u = utf8_to_utf16le(target);
    if (!target_u) throw bad_target("Writing a shortcut failed: its target is not valid UTF-8 text.");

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

}  // namespace skrilon::shell_link
