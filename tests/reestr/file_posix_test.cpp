// Bulk filing across filesystems (documents on tmpfs, the register on the disk), and hostile files in
// the links folder that must neither block nor crash the reading.
#include <sys/stat.h>
#include <unistd.h>

#include "os/path_text.h"
#include "reestr/core/register_view.h"
#include "reestr_support.h"
#include "shell_link/shell_link.h"
#include "support/run_program.h"

namespace skrilon::test {
namespace {

struct file_posix_test : reestr_fixture {};

TEST_F(file_posix_test, files_a_folder_on_another_filesystem) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "skipped: no /dev/shm";
    temp_dir shm("/dev/shm");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(shm.path.c_str(), &a), 0);
    ASSERT_EQ(::stat(files().c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "skipped: /dev/shm and the temporary folder are one filesystem";
    for (const char* name : {"скан 10.pdf", "скан 9.pdf", "скан 1.pdf"})
        write_bytes(shm / name, std::string(100000, 'x') + name);
    std::filesystem::last_write_time(shm / to_path("скан 9.pdf"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    const auto mtime = std::filesystem::last_write_time(shm / to_path("скан 9.pdf"));

    const ran r = run({"file", from_path(shm.path)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string from = from_path(shm.path);
    EXPECT_EQ(r.out, "1\t" + from + "/скан 1.pdf\n2\t" + from + "/скан 9.pdf\n3\t" + from + "/скан 10.pdf\n");
    EXPECT_TRUE(std::filesystem::is_empty(shm.path)) << "the documents left the other filesystem";
    EXPECT_EQ(read_bytes(files() / to_path("скан 9.pdf")), std::string(100000, 'x') + "скан 9.pdf");
    EXPECT_EQ(std::filesystem::last_write_time(files() / to_path("скан 9.pdf")), mtime) << "a copy keeps the time";
    const ran check = run({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(file_posix_test, a_refusal_in_the_middle_on_another_filesystem) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "skipped: no /dev/shm";
    temp_dir shm("/dev/shm");
    for (const char* name : {"a 1.txt", "a 2.txt", "a 3.txt"})
        write_bytes(shm / name, name);
    // The second document cannot be read: its filing is refused before anything moves.
    std::filesystem::permissions(shm / "a 2.txt", std::filesystem::perms::none);
    if (::geteuid() == 0) {
        // Root reads any file: a name taken in the files folder refuses it instead.
        write_bytes(files() / "a 2.txt", "taken");
    }
    const ran r = run({"file", from_path(shm.path)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\t" + from_path(shm / "a 1.txt") + "\n");
    EXPECT_TRUE(std::filesystem::exists(shm / "a 2.txt"));
    EXPECT_EQ(read_bytes(shm / "a 3.txt"), "a 3.txt");
    EXPECT_EQ(load(file).at(2), "1\n");
    std::filesystem::permissions(shm / "a 2.txt", std::filesystem::perms::owner_all);
}

// A pipe, a device and a huge file in a shortcut's place: read as "не ярлык", without blocking.
TEST_F(file_posix_test, hostile_files_in_the_links_folder_neither_block_nor_crash) {
    shortcut(1, document("a.pdf"));
    ASSERT_EQ(::mkfifo((links() / "2.lnk").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/zero", links() / "3.lnk");
    {
        std::string big(reestr::register_reader::largest_shortcut + 1, '\0');
        big.replace(0, 0x4C, read_bytes(links() / "1.lnk").substr(0, 0x4C));
        write_bytes(links() / "4.lnk", big);
    }
    std::filesystem::create_symlink(dir / "nowhere", links() / "5.lnk");
    set_count("5");
    const reestr::register_reader reader(file);
    for (std::uint64_t n = 2; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const reestr::entry e = reader.read(n);
        EXPECT_EQ(e.state, reestr::entry_state::not_a_shortcut);
        EXPECT_NE(e.problem.find(std::to_string(n) + ".lnk"), std::string::npos) << e.problem;
    }
    EXPECT_EQ(reader.read(1).state, reestr::entry_state::present);
    const ran r = run({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(shown(r.out),
              "2\tне ярлык\tR/links/2.lnk\n3\tне ярлык\tR/links/3.lnk\n4\tне ярлык\tR/links/4.lnk\n"
              "5\tне ярлык\tR/links/5.lnk\n");
}

// A name on Linux may hold a line break or an escape: the check's row of a document without a number
// stays one row, and the terminal gets no escape.
TEST_F(file_posix_test, a_document_named_with_control_characters_is_checked_on_one_line) {
    shortcut(1, document("a.pdf"));
    set_count("1");
    write_bytes(files() / "b\x1b[2J\nc.pdf", "письмо");
    const ran r = run({"check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b\\x1B[2J\\x0Ac.pdf\n"), std::string::npos) << r.out;
}

// Exported into a folder that others may write to, where someone has put a link under the name the
// export writes its journal under first: the file the link leads to is not touched.
TEST_F(file_posix_test, a_link_under_the_journals_temporary_name_is_not_followed) {
    shortcut(1, document("a.pdf"));
    set_count("1");
    const std::filesystem::path victim = dir / "кому-то.txt", out = dir / "журнал.csv";
    write_bytes(victim, "своё");
    std::filesystem::create_symlink(victim, dir / "журнал.csv.part");
    const ran r = run({"export", "--csv", from_path(out)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(victim), "своё");
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_NE(read_bytes(out).find("a.pdf"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "журнал.csv.part")));
}

// The journal read back by a CSV reader of someone else's: Python's csv module with ';'.
TEST_F(file_posix_test, the_journal_reads_back_in_pythons_csv_module) {
    shortcut(1, document("Письмо; \"итог\".pdf"));
    shortcut(2, document("две\nстроки.pdf"));
    shortcut(4, document(" с пробелом .pdf"));
    set_count("4");
    const std::filesystem::path out = dir.path / to_path("журнал.csv");
    ASSERT_EQ(run({"export", "--csv", from_path(out)}).status, 0);
    const std::string script =
        "import csv,sys\n"
        "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
        "    rows = list(csv.reader(f, delimiter=';'))\n"
        "for r in rows:\n"
        "    print(len(r), '|'.join(x.replace('\\n', '<LF>') for x in r[:3]), sep='|')\n";
    const run_result py = run_program({SKRILON_PYTHON, "-c", script, from_path(out)});
    ASSERT_EQ(exit_status(py), 0) << py.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < py.out.size();) {
        const std::size_t end = py.out.find('\n', at);
        lines.push_back(shown(py.out.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << py.out;
    EXPECT_EQ(lines[0], "8|№|Дата регистрации|Документ");
    auto without_date = [](const std::string& l) {
        const std::size_t a = l.find('|', 2), b = l.find('|', a + 1);
        return l.substr(0, a) + "|" + (b - a - 1 == 16 ? "D" : l.substr(a + 1, b - a - 1)) + l.substr(b);
    };
    EXPECT_EQ(without_date(lines[1]), "8|1|D|R/files/Письмо; \"итог\".pdf");
    EXPECT_EQ(without_date(lines[2]), "8|2|D|R/files/две<LF>строки.pdf");
    EXPECT_EQ(lines[3], "8|3||");
    EXPECT_EQ(without_date(lines[4]), "8|4|D|R/files/ с пробелом .pdf");
}

}  // namespace
}  // namespace skrilon::test
