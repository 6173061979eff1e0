// A filing on Windows writes its shortcut through WScript.Shell (COM late binding). What it writes must
// name the filed document for our own reader, for shell32 and for lnkinfo.
#include <gtest/gtest.h>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/recovery.h"
#include "lnk_out.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using std::filesystem::path;

struct filing_win : ::testing::Test {
    temp_dir dir;
    sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};
    settings_list mas;

    void make_register(const std::string& links, const std::string& files, const std::string& count) {
        std::filesystem::create_directories(to_path(files));
        write_bytes(file.path, encode(file.cp, links + "\r\n" + files + "\r\n" + count));
        mas = load(file);
    }
    std::string document(const std::string& name) {
        std::filesystem::create_directories(dir / "inbox");
        const path p = dir.path / "inbox" / to_path(name);
        write_bytes(p, "letter");
        return from_path(p);
    }
    std::string our_reader(const path& link) {
        auto target = shell_link::read_target(read_bytes(link), system_code_page(), from_path(link.parent_path()));
        return target.value_or("(no target)");
    }
};

TEST_F(filing_win, wscript_shell_writes_n_lnk_naming_the_filed_document) {
    // An ASCII register and a Russian one: shell32 under Wine reads only the code-page form of a
    // LinkInfo path, so Russian names are checked by our reader and lnkinfo.
    struct named {
        std::string links, files, document, lnkinfo_name;
        bool ascii;
    };
    const std::string base = from_path(dir.path);
    for (const named& c :
         {named{base + "\\links", base + "\\files", "letter 1.txt", "filing_ascii", true},
          named{base + "\\Ярлыки", base + "\\Архив писем", "Письмо №1 «срочно».txt", "filing_russian", false}}) {
        SCOPED_TRACE(c.document);
        std::filesystem::create_directories(to_path(c.links));
        make_register(c.links, c.files, "41\r\n");
        EXPECT_EQ(file_document(file, mas, document(c.document)), "42");
        const path link = to_path(c.links + "\\42.lnk");
        const std::string filed = c.files + "\\" + c.document;
        ASSERT_TRUE(std::filesystem::exists(link));
        EXPECT_EQ(our_reader(link), filed);
        if (c.ascii) {
            EXPECT_EQ(shell32_read(link).path, filed);
        }
        EXPECT_EQ(load(file)[2], "42\n") << "the count keeps the line break it had";
        leave_for_lnkinfo(link, c.lnkinfo_name, filed);
    }
}

TEST_F(filing_win, a_links_folder_that_is_not_there_is_a_clear_sentence_and_nothing_moves) {
    const std::string base = from_path(dir.path);
    make_register(base + "\\no such folder", base + "\\files", "7");
    const std::string doc = document("letter.txt");
    try {
        file_document(file, mas, doc);
        ADD_FAILURE() << "the filing went through";
    } catch (const failure& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("the links folder \"" + base + "\\no such folder\" is not an existing folder"),
                  std::string::npos)
            << what;
    }
    EXPECT_TRUE(std::filesystem::exists(to_path(doc)));
    EXPECT_TRUE(std::filesystem::is_empty(to_path(base + "\\files")));
    EXPECT_EQ(load(file)[2], "7");
}

TEST_F(filing_win, a_shortcut_already_under_the_number_is_pointed_at_the_new_document) {
    const std::string base = from_path(dir.path);
    std::filesystem::create_directories(to_path(base + "\\links"));
    make_register(base + "\\links", base + "\\files", "4");
    const path link = to_path(base + "\\links\\5.lnk");
    wsh_write(link, {.target = "C:\\windows\\win.ini",
                     .arguments = "",
                     .description = "старый ярлык",
                     .working_directory = "C:\\windows",
                     .icon_location = "",
                     .window_style = 0});
    file_document(file, mas, document("new.txt"));
    const link_properties now = shell32_read(link);
    EXPECT_EQ(now.path, base + "\\files\\new.txt");
    EXPECT_EQ(our_reader(link), base + "\\files\\new.txt");
    // Windows' CreateShortCut loads the shortcut at the path, so its other properties stay. Wine's
    // WScript.Shell does not load an existing file in CreateShortCut and starts from an empty shortcut,
    // so under Wine they are not expected to survive the COM path.
    if (!under_wine()) {
        EXPECT_EQ(now.description, "старый ярлык");
        EXPECT_EQ(now.working_directory, "C:\\windows");
    }
}

