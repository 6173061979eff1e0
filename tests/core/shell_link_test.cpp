// The MS-SHLLINK writer, rewriter and reader: written files read back, a rewrite keeps what does not
// describe the target, hand-built files of the kinds Windows writes, and hostile bytes.
#include "shell_link/shell_link.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/codepage.h"
#include "support/link_bytes.h"

namespace skrilon::shell_link {
namespace {

using namespace test::lnk;

using namespace std::string_literals;

// ---- extra data blocks of each kind ---------------------------------------------------------------------

const std::string console = block(0xA0000002, 0xCC, 'c');
// Of the blocks defined here, a rewrite keeps the two console ones and the icon's environment
// block; keeps_what_does_not_describe_the_target checks exactly that set.
const std::string console_fe = block(0xA0000004, 0x0C, 'f');
const std::string icon_environment = block(0xA0000007, 0x314, 'i');
// Holds a path to the target with environment variables in it, so after a rewrite it would still
// lead to the old file. The tracker, special folder, known folder and Darwin blocks are likewise
// tied to the old target and are dropped with it.
const std::string environment = block(0xA0000001, 0x314, 'e');
const std::string tracker = block(0xA0000003, 0x60, 't');
const std::string special_folder = block(0xA0000005, 0x10, 's');
const std::string property_store = block(0xA0000009, 0x20, 'p');
const std::string known_folder = block(0xA000000B, 0x1C, 'k');
const std::string darwin = block(0xA0000006, 0x314, 'd');
// A signature that MS-SHLLINK does not define. A rewrite drops such a block, since nothing tells
// whether it describes the old target.
const std::string unknown_block = block(0xA00000FF, 0x10, 'u');

// ---- reading what a written file holds, independently of the code under test ---------------------------

struct link_view {
    std::uint32_t flags = 0;
    // In file order: name, relative path, working folder, arguments, icon. An unset entry means
    // the flag was off; an empty string means the flag was on with a count of zero.
    std::array<std::optional<std::string>, 5> strings;  // as raw UTF-16LE
    // Each block is whole, with its size and signature, so it compares directly with the constants
    // above. The terminal block is not among them.
    std::vector<std::string> blocks;
};

// Walks the parts in the order the format fixes, since each part's place is known only from the
// sizes of those before it. Use it on what write returned: it takes the strings as UTF-16, and a
// file with code-page strings would throw the walk off.
link_view inspect(const std::string& b) {
    link_view v;
    v.flags = get32(b, 0x14);
    std::size_t at = 0x4C;
    // The ID list's 16-bit size does not count its own two bytes, hence the 2 added here.
    // LinkInfo's 32-bit size, in the next step, does count itself.
    if (v.flags & f_id_list) at += 2 + get16(b, at);
    if (v.flags & f_link_info) at += get32(b, at);
    const std::uint32_t string_flags[] = {f_name, f_relative, f_working_dir, f_arguments, f_icon};
    for (std::size_t i = 0; i < 5; ++i) {
        if (!(v.flags & string_flags[i])) continue;
        // The count is in UTF-16 units, not bytes: a count of 8 means 16 bytes of text, and the
        // next part starts 18 bytes on. No terminator is stored.
        const std::size_t n = get16(b, at) * std::size_t{2};
        v.strings[i] = b.substr(at + 2, n);
        at += 2 + n;
    }
    // A size below 4 marks the terminal block, as it could not even cover the size field. Other
    // sizes include that field, so adding one lands on the next block.
    while (get32(b, at) >= 4) {
        v.blocks.push_back(b.substr(at, get32(b, at)));
        at += v.blocks.back().size();
    }
    EXPECT_EQ(at + 4, b.size()) << "the terminal block ends the file";
    return v;
}

const code_page cp = cp1251();
// The three times differ in their last digit, so times written to each other's header fields would
// show. None of the values equals the 0x10 that rich_existing gives as the old attributes, which
// lets the rewrite test tell new facts from old.
const target_facts facts{0x21, 0x01D9000000000001ull, 0x01D9000000000002ull, 0x01D9000000000003ull, 4096};

// Passes no existing link, so the result holds only what write makes from the target and the
// facts.
std::string write_new(std::string_view target) {
    return write(target, facts, std::nullopt, cp);
}

// ---- written files ------------------------------------------------------------------------------------

struct round_trip_case {
    const char* what;
    std::string target;
    std::string code_page_form;  // what the code-page form reads as
};

TEST(shell_link_write, new_link_reads_back_as_its_target_in_both_forms) {
    std::string long_path = "/home/u/files";
    // The size is in UTF-8 bytes. Each round adds 42, so 119 rounds take the 13 starting bytes to
    // 5011, and the file name makes it 5019 bytes, or 2758 characters: well past the classic
    // Windows limit of 260.
    while (long_path.size() < 5000)
        long_path += "/папка с длинным именем";
    long_path += "/doc.pdf";
    const round_trip_case cases[] = {
        {"ASCII", "/home/u/files/doc.pdf", "/home/u/files/doc.pdf"},
        {"Cyrillic", "/home/u/файлы/Письмо №5.docx", "/home/u/файлы/Письмо №5.docx"},
        {"long", long_path, long_path},
        {"Windows", "C:\\files\\doc.pdf", "C:\\files\\doc.pdf"},
        {"Windows Cyrillic", "C:\\Документы\\письмо.txt", "C:\\Документы\\письмо.txt"},
        {"beyond the code page", "/tmp/文書 €😀.pdf", "/tmp/?? €?.pdf"},
        // A character beyond U+FFFF is a surrogate pair in UTF-16: one at the very end is read whole.
        {"a surrogate pair at the end", "/tmp/письмо 😀", "/tmp/письмо ?"},
        {"spaces and quotes", "/home/u/a \"b\" 'c'.txt", "/home/u/a \"b\" 'c'.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = write_new(c.target);
        EXPECT_TRUE(is_shell_link(bytes));
        EXPECT_EQ(read_target(bytes, cp, "/links"), c.target);

        // With the Unicode offset taken away, the reader falls back to the code-page form.
        std::string cp_only = bytes;
        // A new link has no ID list, so its LinkInfo starts right after the 0x4C-byte header.
        // Offsets 28 and 32 in it point to the Unicode base path and suffix, and zero means there
        // is none. Only the offsets change, so the sizes still agree and the file stays well
        // formed.
        put32(cp_only, 0x4C + 28, 0);
        put32(cp_only, 0x4C + 32, 0);
        EXPECT_EQ(read_target(cp_only, cp, "/links"), c.code_page_form);
    }
}

TEST(shell_link_write, header_records_the_target_facts_and_defaults) {
    const std::string b = write_new("/home/u/files/doc.pdf");
    EXPECT_EQ(get32(b, 0), 0x4Cu);
    EXPECT_EQ(b.substr(4, 16), link_clsid);
    EXPECT_EQ(get32(b, 0x14), f_link_info | f_unicode) << "no ID list and no strings in a new link";
    EXPECT_EQ(get32(b, 0x18), facts.attributes);
    // The times are 64-bit little-endian values in the order creation, access, write, eight bytes
    // apart.
    EXPECT_EQ(b.substr(0x1C, 8), le64(facts.creation_time));
    EXPECT_EQ(b.substr(0x24, 8), le64(facts.access_time));
    EXPECT_EQ(b.substr(0x2C, 8), le64(facts.write_time));
    EXPECT_EQ(get32(b, 0x34), facts.file_size);
    EXPECT_EQ(get32(b, 0x38), 0u);
    EXPECT_EQ(get32(b, 0x3C), 1u) << "SW_SHOWNORMAL";
    EXPECT_EQ(get16(b, 0x40), 0u);
    // The reserved bytes run from 0x42 up to 0x4C, the end of the header, and must be zero.
    EXPECT_EQ(b.substr(0x42, 10), std::string(10, '\0'));
    // LinkInfo: header 0x24 with both Unicode offsets, a fixed drive, an empty common path suffix.
    EXPECT_EQ(get32(b, 0x4C + 4), 0x24u);
    // Flag 1 says that a volume ID and a local base path are present; 2 would stand for a network
    // share, as in the precedence test below.
    EXPECT_EQ(get32(b, 0x4C + 8), 1u);
    // Offsets inside LinkInfo count from its own start, so 0x4C is added to each before it is used
    // on the whole file.
    const std::size_t volume = 0x4C + get32(b, 0x4C + 12);
    EXPECT_EQ(get32(b, volume + 4), 3u) << "DRIVE_FIXED";
    // The suffix is empty, not absent: its offset leads to a bare terminator, one zero byte in the
    // code-page form and two in the Unicode form.
    EXPECT_EQ(b.at(0x4C + get32(b, 0x4C + 24)), '\0');
    EXPECT_EQ(b.substr(0x4C + get32(b, 0x4C + 32), 2), std::string(2, '\0'));
    // Called for the check inside it, that the terminal block ends the file; the view it returns
    // is not needed.
    inspect(b);
}

TEST(shell_link_write, refuses_a_target_it_cannot_write) {
    EXPECT_THROW(write_new(""), bad_target);
    // The explicit length keeps the zero byte, which would otherwise end the literal at "/a".
    // Paths in LinkInfo are NUL-terminated, so such a target would read back cut short.
    EXPECT_THROW(write_new(std::string("/a\0b", 4)), bad_target);
    // The bytes 0xFF and 0xFE do not occur in valid UTF-8. The target is refused instead of being
    // written with replacement characters, which would name another file.
    EXPECT_THROW(write_new("/a/\xFF\xFE.txt"), bad_target);
    EXPECT_THROW(write_new("/a/\xED\xA0\x80.txt"), bad_target) << "a surrogate spelled in UTF-8";
}

// ---- rewriting ----------------------------------------------------------------------------------------

link_parts rich_existing() {
    // A link with something in each place a rewrite has to decide on. The old target is spelled in
    // the ID list, LinkInfo and the relative path, so a leftover of any of them would show.
    link_parts p;
    // Of these flags a rewrite keeps run-as-user and the icon one. The other three send Windows to
    // an environment path or a Darwin id, and the blocks holding those are dropped.
    p.extra_flags = f_run_as_user | f_exp_icon | f_exp_string | f_darwin | f_prefer_env;
    p.icon_index = 3;
    p.show_command = 7;  // SW_SHOWMINNOACTIVE
    p.hotkey = 0x0641;   // Ctrl+Shift+A
    p.attributes = 0x10;
    // The list runs from the root to the drive to the file and closes with a zero-sized item;
    // without that item the reader takes no path from it.
    p.id_list = my_computer_item() + drive_item("D:\\") + file_item(0x32, "OLD.TXT", u"old.txt") + le16(0);
    p.link_info = local_link_info("D:\\old.txt", "", utf16(u"D:\\old.txt"));
    p.strings[0] = utf16(u"Описание ярлыка");
    p.strings[1] = utf16(u"..\\old.txt");
    p.strings[2] = utf16(u"C:\\Рабочая");
    p.strings[3] = utf16(u"--flag \"x y\"");
    p.strings[4] = utf16(u"%SystemRoot%\\icons.dll");
    // Kept and dropped blocks are mixed: the kept ones stand first, fourth and sixth of ten. A
    // rewrite thus has to step over dropped blocks by their sizes and leave the others in their
    // order.
    p.blocks = {console,          environment,    tracker,      console_fe, special_folder,
                icon_environment, property_store, known_folder, darwin,     unknown_block};
    return p;
}

TEST(shell_link_rewrite, keeps_what_does_not_describe_the_target) {
    const link_parts old = rich_existing();
    const std::string existing = build(old).bytes;
    // Shows that the old link is readable. Were it not, write would treat it as absent, and the
    // checks for dropped parts would pass without testing anything.
    ASSERT_EQ(read_target(existing, cp, "/links"), "D:\\old.txt");

    const std::string target = "/home/u/файлы/new.pdf";
    const std::string b = write(target, facts, existing, cp);
    EXPECT_EQ(read_target(b, cp, "/links"), target);

    // Icon index, show command and hotkey come from the old header, while attributes, size and
    // times come from the new facts.
    EXPECT_EQ(get32(b, 0x38), 3u);
    EXPECT_EQ(get32(b, 0x3C), 7u);
    EXPECT_EQ(get16(b, 0x40), 0x0641u);
    EXPECT_EQ(get32(b, 0x18), facts.attributes) << "the new target's attributes, not the old one's";
    EXPECT_EQ(get32(b, 0x34), facts.file_size);
    EXPECT_EQ(b.substr(0x2C, 8), le64(facts.write_time));

    const link_view v = inspect(b);
    EXPECT_EQ(v.flags,
              f_link_info | f_unicode | f_name | f_working_dir | f_arguments | f_icon | f_run_as_user | f_exp_icon)
        << "no ID list, no relative path, no environment path, no Darwin id";
    // The old link was Unicode already, so its strings must come through byte for byte.
    EXPECT_EQ(v.strings[0], old.strings[0]);
    EXPECT_FALSE(v.strings[1]) << "the relative path led to the old target";
    EXPECT_EQ(v.strings[2], old.strings[2]);
    EXPECT_EQ(v.strings[3], old.strings[3]);
    EXPECT_EQ(v.strings[4], old.strings[4]);
    EXPECT_EQ(v.blocks, (std::vector<std::string>{console, console_fe, icon_environment}));

    // Rewriting our own result to the same target changes nothing.
    EXPECT_EQ(write(target, facts, b, cp), b);
}

TEST(shell_link_rewrite, code_page_strings_become_unicode) {
    link_parts old;
    // With the Unicode flag off, the strings below are stored one byte per character in the code
    // page. The rewrite sets the flag, so each kept string has to be converted along with it.
    old.unicode = false;
    old.link_info = local_link_info("C:\\old.txt", "");
    old.strings[0] = encode(cp, "Описание");
    old.strings[3] = std::string("a\x98z", 3);  // 0x98 is not a CP1251 character
    old.strings[2] = encode(cp, "C:\\Папка") + std::string(2, '\0');
    const std::string b = write("/new.txt", facts, build(old).bytes, cp);
    const link_view v = inspect(b);
    EXPECT_TRUE(v.flags & f_unicode);
    EXPECT_EQ(v.strings[0], utf16(u"Описание"));
    EXPECT_EQ(v.strings[2], utf16(u"C:\\Папка")) << "trailing NULs are not part of the text";
    // A byte that cannot be decoded costs one character of a kept string, not the whole string.
    // For a target path the reader is stricter: there the same byte makes it turn to the next
    // source.
    EXPECT_EQ(v.strings[3], utf16(u"a?z"));
    EXPECT_EQ(read_target(b, cp, "/links"), "/new.txt");
}

TEST(shell_link_rewrite, existing_that_is_not_a_whole_shell_link_counts_as_absent) {
    const std::string fresh = write_new("/home/u/files/doc.pdf");
    std::string bad_clsid = build(rich_existing()).bytes;
    // Byte 19 is the last of the CLSID, which fills bytes 4 to 19, so a comparison that stopped
    // one byte early would miss the change.
    bad_clsid[19] = 0x47;
    std::string cut = build(rich_existing()).bytes;
    // Only the terminal block is damaged and each string and block before it is intact, yet none
    // of them may be carried over.
    cut.resize(cut.size() - 1);
    // The last case has the right size field ('L' is 0x4C) and the right CLSID, but only 20 bytes.
    // is_shell_link accepts as much, so write cannot go by that check alone: the old file must
    // parse to its end.
    const std::string cases[] = {"",  "plain text, not a shortcut",          std::string(0x4C, '\0'), bad_clsid,
                                 cut, std::string("L\0\0\0", 4) + link_clsid};
    for (const auto& existing : cases) {
        SCOPED_TRACE(existing.size());
        // Compared with a fresh link byte for byte, so neither a flag nor a string of the rejected
        // file can slip in.
        EXPECT_EQ(write("/home/u/files/doc.pdf", facts, existing, cp), fresh);
    }
}

// ---- hand-built files ---------------------------------------------------------------------------------

TEST(shell_link_read, common_path_suffix_is_joined_to_the_base_path) {
    struct {
        std::string base, suffix;
        std::optional<std::string> base_u, suffix_u;
        std::string expected;
    } cases[] = {
        {"C:\\files\\", "doc.pdf", std::nullopt, std::nullopt, "C:\\files\\doc.pdf"},
        {"C:\\files", "doc.pdf", std::nullopt, std::nullopt, "C:\\files\\doc.pdf"},
        {"C:\\files\\", "", std::nullopt, std::nullopt, "C:\\files\\"},
        {encode(cp, "C:\\Папка\\"), encode(cp, "письмо.txt"), std::nullopt, std::nullopt, "C:\\Папка\\письмо.txt"},
        {"C:\\????\\", "????.txt", utf16(u"C:\\文書\\"), utf16(u"ファイル.txt"), "C:\\文書\\ファイル.txt"},
        {"C:\\????\\", "doc.txt", utf16(u"C:\\文書\\"), std::nullopt, "C:\\文書\\doc.txt"},
    };
    // A backslash goes between the parts only when the base lacks one and there is a suffix to
    // join. The form is chosen for each part by itself: in the last case a Unicode base is joined
    // to a suffix that exists only in the code page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        link_parts p;
        p.link_info = local_link_info(c.base, c.suffix, c.base_u, c.suffix_u);
        EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), c.expected);
    }
}

