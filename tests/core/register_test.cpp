// Every change of the register under its lock, and the count taken from sett.txt under it, through the
// real OS services wrapped in a fake that logs and can fail any call.
#include <gtest/gtest.h>

#include <algorithm>

#include "filing/filing.h"
#include "filing/register.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;
using desk = test::register_fixture;

// No call of a change touches anything before the lock is granted.
TEST_F(desk, a_filing_and_a_settings_change_take_the_lock_before_anything_else) {
    fake.calls.clear();  // the fixture's load
    file_document(file, mas, document("a.txt"));
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.front(), "lock_register");
    EXPECT_EQ(fake.count("lock_register"), 1);
    // Whether the lock must also be one on the share, then the count is read again under it, before the
    // document is looked at.
    ASSERT_GE(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[1], "locks_stay_local");
    const auto first = [&](const char* call) { return std::find(fake.calls.begin(), fake.calls.end(), call); };
    EXPECT_LT(first("read_settings"), first("check_readable"));

    fake.calls.clear();
    change_setting(file, mas, setting::links_folder, links());
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.front(), "lock_register");
    EXPECT_EQ(fake.count("lock_register"), 1);
    EXPECT_EQ(fake.count("commit_settings"), 1);
}

// The lock goes on every way out: afterwards it is granted at once, without any wait.
TEST_F(desk, the_lock_is_let_go_after_a_filing_that_succeeded_was_refused_or_failed_half_way) {
    auto granted_at_once = [&] {
        try {
            real_platform().lock_register(file.path, std::chrono::milliseconds(0));
            return true;
        } catch (const failure& e) {
            ADD_FAILURE() << e.what();
            return false;
        }
    };
    file_document(file, mas, document("a.txt"));
    EXPECT_TRUE(granted_at_once());
    test::write_bytes(dir / "files" / "b.txt", "taken");
    EXPECT_THROW(file_document(file, mas, document("b.txt")), failure);
    EXPECT_TRUE(granted_at_once());
    fake.calls.clear();
    fake.fail_at = "commit_settings";
    EXPECT_THROW(file_document(file, mas, document("c.txt")), failure);
    EXPECT_TRUE(granted_at_once());
    fake.fail_at.clear();
    EXPECT_THROW(change_setting(file, mas, setting::files_folder, "two\nlines"), failure);
    EXPECT_TRUE(granted_at_once());
}

TEST_F(desk, a_lock_that_cannot_be_taken_refuses_the_change_with_nothing_changed) {
    const std::string doc = document("a.txt");
    const auto before = snapshot(dir.path);
    const settings_list mas_before = mas;
    fake.calls.clear();
    fake.fail_at = "lock_register";
    EXPECT_THROW(file_document(file, mas, doc), failure);
    fake.fail_on = 2;
    EXPECT_THROW(change_setting(file, mas, setting::links_folder, "elsewhere"), failure);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(mas, mas_before);
    EXPECT_EQ(fake.calls, std::vector<std::string>({"lock_register", "lock_register"}));
}

