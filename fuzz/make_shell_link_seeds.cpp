// Writes the seed shortcuts of corpus/shell_link/ into the folder named by its argument: files our
// writer and rewriter make, and one in the older layout (code-page strings, an ID list, a relative
// path) so the fuzzer starts from every part the reader follows.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "filing/shell_link.h"
#include "settings/codepage.h"

namespace {

std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

std::string utf16_string(std::u16string_view s) {
    std::string out = le16(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s)
        out += le16(c);
    return out;
}

void save(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "cannot write " << folder << "/" << name << "\n";
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace skrilon;
    if (argc != 2) {
        std::cerr << "usage: make_shell_link_seeds FOLDER\n";
        return 2;
    }
    const std::string folder = argv[1];
    const code_page cp = cp1251();
    const shell_link::target_facts facts{0x20, 0x01D9000000000000ull, 0x01D9000000000001ull, 0x01D9000000000002ull,
                                         1234};
    save(folder, "new_ascii.lnk", shell_link::write("/home/u/files/doc.pdf", facts, std::nullopt, cp));
    save(folder, "new_cyrillic.lnk", shell_link::write("C:\\Документы\\письмо.doc", facts, std::nullopt, cp));

    // Our file with a description, working directory, arguments, icon location and a console code page
    // block added, then rewritten to a new target.
    std::string old = shell_link::write("C:\\old.doc", facts, std::nullopt, cp);
    old.replace(0x14, 4, le32(0x82 | 0x04 | 0x10 | 0x20 | 0x40));
    old.resize(old.size() - 4);
    old += utf16_string(u"Письмо") + utf16_string(u"C:\\work") + utf16_string(u"/p") + utf16_string(u"a.ico") +
           le32(0x0C) + le32(0xA0000004) + le32(1251) + le32(0);
    save(folder, "rewritten.lnk", shell_link::write("/home/u/файлы/new.pdf", facts, old, cp));

    // The older layout: no Unicode, an ID list (My Computer, C:\, a file with its long name), a LinkInfo
    // with a header of 0x1C and a common path suffix, and a relative path.
    const std::string my_computer = le16(20) + std::string(
                                                   "\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00"
                                                   "\x2B\x30\x30\x9D",
                                                   18);
    std::string drive = std::string("\x2F", 1) + "C:\\";
    drive.resize(23, '\0');
    drive = le16(25) + drive;
    std::string ext = le32(0) + le32(0) + le16(0x2E) + std::string(18, '\0') + le16(0) + le32(0) + le32(0);
    for (char16_t c : std::u16string(u"длинное имя.txt"))
        ext += le16(c);
    ext += le16(0) + le16(28);  // the block starts at offset 28 of the item
    std::string file = std::string("\x32\0", 2) + le32(0) + le32(0) + le16(0x20) + std::string("DLINNO~1.TXT\0", 13) +
                       std::string(1, '\0') + le16(static_cast<std::uint32_t>(ext.size() + 8)) + le16(9) +
                       le32(0xBEEF0004) + ext + le16(0);
    file = le16(static_cast<std::uint32_t>(file.size() + 2)) + file;
    const std::string id_list = my_computer + drive + file + le16(0);
    std::string body = le32(0x11) + le32(3) + le32(0x1234) + le32(0x10) + std::string(1, '\0');
    const std::string base = "C:\\";
    const std::string suffix = "\xE4\xEB\xE8\xED\xED\xEE\xE5.txt";  // "длинное.txt" in CP1251
    const auto base_at = static_cast<std::uint32_t>(0x1C + body.size());
    body += base + '\0';
    const auto suffix_at = static_cast<std::uint32_t>(0x1C + body.size());
    body += suffix + '\0';
    const std::string link_info = le32(static_cast<std::uint32_t>(0x1C + body.size())) + le32(0x1C) + le32(1) +
                                  le32(0x1C) + le32(base_at) + le32(0) + le32(suffix_at) + body;
    std::string older = le32(0x4C) +
                        std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16) +
                        le32(0x01 | 0x02 | 0x08) + le32(0x20) + std::string(24, '\0') + le32(0) + le32(0) + le32(1) +
                        std::string(12, '\0');
    older += le16(static_cast<std::uint32_t>(id_list.size())) + id_list + link_info;
    const std::string relative = "..\\files\\a.txt";
    older += le16(static_cast<std::uint32_t>(relative.size())) + relative + le32(0);
    save(folder, "older_layout.lnk", older);

    for (const char* name : {"new_ascii.lnk", "new_cyrillic.lnk", "rewritten.lnk", "older_layout.lnk"}) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto target = shell_link::read_target(bytes, cp, "/home/u/links");
        std::cout << name << ": " << bytes.size() << " bytes, target " << (target ? *target : "(none)") << "\n";
    }
    return 0;
}