TEST(shell_link_read, id_list_only_spells_the_path) {
    link_parts p;
    // The Unicode flag governs the link's strings, not the ID list: the long names are UTF-16 and
    // must be read so even with the flag off.
    p.unicode = false;
    // The number after a long name is the version of the extension block that holds it. The name's
    // position in the block depends on that version, so 3, 7, 8 and 9 are each tried. The last
    // item has no long name and falls back to its short one.
    p.id_list = my_computer_item() + drive_item("C:\\") + file_item(0x31, "DOKUME~1", u"Документы", 9) +
                file_item(0x31, "OLD", u"old style", 3) + file_item(0x31, "V8DIR", u"version eight", 8) +
                file_item(0x31, "V7DIR", u"version seven", 7) + file_item(0x32, "SHORT.TXT") + le16(0);
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"),
              "C:\\Документы\\old style\\version eight\\version seven\\SHORT.TXT");

    link_parts drive_only;
    drive_only.id_list = my_computer_item() + drive_item("E:\\") + le16(0);
    // The drive item brings its own backslash: it stays when the drive stands alone, and no second
    // one is added when a folder follows.
    EXPECT_EQ(read_target(build(drive_only).bytes, cp, "/links"), "E:\\");

    // Lists that spell no local path.
    const std::string not_paths[] = {
        item(0x1F, std::string(17, 'x')) + drive_item("C:\\") + le16(0),                        // another root
        my_computer_item() + item(0x61, "ftp://x") + le16(0),                                   // a URI item
        my_computer_item() + drive_item("C:\\") + item(0x74, std::string(20, 'd')) + le16(0),   // a delegate item
        my_computer_item() + drive_item("C:\\") + file_item(0x32, "A") + le16(0xFF) + le16(0),  // item past the end
        my_computer_item() + drive_item("C:\\") + file_item(0x32, "A"),                         // no terminal item
        my_computer_item() + le16(0),
        le16(0),
    };
    for (const auto& list : not_paths) {
        // The list is the only source of a target here, so a refusal cannot be hidden by LinkInfo
        // or a relative path. A list that goes wrong after a good start gives no path at all, not
        // the part read so far.
        link_parts q;
        q.id_list = list;
        EXPECT_EQ(read_target(build(q).bytes, cp, "/links"), std::nullopt);
    }
}

