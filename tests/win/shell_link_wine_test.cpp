// Our MS-SHLLINK reader and writer (the Linux side's shortcut code) against Windows' own: shell32
// (IShellLinkW + IPersistFile) reads what our writer wrote, and our reader and rewriter handle what
// WScript.Shell wrote with every property set.
//
// Wine's shell32 reads only the code-page form of a LinkInfo path, not the Unicode one, so Russian
// names are checked with our reader and lnkinfo, and ASCII names with Wine.
#include <gtest/gtest.h>

#include "filing/paths.h"
#include "lnk_out.h"
#include "os/codepage.h"
#include "shell_link/shell_link.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using std::filesystem::path;

std::string our_reader(const path& link) {
    return shell_link::read_target(read_bytes(link), system_code_page(), from_path(link.parent_path()))
        .value_or("(no target)");
}

struct two_way : ::testing::Test {
    temp_dir dir;
    std::string at(const std::string& name) const { return from_path(dir.path) + "\\" + name; }
};

TEST_F(two_way, shell32_reads_the_target_our_writer_wrote) {
    std::filesystem::create_directories(dir / "files");
    write_bytes(dir / "files" / "letter 1.txt", "letter");
    const std::string targets[] = {at("files\\letter 1.txt"), at("files\\not there yet.pdf"), "C:\\windows\\win.ini",
                                   at("files\\a.b.c d (2).docx")};
    int n = 0;
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const path link = dir / (std::to_string(++n) + ".lnk");
        write_bytes(link, shell_link::write(target, {}, std::nullopt, system_code_page()));
        EXPECT_EQ(shell32_read(link).path, target);
        EXPECT_EQ(our_reader(link), target);
    }
}

TEST_F(two_way, russian_targets_our_writer_wrote_are_left_for_lnkinfo) {
    const std::string target = at("Архив\\Письмо №3 «ответ».txt");
    const path link = dir / "3.lnk";
    write_bytes(link, shell_link::write(target, {}, std::nullopt, system_code_page()));
    EXPECT_EQ(our_reader(link), target);
    leave_for_lnkinfo(link, "ours_russian", target);
}

TEST_F(two_way, a_shortcut_wscript_shell_wrote_is_read_and_rewritten_keeping_all_but_its_target) {
    std::filesystem::create_directories(dir / "files");
    write_bytes(dir / "files" / "old.txt", "old");
    write_bytes(dir / "files" / "new.txt", "new");
    struct written {
        std::string name;
        wsh_shortcut props;
    };
    const written cases[] = {
        {"wine_full",
         {at("files\\old.txt"), "/print /copies:2 \"x y\"", "Letter from the archive", at("files"),
          "C:\\windows\\system32\\shell32.dll,3", 3}},
        {"wine_minimized",
         {"C:\\windows\\notepad.exe", "C:\\windows\\win.ini", "Notepad on win.ini", "C:\\windows",
          "C:\\windows\\notepad.exe,0", 7}},
        {"wine_russian_texts", {at("files\\old.txt"), "-тихо", "Письмо «старое»", "C:\\windows", "", 1}},
    };
    for (const written& c : cases) {
        SCOPED_TRACE(c.name);
        const path link = dir / (c.name + ".lnk");
        wsh_write(link, c.props);
        const link_properties before = shell32_read(link);
        ASSERT_EQ(before.path, c.props.target) << "what WScript.Shell wrote reads back in shell32";
        EXPECT_EQ(our_reader(link), c.props.target);
        leave_for_lnkinfo(link, c.name, c.props.target);

        const std::string target = at("files\\new.txt");
        write_bytes(link, shell_link::write(target, {}, read_bytes(link), system_code_page()));
        link_properties expected = before;
        expected.path = target;
        EXPECT_EQ(shell32_read(link), expected);
        EXPECT_EQ(our_reader(link), target);
        leave_for_lnkinfo(link, c.name + "_rewritten", target);
    }
}

}  // namespace
}  // namespace skrilon::test