// WScript.Shell's CreateShortCut would load whatever lies at the path and save a shortcut over it: only
// a Shell Link is let through, by the filing's checks (which set anything else aside first) and by the
// Windows side itself.
TEST_F(filing_win, a_document_at_the_shortcut_path_is_never_replaced) {
    const std::string base = from_path(dir.path);
    std::filesystem::create_directories(to_path(base + "\\links"));
    make_register(base + "\\links", base + "\\files", "0");
    const path link = to_path(base + "\\links\\1.lnk");
    write_bytes(link, "a letter saved as 1.lnk");
    // The filing sets the letter aside, with its bytes, and takes the number.
    EXPECT_EQ(file_document(file, mas, document("letter.txt")), "1");
    EXPECT_EQ(read_bytes(to_path(base + "\\links\\1.lnk set aside 1")), "a letter saved as 1.lnk");
    EXPECT_EQ(our_reader(link), base + "\\files\\letter.txt");

    // The save itself refuses, should a document appear there after the checks.
    write_bytes(link, "a letter saved as 1.lnk");
    try {
        real_platform().save_shortcut(link, base + "\\files\\letter.txt", path());
        ADD_FAILURE() << "the shortcut was saved over the document";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("not a Windows shortcut"), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(link), "a letter saved as 1.lnk");

    // A Shell Link under the next number is rewritten.
    const path next = to_path(base + "\\links\\2.lnk");
    wsh_write(next, {.target = "C:\\windows\\win.ini",
                     .arguments = "",
                     .description = "",
                     .working_directory = "",
                     .icon_location = "",
                     .window_style = 0});
    EXPECT_EQ(file_document(file, mas, document("memo.txt")), "2");
    EXPECT_EQ(our_reader(next), base + "\\files\\memo.txt");
}

// A filing cut short between the move and WScript.Shell's save (nothing is staged on Windows, so the
// filing keeps its record file in the files folder) is finished by the next filing: the shortcut is
// written then.
TEST_F(filing_win, the_next_filing_writes_the_shortcut_of_one_cut_short) {
    const std::string base = from_path(dir.path);
    std::filesystem::create_directories(to_path(base + "\\links"));
    make_register(base + "\\links", base + "\\files", "0\r\n");
    const std::string doc = document("letter.txt");
    const std::string filed = base + "\\files\\letter.txt";
    const file_facts facts = *real_platform().facts(to_path(doc));
    const path record = record_path(base + "\\files");
    write_bytes(record, write_record({.links_folder = base + "\\links",
                                      .files_folder = base + "\\files",
                                      .name = "letter.txt",
                                      .serial = "1",
                                      .size = facts.size,
                                      .source = doc}));
    prepare_change_in_sett(file, setting::count, "1");
    std::filesystem::rename(to_path(doc), to_path(filed));

    EXPECT_EQ(file_document(file, mas, document("second.txt")), "2");
    EXPECT_EQ(our_reader(to_path(base + "\\links\\1.lnk")), filed);
    EXPECT_EQ(our_reader(to_path(base + "\\links\\2.lnk")), base + "\\files\\second.txt");
    EXPECT_EQ(load(file)[2], "2\n");
    EXPECT_FALSE(std::filesystem::exists(record));
    for (const path& folder : {dir.path, to_path(base + "\\files"), to_path(base + "\\links")})
        for (const auto& e : std::filesystem::directory_iterator(folder))
            EXPECT_NE(from_path(e.path().filename()).substr(0, 9), ".skrilon-") << from_path(e.path());
}

}  // namespace
}  // namespace skrilon::test
