// The check as one table of register states: each case makes a register file by file, and the check
// must find exactly the lines listed (in order: by number, then those without one), and change nothing.
#include <functional>

#include "os/path_text.h"
#include "reestr/core/check.h"
#include "reestr_support.h"

namespace skrilon::test {
namespace {

// Holds the check command's output, exit status and side effects against a table of registers. A
// row's make edits the fixture's fresh register, then the test records the folder, runs the check
// and joins the row's findings into the exact text it must print. GoogleTest builds a new fixture
// for each row, so no row sees what another left behind. Many rows start from one shared whole
// register and then break it.
struct check_case {
    const char* name;
    std::function<void(reestr_fixture&)> make;
    std::vector<std::string> findings;  // "number<TAB>what<TAB>path", with the register's folder as R
};

// The two texts must differ, since equal bytes under two numbers are a finding in themselves. A
// row that calls this first starts without findings, so whatever it expects comes from its own
// later edits.
void two_letters(reestr_fixture& r) {
    r.shortcut(1, r.document("Письмо 1.pdf", "первое"));
    r.shortcut(2, r.document("Письмо 2.pdf", "второе"));
    r.set_count("2");
}

const check_case check_cases[] = {
    {"an_empty_register_is_whole", [](reestr_fixture&) {}, {}},
    {"every_number_with_its_document_is_whole", two_letters, {}},
    {"documents_of_one_size_but_other_bytes_are_whole",
     [](reestr_fixture& r) {
         // Both files are three bytes long, so equal size alone must not make them the same
         // document.
         r.shortcut(1, r.document("a.txt", "abc"));
         r.shortcut(2, r.document("b.txt", "abd"));
         r.set_count("2");
     },
     {}},
    {"the_registers_temporary_files_and_subfolders_are_not_findings",
     [](reestr_fixture& r) {
         two_letters(r);
         // No shortcut names this file, which would make an ordinary document a finding; its name
         // keeps it out.
         r.document(".skrilon-f.tmp", "a copy cut short");
         std::filesystem::create_directory(r.files() / to_path("архив"));
         std::filesystem::create_directory(r.links() / to_path("старые"));
         r.document("в архиве.pdf", "x", r.files() / to_path("архив"));
     },
     {}},
    {"a_number_without_its_shortcut",
     [](reestr_fixture& r) {
         two_letters(r);
         r.set_count("3");
     },
     {"3\tярлыка нет\tR/links/3.lnk"}},
    {"a_shortcut_whose_document_is_gone",
     [](reestr_fixture& r) {
         two_letters(r);
         std::filesystem::remove(r.files() / to_path("Письмо 2.pdf"));
     },
     {"2\tдокумента нет\tR/files/Письмо 2.pdf"}},
    {"a_shortcut_whose_document_lies_outside_the_files_folder",
     [](reestr_fixture& r) {
         two_letters(r);
         // Pointing number 2 elsewhere also leaves Письмо 2.pdf without a number, hence the second
         // finding.
         r.shortcut(2, r.document("чужое.pdf", "где-то", r.inbox()));
     },
     {"2\tвне папки файлов\tR/inbox/чужое.pdf", "-\tдокумент без номера\tR/files/Письмо 2.pdf"}},
    {"a_shortcut_above_the_count",
     [](reestr_fixture& r) {
         two_letters(r);
         // The count stays 2. Письмо 3.pdf is not listed as well, because a shortcut above the
         // count still names its document.
         r.shortcut(3, r.document("Письмо 3.pdf", "третье"));
     },
     {"3\tярлык сверх счёта 2\tR/links/3.lnk"}},
    {"a_numbers_file_that_is_not_a_shortcut",
     [](reestr_fixture& r) {
         two_letters(r);
         r.links_file("2.lnk", "просто текст");
     },
     {"2\tне ярлык\tR/links/2.lnk", "-\tдокумент без номера\tR/files/Письмо 2.pdf"}},
    {"a_broken_shortcut_is_not_a_shortcut",
     [](reestr_fixture& r) {
         two_letters(r);
         const std::string whole = read_bytes(r.links() / "2.lnk");
         // Keeps the first 76 bytes, so the file begins as a shortcut does but no longer gives a
         // target; Письмо 2.pdf loses its number with it.
         r.links_file("2.lnk", whole.substr(0, 0x4C));
     },
     {"2\tне ярлык\tR/links/2.lnk", "-\tдокумент без номера\tR/files/Письмо 2.pdf"}},
    {"another_file_in_the_links_folder_that_is_not_a_shortcut",
     [](reestr_fixture& r) {
         two_letters(r);
         r.links_file("заметки.txt", "не ярлык");
         // With leading zeros this is no number's file: it comes under a dash, not as number 7.
         r.links_file("007.lnk", "и это");
     },
     {"-\tне ярлык\tR/links/007.lnk", "-\tне ярлык\tR/links/заметки.txt"}},
    {"a_shortcut_of_no_number_that_is_one_is_not_a_finding",
     [](reestr_fixture& r) {
         two_letters(r);
         r.links_file("копия.lnk", read_bytes(r.links() / "1.lnk"));
     },
     {}},
    {"a_document_in_the_files_folder_that_no_number_names",
     [](reestr_fixture& r) {
         two_letters(r);
         r.document("скан 7.pdf", "ничей");
     },
     {"-\tдокумент без номера\tR/files/скан 7.pdf"}},
    {"two_numbers_naming_one_document",
     [](reestr_fixture& r) {
         two_letters(r);
         // The higher number gets the finding and the lower one is named in it. The shared file is
         // not also told as having the same bytes.
         r.shortcut(2, from_path(r.files() / to_path("Письмо 1.pdf")));
     },
     {"2\tтот же документ, что у № 1\tR/files/Письмо 1.pdf", "-\tдокумент без номера\tR/files/Письмо 2.pdf"}},
    {"the_same_bytes_under_two_numbers",
     [](reestr_fixture& r) {
         two_letters(r);
         r.shortcut(3, r.document("Письмо 1 (копия).pdf", "первое"));
         r.shortcut(4, r.document("Письмо 2 снова.pdf", "второе"));
         // These bytes are already under 1 and 3; the finding names the lowest number, 1.
         r.shortcut(5, r.document("Письмо 1 ещё раз.pdf", "первое"));
         r.set_count("5");
     },
     {"3\tте же байты, что у № 1\tR/files/Письмо 1 (копия).pdf",
      "4\tте же байты, что у № 2\tR/files/Письмо 2 снова.pdf",
      "5\tте же байты, что у № 1\tR/files/Письмо 1 ещё раз.pdf"}},
    {"several_findings_come_by_number",
     [](reestr_fixture& r) {
         two_letters(r);
         r.set_count("4");
         r.shortcut(4, from_path(r.files() / to_path("нет такого.pdf")));
         r.document("лишний.pdf", "лишний");
         // Number 1 now lacks its shortcut and Письмо 1.pdf its number, so one removal gives two
         // findings. That document comes after лишний.pdf although a capital П has the lower
         // character code, so sorting by plain code order would fail here.
         std::filesystem::remove(r.links() / "1.lnk");
     },
     {"1\tярлыка нет\tR/links/1.lnk", "3\tярлыка нет\tR/links/3.lnk", "4\tдокумента нет\tR/files/нет такого.pdf",
      "-\tдокумент без номера\tR/files/лишний.pdf", "-\tдокумент без номера\tR/files/Письмо 1.pdf"}},
};

struct check_table : reestr_fixture, ::testing::WithParamInterface<check_case> {};

TEST_P(check_table, finds_what_is_wrong_and_changes_nothing) {
    GetParam().make(*this);
    // Taken after make, so the row's own edits are not counted as changes by the check.
    const std::string before = tree_of(dir.path);
    const ran r = run({"check"});
    std::string want;
    // The whole output is compared as one text, so a missing, extra or misplaced line fails the
    // row.
    for (const std::string& line : GetParam().findings)
        want += line + "\n";
    EXPECT_EQ(shown(r.out), want);
    // Findings are a result, not an error: they give status 1 with nothing on stderr, while
    // refused input gives 2.
    EXPECT_EQ(r.status, GetParam().findings.empty() ? 0 : 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree_of(dir.path), before) << "the check changed the register";
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(table, check_table, ::testing::ValuesIn(check_cases),
                         [](const ::testing::TestParamInfo<check_case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skrilon::test