TEST(shell_link_read, relative_path_is_resolved_against_the_links_folder) {
    struct {
        std::string links;
        std::string expected;
    } cases[] = {
        {"/home/u/links", "/home/u/links/../files/doc.pdf"},
        {"/home/u/links/", "/home/u/links/../files/doc.pdf"},
        {"C:\\links", "C:\\links\\..\\files\\doc.pdf"},
        {"C:\\links\\", "C:\\links\\..\\files\\doc.pdf"},
    };
    // The folder decides the style of the result: under "/home/u/links" the stored backslashes
    // become slashes, under "C:\links" they stay. The ".." is kept as written, not folded away,
    // and a separator is added only where the folder does not end in one.
    link_parts p;
    p.strings[1] = utf16(u"..\\files\\doc.pdf");
    const std::string b = build(p).bytes;
    for (const auto& c : cases)
        EXPECT_EQ(read_target(b, cp, c.links), c.expected) << c.links;
}

TEST(shell_link_read, link_info_comes_first_then_the_relative_path_then_the_id_list) {
    // Each source names a different file, so the answer shows which one was used. The steps below
    // put the sources out of play one at a time.
    link_parts p;
    p.id_list = my_computer_item() + drive_item("C:\\") + file_item(0x32, "IDLIST.TXT") + le16(0);
    p.strings[1] = utf16(u"relative.txt");
    p.link_info = local_link_info("C:\\info.txt", "", utf16(u"C:\\info.txt"));
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), "C:\\info.txt");

    // The LinkInfo is still in the file; the flag only tells the reader to pass over it as a
    // source of the target.
    p.extra_flags = f_force_no_link_info;
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), "/links/relative.txt");

    p.strings[1].reset();
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), "C:\\IDLIST.TXT");

    // A LinkInfo for a network share only (no local base path) leaves the target to the ID list.
    p.extra_flags = 0;
    std::string network = local_link_info("C:\\info.txt", "");
    // Offset 8 holds the LinkInfo flags. Setting them to 2 clears the bit for a local base path,
    // so the path bytes still lying in the block must not be read.
    put32(network, 8, 2);
    p.link_info = network;
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), "C:\\IDLIST.TXT");
}

