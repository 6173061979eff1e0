#pragma once
// The Shell Link (MS-SHLLINK) format: the writer of new shortcuts, the rewriter that changes an existing
// shortcut's target and keeps the rest, and the reader that finds a shortcut's target. Bytes in, bytes
// out: this layer touches no file and knows no OS; the 8-bit code page of the format's strings is handed
// in by the caller.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace skrilon::shell_link {

// What the header of a Shell Link records about its target (MS-SHLLINK 2.1).
struct target_facts {
    std::uint32_t attributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE for an ordinary file
    std::uint64_t creation_time = 0;  // FILETIME: 100 ns steps since 1601-01-01 UTC
    std::uint64_t access_time = 0;
    std::uint64_t write_time = 0;
    std::uint32_t file_size = 0;  // low 32 bits
};

// The code page of a shortcut's 8-bit strings (the ANSI code page of the system that wrote it), as two
// strict conversions: decode gives the UTF-8 text of the bytes, encode the bytes of a UTF-8 text; each
// gives nullopt for a byte or a character the code page lacks. The OS layer's code pages convert to it.
struct code_page_text {
    std::function<std::optional<std::string>(std::string_view bytes)> decode;
    std::function<std::optional<std::string>(std::string_view utf8)> encode;
};

// A target that no shortcut can hold; the text is the sentence that says why.
struct bad_target : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A Shell Link file pointing at `target` (an absolute path, UTF-8). When `existing` holds a Shell Link,
// the result keeps every property of it that does not describe the target (description, working
// directory, arguments, icon, show command, hotkey, and data blocks that do not name the old target)
// and replaces what does (the ID list, LinkInfo, and the relative path, which led to the old target).
// `existing` that is not a Shell Link, or not a whole one, is taken as absent. The code-page form of the
// path is written in `cp`; characters it lacks become '?' there, while the Unicode form always holds the
// exact path. Throws `bad_target` for a target that is empty, holds a NUL or is not valid UTF-8.
std::string write(std::string_view target, const target_facts& facts, const std::optional<std::string>& existing,
                  const code_page_text& cp);

// The target of a Shell Link: LinkInfo's local base path joined with its common path suffix (the Unicode
// forms first, then the code-page ones in `cp`); else the relative path against `link_folder`; else the
// path that the ID list spells. nullopt when the file is not a well-formed Shell Link or names no target.
// Safe on any bytes: every size, offset and count is checked against the data.
std::optional<std::string> read_target(std::string_view bytes, const code_page_text& cp, std::string_view link_folder);

// The target's size as the header records it: its low 32 bits (target_facts::file_size). nullopt when
// the bytes do not hold a whole Shell Link header.
std::optional<std::uint32_t> read_file_size(std::string_view bytes);

// Whether the bytes start like a Shell Link (header size and CLSID).
bool is_shell_link(std::string_view bytes);

}  // namespace skrilon::shell_link
