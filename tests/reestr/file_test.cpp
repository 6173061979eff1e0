// file PATH...: documents and the documents of folders, in natural name order, each an ordinary filing;
// the first refusal stops the rest, which stay where they are.
#include "os/path_text.h"
#include "reestr/core/bulk_filing.h"
#include "reestr_support.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"

namespace skrilon::test {
namespace {

struct file_test : reestr_fixture {
    std::string target_of(std::uint64_t n) const {
        const std::filesystem::path link = links() / (std::to_string(n) + ".lnk");
        return shown(shell_link::read_target(read_bytes(link), file.cp, from_path(links())).value_or("<none>"));
    }
    std::string count() const { return load(file).at(2); }
};

// Documents are filed in the names' natural order, each folder's own documents only, and each line
// names the number and the document as soon as it is filed.
TEST_F(file_test, files_a_folder_in_natural_order_then_the_documents_named) {
    const std::filesystem::path scans = inbox() / to_path("сканы");
    std::filesystem::create_directories(scans / to_path("вложенная"));
    for (const char* name : {"скан 10.pdf", "скан 9.pdf", "Скан 1.pdf", "скан 2.pdf"})
        document(name, name, scans);
    document("не трогать.pdf", "x", scans / to_path("вложенная"));
    document(".скрытый", "x", scans);
    document("Thumbs.db", "x", scans);
    const std::string single = document("отдельно.txt", "y", inbox());
    set_count("5");

    const ran r = run({"file", from_path(scans), single});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shown(r.out),
              "6\tR/inbox/сканы/Скан 1.pdf\n7\tR/inbox/сканы/скан 2.pdf\n8\tR/inbox/сканы/скан 9.pdf\n"
              "9\tR/inbox/сканы/скан 10.pdf\n10\tR/inbox/отдельно.txt\n");
    EXPECT_EQ(target_of(6), "R/files/Скан 1.pdf");
    EXPECT_EQ(target_of(9), "R/files/скан 10.pdf");
    EXPECT_EQ(target_of(10), "R/files/отдельно.txt");
    EXPECT_EQ(read_bytes(files() / to_path("скан 9.pdf")), "скан 9.pdf");
    EXPECT_EQ(count(), "10\n");
    EXPECT_TRUE(std::filesystem::exists(scans / to_path("вложенная") / to_path("не трогать.pdf")));
    EXPECT_TRUE(std::filesystem::exists(scans / to_path(".скрытый")));
    EXPECT_TRUE(std::filesystem::exists(scans / "Thumbs.db"));
    EXPECT_FALSE(std::filesystem::exists(scans / to_path("скан 2.pdf")));
    EXPECT_EQ(run({"check"}).status, 1) << "numbers 1 to 5 have no shortcut";
}

TEST_F(file_test, the_first_refusal_stops_and_leaves_the_rest_where_they_are) {
    const std::filesystem::path scans = inbox() / to_path("пачка");
    std::filesystem::create_directory(scans);
    for (const char* name : {"лист 1.pdf", "лист 2.pdf", "лист 3.pdf"})
        document(name, name, scans);
    document("лист 2.pdf", "already filed");  // its name is taken in the files folder
    const ran r = run({"file", from_path(scans)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(shown(r.out), "1\tR/inbox/пачка/лист 1.pdf\n");
    EXPECT_NE(r.err.find("лист 2.pdf"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("already holds"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(count(), "1\n");
    EXPECT_EQ(read_bytes(scans / to_path("лист 2.pdf")), "лист 2.pdf");
    EXPECT_EQ(read_bytes(scans / to_path("лист 3.pdf")), "лист 3.pdf");
    EXPECT_EQ(read_bytes(files() / to_path("лист 2.pdf")), "already filed");
    EXPECT_FALSE(std::filesystem::exists(links() / "2.lnk"));
}

TEST_F(file_test, a_bad_path_files_nothing_at_all) {
    const std::string first = document("первый.pdf", "1", inbox());
    const std::string before = tree_of(dir.path);
    const ran r = run({"file", first, from_path(inbox() / to_path("нет такого"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(tree_of(dir.path), before);
}

TEST_F(file_test, a_document_named_twice_is_filed_once) {
    const std::string doc = document("один.pdf", "1", inbox());
    const std::vector<std::string> got = reestr::documents_to_file(*file.os, {doc, doc, from_path(inbox())});
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace skrilon::test
