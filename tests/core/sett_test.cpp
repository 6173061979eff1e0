// The settings file: load and change_in_sett on real files, in CP1251 as on a Russian Windows.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

struct sett_fixture : ::testing::Test {
    test::temp_dir dir;
    sett_file file{dir / "sett.txt", cp1251(), &real_platform()};
    void put(const std::string& bytes) { write_bytes(file.path, bytes); }
};

struct load_case {
    const char* name;
    std::string bytes;
    settings_list expected;  // empty: the load is refused
};

class loading : public sett_fixture, public ::testing::WithParamInterface<load_case> {};

TEST_P(loading, reads_two_folders_and_the_count_as_read) {
    put(GetParam().bytes);
    if (GetParam().expected.empty()) {
        EXPECT_THROW(load(file), failure);
        return;
    }
    EXPECT_EQ(load(file), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    table, loading,
    ::testing::Values(load_case{"crlf", "L\r\nF\r\n0\r\n", {"L", "F", "0\n"}},
                      load_case{"lf_count_ends_file", "L\nF\n0", {"L", "F", "0"}},
                      load_case{"lone_cr", "L\rF\r0\r", {"L", "F", "0\n"}},
                      load_case{"mixed_breaks", "L\r\nF\n0\r", {"L", "F", "0\n"}},
                      load_case{"two_lines", "L\r\nF\r\n", {"L", "F"}},
                      // The last folder line keeps its last character when no line break follows it.
                      load_case{"two_lines_no_final_break", "L\nFiles", {"L", "Files"}},
                      load_case{"empty_first_line", "\nF\n0", {"", "F", "0"}},
                      load_case{"fourth_line_ignored", "L\nF\n3\ngarbage\x01\n", {"L", "F", "3\n"}},
                      load_case{"empty_third_line", "L\nF\n\n", {"L", "F", "\n"}},
                      load_case{"bom_read_as_characters", "\xEF\xBB\xBFL\nF\n0", {"\u043f\u00bb\u0457L", "F", "0"}},
                      load_case{"cp1251_cyrillic",
                                "C:\\\xCF\xE8\xF1\xFC\xEC\xE0\nD:\\\xC0\xF0\xF5\xE8\xE2\n1\n",
                                {"C:\\Письма", "D:\\Архив", "1\n"}},
                      load_case{"nul_inside", std::string("L\0x\nF\n0", 7), {std::string("L\0x", 3), "F", "0"}},
                      load_case{"undefined_byte_0x98", "L\x98\nF\n0\n", {}}, load_case{"empty", "", {}},
                      load_case{"one_line", "L\r\n", {}}, load_case{"one_line_no_break", "L", {}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(sett_fixture, a_missing_file_is_refused_and_never_created) {
    EXPECT_THROW(load(file), failure);
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_FALSE(std::filesystem::exists(file.path));
}

struct update_case {
    const char* name;
    std::string before;
    int setting;
    std::string value;
    std::string after;  // empty: refused, the file stays byte for byte as before
};

class updating : public sett_fixture, public ::testing::WithParamInterface<update_case> {};

// Each case through the staged text and its mark, and rewritten in place as where the folder of sett.txt
// takes no new file (the same bytes, a shorter text cut to its length); both without the register's lock
// and under it, where the file is written through the lock's own descriptor, the old text is the one the
// lock read, and the lock knows the new text afterwards.
TEST_P(updating, changes_only_its_own_line) {
    const update_case& c = GetParam();
    test::fake_platform in_place;
    in_place.os.stage_settings = [](const platform::path&, const std::string&, register_lock*) {
        return platform::path();
    };
    for (const platform* os : {&real_platform(), static_cast<const platform*>(&in_place.os)})
        for (const bool locked : {false, true}) {
            const bool staged = os == &real_platform();
            SCOPED_TRACE(std::string(staged ? "staged" : "rewritten in place") + (locked ? ", under the lock" : ""));
            file.os = os;
            put(c.before);
            const int rewrites_before = in_place.count("rewrite_settings");
            std::unique_ptr<register_lock> held;
            if (locked) held = os->lock_register(file.path, std::chrono::milliseconds(200));
            if (c.after.empty()) {
                EXPECT_THROW(change_in_sett(file, c.setting, c.value, held.get()), failure);
                EXPECT_EQ(read_bytes(file.path), c.before);
            } else {
                change_in_sett(file, c.setting, c.value, held.get());
                EXPECT_EQ(read_bytes(file.path), c.after);
                if (held) {
                    ASSERT_TRUE(held->text);
                    EXPECT_EQ(*held->text, c.after);
                }
            }
            held.reset();
            EXPECT_EQ(in_place.count("rewrite_settings") - rewrites_before, staged || c.after.empty() ? 0 : 1);
            // Nothing is left beside it: neither the staged text nor its mark.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
        }
}

INSTANTIATE_TEST_SUITE_P(
    table, updating,
    ::testing::Values(
        update_case{"count_lf_becomes_crlf", "L\nF\n0", 2, "1", "L\r\nF\r\n1"},
        update_case{"count_keeps_its_break", "L\r\nF\r\n0\r\n", 2, "1", "L\r\nF\r\n1\r\n"},
        update_case{"links", "L\nF\n0\n", 0, "C:\\links", "C:\\links\r\nF\r\n0\r\n"},
        update_case{"files", "L\nF\n0\n", 1, "", "L\r\n\r\n0\r\n"},
        update_case{"later_lines_kept", "L\nF\n7\nextra\rmore", 2, "8", "L\r\nF\r\n8\r\nextra\r\nmore"},
        update_case{"equal_folders_one_changes", "X\nX\n0\n", 1, "Y", "X\r\nY\r\n0\r\n"},
        update_case{"count_digits_in_a_path", "C:\\1\\links\nC:\\1\n1\n", 2, "2", "C:\\1\\links\r\nC:\\1\r\n2\r\n"},
        update_case{"unedited_count_with_break", "L\r\nF\r\n7\r\n", 2, "7\n", "L\r\nF\r\n7\r\n"},
        update_case{"trailing_crlf_left_off", "L\r\nF\r\n7\r\n", 0, "M\r\n", "M\r\nF\r\n7\r\n"},
        update_case{"cyrillic_in_cp1251", "L\nF\n0\n", 1, "D:\\Архив", "L\r\nD:\\\xC0\xF0\xF5\xE8\xE2\r\n0\r\n"},
        update_case{"bom_kept_as_characters", "\xEF\xBB\xBFL\nF\n0", 2, "1", "\xEF\xBB\xBFL\r\nF\r\n1"},
        update_case{"emptied_last_line_keeps_its_place", "L\nF", 1, "", "L\r\n\r\n"},
        update_case{"emptied_count_keeps_its_place", "L\nF\n5", 2, "", "L\r\nF\r\n\r\n"},
        // Shorter texts: an update in place cuts the file to the new text's length.
        update_case{"count_gets_shorter", "L\r\nF\r\n100\r\n", 2, "7", "L\r\nF\r\n7\r\n"},
        update_case{"links_get_shorter", "C:\\long\\links\r\nF\r\n0\r\n", 0, "L", "L\r\nF\r\n0\r\n"},
        update_case{"line_break_inside_lf", "L\r\nF\r\n0\r\n", 0, "a\nb", ""},
        update_case{"line_break_inside_cr", "L\r\nF\r\n0\r\n", 0, "a\rb", ""},
        update_case{"line_break_inside_crlf", "L\r\nF\r\n0\r\n", 1, "a\r\nb", ""},
        update_case{"two_breaks_at_end", "L\r\nF\r\n0\r\n", 2, "1\n\n", ""},
        update_case{"character_outside_cp1251", "L\nF\n0\n", 0, "C:\\日本", ""},
        update_case{"undefined_byte_in_file", "L\x98\nF\n0\n", 2, "1", ""},
        update_case{"no_third_line", "L\nF\n", 2, "1", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A staged text left by a change cut short (whole, torn, or something else under its name) holds nothing
// that anyone reads: it gives way to the next change's, which finds it by making its own, and what it
// led to is not touched.
TEST_F(sett_fixture, a_staged_text_left_by_a_change_cut_short_gives_way) {
    const platform::path staged = dir / std::string(temp_names::count);
    std::filesystem::create_directory(dir / "outside");
    const platform::path elsewhere = dir / "outside" / "elsewhere.txt";
    struct leftover {
        const char* name;
        std::function<void()> plant;
    };
    const leftover leftovers[] = {
        {"whole", [&] { write_bytes(staged, "L\r\nF\r\n99\r\n"); }},
        {"torn", [&] { write_bytes(staged, "L\r\nF"); }},
        {"empty", [&] { write_bytes(staged, ""); }},
#ifndef _WIN32
        {"a_link_elsewhere", [&] { std::filesystem::create_symlink(elsewhere, staged); }},
#endif
    };
    write_bytes(elsewhere, "not the register's");
    int count = 0;
    for (const leftover& l : leftovers)
        for (const bool locked : {false, true}) {
            SCOPED_TRACE(std::string(l.name) + (locked ? ", under the lock" : ""));
            put("L\r\nF\r\n" + std::to_string(count) + "\r\n");
            l.plant();
            {
                std::unique_ptr<register_lock> held;
                if (locked) held = real_platform().lock_register(file.path, std::chrono::milliseconds(200));
                change_in_sett(file, 2, std::to_string(++count), held.get());
            }
            EXPECT_EQ(read_bytes(file.path), "L\r\nF\r\n" + std::to_string(count) + "\r\n");
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);  // and "outside"
            EXPECT_EQ(read_bytes(elsewhere), "not the register's");
        }
}

TEST_F(sett_fixture, a_file_that_cannot_be_opened_for_writing_stays_as_it_was) {
    // Whatever makes the read-write open fail (read-only, held by another program), nothing is
    // replaced afterwards.
    test::fake_platform fake;
    fake.fail_at = "open_settings";
    file.os = &fake.os;
    put("L\nF\n0\n");
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_EQ(read_bytes(file.path), "L\nF\n0\n");
    EXPECT_EQ(fake.count("stage_settings"), 0);
}

// The update in place opens sett.txt without creating it: a file gone between the read and the rewrite is
// not made again (the program never creates sett.txt).
TEST_F(sett_fixture, the_update_in_place_never_creates_a_file_that_has_gone) {
    EXPECT_THROW(real_platform().rewrite_settings(file.path, "L\r\nF\r\n1\r\n", nullptr), failure);
    EXPECT_FALSE(std::filesystem::exists(file.path));

    test::fake_platform fake;
    fake.os.stage_settings = [](const platform::path&, const std::string&, register_lock*) { return platform::path(); };
    fake.os.open_settings = [](const platform::path& p, const register_lock* held) {
        std::string text = real_platform().open_settings(p, held);
        std::filesystem::remove(p);
        return text;
    };
    file.os = &fake.os;
    put("L\r\nF\r\n0\r\n");
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_FALSE(std::filesystem::exists(file.path));

#ifndef _WIN32
    // Through the lock's own descriptor too: a file taken from its name while the lock was held is not
    // written, since its text would be lost with it.
    put("L\r\nF\r\n0\r\n");
    {
        const std::unique_ptr<register_lock> held =
            real_platform().lock_register(file.path, std::chrono::milliseconds(200));
        std::filesystem::remove(file.path);
        EXPECT_THROW(real_platform().rewrite_settings(file.path, "L\r\nF\r\n1\r\n", held.get()), failure);
    }
    EXPECT_FALSE(std::filesystem::exists(file.path));
#endif
}

// A replace that failed after the OS had taken the old sett.txt away leaves the staged file as the only
// copy of the text: it stays, and the sentence says where it is.
TEST_F(sett_fixture, a_failed_replace_that_took_sett_txt_away_keeps_the_staged_text) {
    test::fake_platform fake;
    platform::path staged_at;
    fake.os.commit_settings = [&](const platform::path& p, const platform::path& staged, const std::string&,
                                  register_lock*) {
        staged_at = staged;
        std::filesystem::remove(p);
        throw failure("Replacing the settings file failed: the old file is gone and the new text is in " +
                      from_path(staged) + ".");
    };
    file.os = &fake.os;
    put("L\r\nF\r\n0\r\n");
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    ASSERT_FALSE(staged_at.empty());
    EXPECT_EQ(read_bytes(staged_at), "L\r\nF\r\n1\r\n");
    // While sett.txt is there, a failed replace leaves nothing beside it.
    put("L\r\nF\r\n0\r\n");
    std::filesystem::remove(staged_at);
    fake.os.commit_settings = [](const platform::path&, const platform::path&, const std::string&,
                                 register_lock*) -> void {
        throw failure("Replacing the settings file failed: injected.");
    };
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_EQ(read_bytes(file.path), "L\r\nF\r\n0\r\n");
    EXPECT_FALSE(std::filesystem::exists(staged_at));
}

TEST_F(sett_fixture, an_unknown_setting_is_refused) {
    put("L\nF\n0\n");
    EXPECT_THROW(change_in_sett(file, 3, "x"), failure);
    EXPECT_THROW(change_in_sett(file, -1, "x"), failure);
    EXPECT_EQ(read_bytes(file.path), "L\nF\n0\n");
}

}  // namespace
}  // namespace skrilon
