// Writes the seed shortcuts of corpus/shell_link/ into the folder named by its argument: files our
// writer and rewriter make, and one in the older layout (code-page strings, an ID list, a relative
// path) so the fuzzer starts from every part the reader follows.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "os/codepage.h"
#include "shell_link/shell_link.h"
#include "support/link_bytes.h"

namespace {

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
    using namespace skrilon::test::lnk;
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
    const std::string old =
        with_string_data(shell_link::write("C:\\old.doc", facts, std::nullopt, cp),
                         f_link_info | f_unicode | f_name | f_working_dir | f_arguments | f_icon,
                         {u"Письмо", u"C:\\work", u"/p", u"a.ico"}, le32(0x0C) + le32(0xA0000004) + le32(1251));
    save(folder, "rewritten.lnk", shell_link::write("/home/u/файлы/new.pdf", facts, old, cp));

    // The older layout: no Unicode, an ID list (My Computer, C:\, a file with its long name), a LinkInfo
    // with a header of 0x1C and a common path suffix, and a relative path.
    link_parts older;
    older.unicode = false;
    older.id_list =
        my_computer_item() + drive_item("C:\\") + file_item(0x32, "DLINNO~1.TXT", u"длинное имя.txt") + le16(0);
    older.link_info = local_link_info("C:\\", "\xE4\xEB\xE8\xED\xED\xEE\xE5.txt");  // "длинное.txt" in CP1251
    older.strings[1] = "..\\files\\a.txt";
    save(folder, "older_layout.lnk", build(older).bytes);

    for (const char* name : {"new_ascii.lnk", "new_cyrillic.lnk", "rewritten.lnk", "older_layout.lnk"}) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto target = shell_link::read_target(bytes, cp, "/home/u/links");
        std::cout << name << ": " << bytes.size() << " bytes, target " << (target ? *target : "(none)") << "\n";
    }
    return 0;
}