TEST(shell_link_read, a_link_without_any_target_reads_as_none) {
    link_parts p;
    p.strings[0] = utf16(u"only a description");
    EXPECT_EQ(read_target(build(p).bytes, cp, "/links"), std::nullopt);
    link_parts empty_relative;
    // The s suffix keeps both NULs, which a plain literal would lose. Once they are stripped the
    // path is empty and must count as none; joined to the folder it would give the links folder
    // itself as the target.
    empty_relative.strings[1] = utf16(u"\0\0"s);
    EXPECT_EQ(read_target(build(empty_relative).bytes, cp, "/links"), std::nullopt);
}

// ---- hostile bytes ------------------------------------------------------------------------------------

struct hostile_case {
    const char* what;
    // Changes the parts before build lays them out, so the sizes and offsets around the change
    // come out right.
    std::function<void(link_parts&)> shape;
    // Changes the finished bytes instead, so a size or offset can contradict what surrounds it.
    std::function<void(built&)> patch;
    // Unset means that no target may be read, even where another source in the same file is still
    // intact.
    std::optional<std::string> expected;
};

link_parts hostile_base() {
    link_parts p;
    // Spells C:\DOC.PDF, unlike LinkInfo's C:\files\doc.pdf. If the reader wrongly went on to the
    // ID list after a damaged LinkInfo, the result would show it.
    p.id_list = my_computer_item() + drive_item("C:\\") + file_item(0x32, "DOC.PDF", u"doc.pdf") + le16(0);
    p.link_info = local_link_info("C:\\files\\doc.pdf", "", utf16(u"C:\\files\\doc.pdf"), utf16(u""));
    // Eight letters, which the case with a count one short relies on. Read as seven, the last
    // letter, U+0435, becomes the next string's count: 1077 units, or 2154 bytes, far more than
    // the file has left.
    p.strings[0] = utf16(u"Описание");
    p.strings[2] = utf16(u"C:\\files");
    p.blocks = {console, tracker};
    return p;
}