// Another desk filed since this one loaded sett.txt: its count is the one the next number comes from.
TEST_F(desk, a_count_another_desk_advanced_is_taken_from_the_file) {
    const settings_list stale = mas;  // loaded at a count of 0
    write_sett(links() + "\n", files() + "\n", "5\n");
    mas = stale;
    EXPECT_EQ(file_document(file, mas, document("a.txt")), "6");
    EXPECT_EQ(mas[2], "6");
    EXPECT_EQ(load(file)[2], "6\n");
    EXPECT_EQ(target_of(dir / "links" / "6.lnk"), filed_path(files(), "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "links" / "1.lnk"));
}

// The settings read under the lock stay in mas when the filing is then refused: they are what the
// register holds. A count that differs only by the line break at its end leaves mas's text as it was.
struct count_case {
    const char* name;
    std::string file_count_line;    // the third line of sett.txt ("" for a file of two lines)
    std::string mas_count;          // what this desk's mas held
    std::vector<std::string> mas3;  // mas[2] and beyond after the refused filing
};

class settings_from_file : public test::register_fixture, public ::testing::WithParamInterface<count_case> {};

TEST_P(settings_from_file, is_what_mas_holds_after_a_refused_filing) {
    const count_case& c = GetParam();
    write_sett(links() + "\n", files() + "\n", c.file_count_line);
    mas = {"stale links folder", "stale files folder", c.mas_count};
    test::write_bytes(dir / "files" / "a.txt", "older letter");
    const std::string doc = document("a.txt");
    const auto before = snapshot(dir.path);
    EXPECT_THROW(file_document(file, mas, doc), failure);
    std::vector<std::string> tail(mas.begin() + std::min<std::ptrdiff_t>(2, std::ssize(mas)), mas.end());
    EXPECT_EQ(tail, c.mas3);
    EXPECT_EQ(mas[0], links());
    EXPECT_EQ(mas[1], files());
    EXPECT_EQ(snapshot(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(table, settings_from_file,
                         ::testing::Values(count_case{"advanced_by_another_desk", "9\n", "0", {"9\n"}},
                                           count_case{"set_back_by_another_desk", "2", "7\n", {"2"}},
                                           count_case{"same_count_without_its_break", "1\n", "1", {"1"}},
                                           count_case{"same_count_with_its_break", "1", "1\n", {"1\n"}},
                                           count_case{"not_a_number_in_the_file", "x\n", "3", {"x\n"}},
                                           count_case{"file_has_lost_its_third_line", "", "3", {}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Desk A changes both folders; desk B, which loaded sett.txt before, still holds the old ones in mas. Its
// next filing goes into the register as sett.txt now describes it, and mas follows; nothing lands in the
// folders that the register no longer uses.
TEST_F(desk, a_desk_with_old_folders_in_memory_files_into_the_register_as_sett_txt_now_says) {
    settings_list desk_b = mas;
    file_document(file, desk_b, document("before.txt"));
    std::filesystem::create_directory(dir / "links2");
    std::filesystem::create_directory(dir / "files2");
    change_setting(file, mas, setting::links_folder, from_path(dir / "links2"));
    change_setting(file, mas, setting::files_folder, from_path(dir / "files2"));
    const auto old_links = snapshot(dir / "links"), old_files = snapshot(dir / "files");

    EXPECT_EQ(file_document(file, desk_b, document("after.txt")), "2");
    EXPECT_EQ(desk_b, (settings_list{from_path(dir / "links2"), from_path(dir / "files2"), "2"}));
    EXPECT_EQ(target_of(dir / "links2" / "2.lnk"), filed_path(from_path(dir / "files2"), "after.txt"));
    EXPECT_EQ(snapshot(dir / "links"), old_links);
    EXPECT_EQ(snapshot(dir / "files"), old_files);
}

// As ever: a count set back on purpose in the settings window (or by a settings window opened earlier)
// makes the next filing rewrite the shortcut of that number.
TEST_F(desk, a_count_set_back_in_the_settings_window_makes_the_next_filing_rewrite_that_shortcut) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        file_document(file, mas, document(name));
    const std::string old_two = read_bytes(dir / "links" / "2.lnk");
    // The count field of a window opened after the first filing, applied unedited.
    change_setting(file, mas, setting::count, "1\n");
    EXPECT_EQ(mas[2], "1\n");
    EXPECT_EQ(load(file)[2], "1\n");
    EXPECT_EQ(file_document(file, mas, document("four.txt")), "2");
    EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(files(), "four.txt"));
    EXPECT_NE(read_bytes(dir / "links" / "2.lnk"), old_two);
    EXPECT_EQ(target_of(dir / "links" / "3.lnk"), filed_path(files(), "three.txt"));
    EXPECT_EQ(load(file)[2], "2\n");
}

TEST_F(desk, a_settings_change_writes_the_file_then_mas_and_a_refused_one_neither) {
    change_setting(file, mas, setting::files_folder, files() + "-new");
    EXPECT_EQ(mas[1], files() + "-new");
    EXPECT_EQ(load(file)[1], files() + "-new");

    const auto before = snapshot(dir.path);
    const settings_list mas_before = mas;
    EXPECT_THROW(change_setting(file, mas, setting::links_folder, "a\nb"), failure);
    fake.calls.clear();
    fake.fail_at = "commit_settings";
    EXPECT_THROW(change_setting(file, mas, setting::links_folder, "elsewhere"), failure);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(mas, mas_before);
}

// A program that starts after a power cut cut the write of sett.txt short reads the whole text that waits
// in the mark beside it, whatever the cut left of the file, and changes nothing (no lock, no write): the
// next change under the lock writes that text into sett.txt first.
TEST_F(desk, a_program_that_starts_after_a_write_cut_short_reads_the_whole_text) {
    const std::string whole = links() + "\r\n" + files() + "\r\n7\r\n";
    const auto mark = dir / std::string(temp_names::writing);
    const struct {
        const char* name;
        std::string left;
    } cuts[] = {
        {"nothing", ""},
        {"one line", links() + "\r\n"},
        {"the files folder in part", links() + "\r\n" + files().substr(0, files().size() / 2)},
        {"the count missing", links() + "\r\n" + files() + "\r\n"},
        {"the old text", links() + "\r\n" + files() + "\r\n6\r\n"},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        test::write_bytes(file.path, c.left);
        test::write_bytes(mark, whole);
        const auto before = snapshot(dir.path);
        fake.calls.clear();
        EXPECT_EQ(load_as_written(file), (settings_list{links(), files(), "7\n"}));
        EXPECT_EQ(fake.count("lock_register"), 0);
        EXPECT_EQ(snapshot(dir.path), before);
    }
    mas = load_as_written(file);
    EXPECT_EQ(file_document(file, mas, document("a.txt")), "8");
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n8\r\n");
    EXPECT_FALSE(std::filesystem::exists(mark));

    // A mark that holds no whole text is none of a write's: sett.txt is read as it is, and without a
    // mark a file of one line is refused as ever.
    test::write_bytes(mark, links() + "\r\n");
    EXPECT_EQ(load_as_written(file), (settings_list{links(), files(), "8\n"}));
    std::filesystem::remove(mark);
    test::write_bytes(file.path, links() + "\r\n");
    EXPECT_THROW(load_as_written(file), failure);
}

}  // namespace
}  // namespace skrilon