void no_shape(link_parts&) {}
void no_patch(built&) {}

TEST(shell_link_read, hostile_inputs_are_refused_or_read_correctly) {
    const std::string good = "C:\\files\\doc.pdf";
    // Two outcomes are told apart. A size, offset or terminator that breaks the structure refuses
    // the whole file, while text that merely cannot be decoded sends the reader on to the next
    // form or source.
    const hostile_case cases[] = {
        {"well formed", no_shape, no_patch, good},
        {"header size not 0x4C", no_shape, [](built& b) { put32(b.bytes, 0, 0x4D); }, std::nullopt},
        {"another CLSID", no_shape, [](built& b) { b.bytes[5] = 0x15; }, std::nullopt},
        {"ID list size past the end", no_shape, [](built& b) { b.bytes.replace(0x4C, 2, le16(0xFFFF)); }, std::nullopt},
        {"LinkInfo size past the end", no_shape, [](built& b) { put32(b.bytes, b.link_info_at, 0x7FFFFFFF); },
         std::nullopt},
        {"LinkInfo size that wraps", no_shape, [](built& b) { put32(b.bytes, b.link_info_at, 0xFFFFFFFF); },
         std::nullopt},
        {"LinkInfo size smaller than its header", no_shape, [](built& b) { put32(b.bytes, b.link_info_at, 0x20); },
         std::nullopt},
        {"LinkInfo size too small for any header", no_shape, [](built& b) { put32(b.bytes, b.link_info_at, 3); },
         std::nullopt},
        {"LinkInfo header size past its size", no_shape, [](built& b) { put32(b.bytes, b.link_info_at + 4, 0x1000); },
         std::nullopt},
        {"LinkInfo header size too small", no_shape, [](built& b) { put32(b.bytes, b.link_info_at + 4, 0x10); },
         std::nullopt},
        {"VolumeID past LinkInfo", no_shape, [](built& b) { put32(b.bytes, b.link_info_at + 12, 0xFFFFFFF0); },
         std::nullopt},
        {"VolumeID size past LinkInfo", no_shape, [](built& b) { put32(b.bytes, b.link_info_at + 0x24, 0x7FFFFFFF); },
         std::nullopt},
        {"local base path offset past LinkInfo", no_shape,
         [](built& b) { put32(b.bytes, b.link_info_at + 16, 0x10000); }, std::nullopt},
        {"Unicode base path offset that wraps", no_shape,
         [](built& b) { put32(b.bytes, b.link_info_at + 28, 0xFFFFFFFF); }, std::nullopt},
        {"Unicode suffix offset past LinkInfo", no_shape, [](built& b) { put32(b.bytes, b.link_info_at + 32, 0x8000); },
         std::nullopt},
        {"base path without its terminator",
         [](link_parts& p) {
             std::string li = local_link_info("C:\\files\\doc.pdf", "");
             li.resize(li.size() - 1);  // drops the suffix, the base path's NUL becomes the last byte
             li.back() = 'x';
             // The size is set right again after the cut, so that the missing terminator is the
             // only thing wrong.
             put32(li, 0, static_cast<std::uint32_t>(li.size()));
             // The suffix is gone, so its offset must not point at the byte that was cut off;
             // otherwise the case would be refused for that reason.
             put32(li, 24, 0);
             p.link_info = li;
         },
         no_patch, std::nullopt},
        {"Unicode base path with a lone surrogate falls back to the code-page form",
         [](link_parts& p) { p.link_info = local_link_info("C:\\files\\doc.pdf", "", utf16(u"C:\\\xD800x")); },
         no_patch, good},
        {"undecodable code-page path falls through to the relative path",
         [](link_parts& p) {
             // Valid in structure, but 0x98 has no character in CP1251. A question mark in its
             // place would name another file, so the reader moves on to the relative path.
             p.link_info = local_link_info("C:\\\x98.pdf", "");
             p.strings[1] = utf16(u"rel.pdf");
         },
         no_patch, "/links/rel.pdf"},
        {"string count past the end", no_shape, [](built& b) { b.bytes.replace(b.strings_at, 2, le16(0xFFFF)); },
         std::nullopt},
        {"string count one short, so what follows is misread", no_shape,
         [](built& b) { b.bytes.replace(b.strings_at, 2, le16(7)); }, std::nullopt},
        {"extra data block size that wraps", no_shape, [](built& b) { put32(b.bytes, b.extra_at, 0xFFFFFFFF); },
         std::nullopt},
        {"extra data block shorter than its header", no_shape, [](built& b) { put32(b.bytes, b.extra_at, 6); },
         std::nullopt},
        {"no terminal block", [](link_parts& p) { p.terminal = false; }, no_patch, std::nullopt},
        {"bytes after the terminal block", no_shape, [](built& b) { b.bytes += "trailing"; }, good},
        {"relative path with trailing NULs",
         [](link_parts& p) {
             p.link_info.reset();
             p.id_list.reset();
             p.strings[1] = utf16(u"..\\files\\a.txt\0\0"s);
         },
         no_patch, "/links/../files/a.txt"},
        {"code-page relative path with trailing NULs",
         [](link_parts& p) {
             // Starts from nothing, since the base's strings are UTF-16 and would not suit a link
             // marked as code-page.
             p = link_parts{};
             p.unicode = false;
             p.strings[1] = encode(cp, "письмо.txt") + std::string(3, '\0');
         },
         no_patch, "/links/письмо.txt"},
        {"ID list item size past the list",
         [](link_parts& p) {
             p.link_info.reset();
             // The item claims 0x4000 bytes where only three are left. With LinkInfo gone and no
             // relative path, the result is no target, not "C:\".
             p.id_list = my_computer_item() + drive_item("C:\\") + le16(0x4000) + "\x32" + le16(0);
         },
         no_patch, std::nullopt},
        {"long name block size past its item",
         [](link_parts& p) {
             p.link_info.reset();
             std::string file = file_item(0x32, "DOC.PDF", u"long name.pdf");
             // The item's fixed fields take 14 bytes and "DOC.PDF" with its NUL takes 8, so the
             // extension block starts at 22. A bad block costs only the long name: the short one
             // is still used.
             file.replace(14 + 8, 2, le16(0x7000));  // the extension block's size field
             p.id_list = my_computer_item() + drive_item("C:\\") + file + le16(0);
         },
         no_patch, "C:\\DOC.PDF"},
        {"long name without its terminator",
         [](link_parts& p) {
             p.link_info.reset();
             std::string file = file_item(0x32, "DOC.PDF", u"long name.pdf");
             // Overwrite the long name's NUL and everything after it inside the block.
             const std::size_t ext_at = 14 + 8;
             const std::size_t ext_size = get16(file, ext_at);
             // The four bytes are the name's two-byte NUL and a two-byte field that closes the
             // block. Overwriting them in place leaves the sizes true, so only the search for the
             // terminator can fail.
             const std::size_t nul_at = ext_at + ext_size - 4;
             file.replace(nul_at, 4, "xxxx");
             p.id_list = my_computer_item() + drive_item("C:\\") + file + le16(0);
         },
         no_patch, "C:\\DOC.PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one case's damage does not reach the next. The shape has to
        // come before build and the patch after it.
        link_parts p = hostile_base();
        c.shape(p);
        built b = build(p);
        c.patch(b);
        EXPECT_EQ(read_target(b.bytes, cp, "/links"), c.expected);
        // Whatever the old file held, a rewrite yields a link to the new target.
        EXPECT_EQ(read_target(write("/new/target.pdf", facts, b.bytes, cp), cp, "/links"), "/new/target.pdf");
    }
}

TEST(shell_link_read, every_cut_of_a_valid_file_is_refused) {
    const std::string rich = build(rich_existing()).bytes;
    // Three layouts: a link with all the optional parts, the same link after a rewrite, and the
    // smallest new one. Between them the cuts fall inside each kind of part.
    const std::string files[] = {rich, write("/home/u/файлы/doc.pdf", facts, rich, cp), write_new("/a.txt")};
    for (const auto& file : files) {
        ASSERT_TRUE(read_target(file, cp, "/links"));
        // Runs from the empty file to one byte short of the whole. ASSERT ends the test at the
        // first bad cut, so one mistake does not report thousands of failures.
        for (std::size_t n = 0; n < file.size(); ++n) {
            const std::string cut = file.substr(0, n);
            ASSERT_EQ(read_target(cut, cp, "/links"), std::nullopt) << "cut at " << n << " of " << file.size();
            ASSERT_EQ(read_target(write("/new.txt", facts, cut, cp), cp, "/links"), "/new.txt") << "cut at " << n;
        }
    }
}

TEST(shell_link_read, is_shell_link_looks_at_header_size_and_clsid) {
    EXPECT_TRUE(is_shell_link(write_new("/a")));
    // Twenty bytes are enough for a yes, so a true result does not promise that read_target will
    // find a target.
    EXPECT_TRUE(is_shell_link(le32(0x4C) + link_clsid));
    // One byte short of the CLSID: the length has to be checked before the comparison.
    EXPECT_FALSE(is_shell_link(le32(0x4C) + link_clsid.substr(0, 15)));
    EXPECT_FALSE(is_shell_link(le32(0x4D) + link_clsid));
    EXPECT_FALSE(is_shell_link(""));
    EXPECT_FALSE(is_shell_link("[InternetShortcut]\r\nURL=file:///a\r\n"));
}

}  // namespace
}  // namespace skrilon::shell_link
