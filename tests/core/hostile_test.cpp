// Hostile input: settings files and typed values that no one should write, and what each is met with.
// The ordinary odd files (empty, one line, NUL, lone CR, 0x98, a BOM, a fourth line) are in
// sett_test.cpp; here are the huge ones and what hostile values do to a filing and an opening.
#include <gtest/gtest.h>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/platform.h"
#include "os/quote.h"
#include "settings/sett.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;
using test::write_bytes;

constexpr std::size_t eight_mib = 8u << 20;

// A case's text, made when its test runs: `head`, then `count` times `fill`, then `tail`. The tables hold
// this and not the text, since gtest builds every table in every test process before it runs one test:
// six texts of 8 MiB, with gtest's copies, gave each test a start of 145 MB (410 MB with the sanitizers).
struct text {
    std::string head;
    std::size_t count = 0;
    char fill = '\0';
    std::string tail;

    text(const char* whole) : head(whole) {}
    text(std::string whole) : head(std::move(whole)) {}
    text(std::string before, std::size_t n, char c, std::string after = {})
        : head(std::move(before)), count(n), fill(c), tail(std::move(after)) {}
    std::string make() const { return head + std::string(count, fill) + tail; }
};

struct hostile_load {
    const char* name;
    text bytes;
    std::vector<std::size_t> sizes;  // the sizes of mas's entries; empty: refused
    const char* reason;              // a part of the refusal's sentence
};

class hostile_sett : public ::testing::TestWithParam<hostile_load> {};

TEST_P(hostile_sett, loads_whole_or_is_refused_with_its_reason) {
    test::temp_dir dir;
    const sett_file file{dir / "sett.txt", cp1251(), &real_platform()};
    write_bytes(file.path, GetParam().bytes.make());
    if (GetParam().sizes.empty()) {
        try {
            load(file);
            ADD_FAILURE() << "loaded";
        } catch (const failure& e) {
            EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
        }
        return;
    }
    const settings_list mas = load(file);
    std::vector<std::size_t> sizes;
    for (const auto& s : mas)
        sizes.push_back(s.size());
    EXPECT_EQ(sizes, GetParam().sizes);
}

INSTANTIATE_TEST_SUITE_P(
    table, hostile_sett,
    ::testing::Values(
        // No line has a fixed length: an 8 MiB folder line is read whole, its line break left off.
        hostile_load{"huge_links_line", {"", eight_mib, 'L', "\r\nF\r\n0\r\n"}, {eight_mib, 1, 2}, ""},
        // In CP1251 every byte but 0x98 is a character; 0xC0 is two bytes of UTF-8 in memory.
        hostile_load{"huge_cyrillic_files_line", {"L\r\n", eight_mib, '\xC0', "\r\n0"}, {1, 2 * eight_mib, 1}, ""},
        hostile_load{"huge_count_line", {"L\nF\n", eight_mib, '9', "\n"}, {1, 1, eight_mib + 1}, ""},
        hostile_load{"huge_line_without_a_break", {"", eight_mib, 'x'}, {}, "only one line"},
        hostile_load{"undefined_byte_after_a_huge_line", {"L\r\n", eight_mib, 'F', "\x98\r\n0\r\n"}, {}, "0x98"},
        hostile_load{"nul_bytes_only", {"", 64, '\0'}, {}, "only one line"},
        hostile_load{"bom_only", "\xEF\xBB\xBF", {}, "only one line"},
        hostile_load{"lone_cr_only", "\r", {}, "only one line"},
        // Two lone CRs are two empty lines: two empty folders and no count, which loads.
        hostile_load{"two_lone_crs", "\r\r", {0, 0}, ""},
        hostile_load{"line_breaks_only", {"", 1000, '\n'}, {0, 0, 1}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(hostile_sett_file, a_folder_in_its_place_is_refused) {
    test::temp_dir dir;
    const sett_file file{dir / "sett.txt", cp1251(), &real_platform()};
    std::filesystem::create_directory(file.path);
    EXPECT_THROW(load(file), failure);
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_TRUE(std::filesystem::is_directory(file.path));
}

// A filing with a hostile register is refused before anything moves: every file stays as it was.
struct hostile_register {
    const char* name;
    std::function<void(test::register_fixture&)> arrange;
};

class hostile_filing : public test::register_fixture, public ::testing::WithParamInterface<hostile_register> {};

TEST_P(hostile_filing, is_refused_and_moves_nothing) {
    GetParam().arrange(*this);
    const std::string doc = document("a.txt", "payload");
    const auto before = snapshot(dir.path);
    const settings_list mas_before = mas;
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(mas, mas_before);
}

INSTANTIATE_TEST_SUITE_P(
    table, hostile_filing,
    ::testing::Values(
        // A NUL would cut the path short and reach another folder.
        hostile_register{
            "nul_in_the_files_folder",
            [](auto& f) { f.write_sett(f.links() + "\n", f.files() + std::string("\0/x", 3) + "\n", "0\n"); }},
        hostile_register{
            "nul_in_the_links_folder",
            [](auto& f) { f.write_sett(f.links() + std::string("\0/x", 3) + "\n", f.files() + "\n", "0\n"); }},
        // A number no file name can hold: the shortcut cannot be named, found out before the move.
        hostile_register{
            "count_of_eight_mib_digits",
            [](auto& f) { f.write_sett(f.links() + "\n", f.files() + "\n", std::string(eight_mib, '9') + "\n"); }},
        hostile_register{"files_folder_of_eight_mib",
                         [](auto& f) {
                             f.write_sett(f.links() + "\n", f.files() + "/" + std::string(eight_mib, 'x') + "\n",
                                          "0\n");
                         }},
        hostile_register{
            "count_with_nul",
            [](auto& f) { f.write_sett(f.links() + "\n", f.files() + "\n", std::string("7\0", 2) + "\n"); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A value quoted in a sentence is cut to 200 characters with "…": an 8 MiB count or folder line gives a
// sentence one can read, not one of 8 MiB.
TEST_F(hostile_filing, a_huge_value_is_quoted_in_200_characters) {
    struct {
        const char* what;
        std::string links, files, count;
        std::string quoted;  // the start of the value as quoted
    } cases[] = {
        {"count", links(), files(), std::string(eight_mib, 'x'), "the count \"" + std::string(200, 'x')},
        {"cyrillic count", links(), files(), std::string(1 << 20, '\xE6'), "the count \"жжж"},
        // A path the OS refuses to look at, quoted by the OS side.
        {"files folder", links(), files() + "/" + std::string(1 << 20, 'y'), "0", "\"" + files() + "/yyy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(file.path, encode(file.cp, c.links + "\n" + c.files + "\n") + c.count + "\n");
        mas = load(file);
        try {
            file_document(file, mas, document("a.txt"));
            ADD_FAILURE() << "filed";
        } catch (const failure& e) {
            const std::string why = e.what();
            EXPECT_LT(why.size(), 1200u) << why.substr(0, 2000);
            EXPECT_NE(why.find("\xE2\x80\xA6\""), std::string::npos) << why.substr(0, 2000);
            EXPECT_NE(why.find(c.quoted), std::string::npos) << why.substr(0, 2000);
        }
    }
}

TEST(quoting, cuts_at_200_characters_and_never_inside_one) {
    EXPECT_EQ(in_quotes("short"), "\"short\"");
    EXPECT_EQ(in_quotes(std::string(200, 'a')), "\"" + std::string(200, 'a') + "\"");
    EXPECT_EQ(in_quotes(std::string(201, 'a')), "\"" + std::string(200, 'a') + "\xE2\x80\xA6\"");
    std::string cyrillic;
    for (int i = 0; i < 300; ++i)
        cyrillic += "ж";
    const std::string q = in_quotes(cyrillic);
    EXPECT_EQ(q, "\"" + cyrillic.substr(0, 400) + "\xE2\x80\xA6\"");
}

// A name or a settings line may hold a line break or a NUL (a file's name on Linux may): quoted, it
// stays inside its quotes on one line of the log, and a NUL does not end the sentence there.
TEST(quoting, writes_control_characters_so_that_the_sentence_stays_one_line) {
    const struct {
        std::string value, quoted;
    } cases[] = {
        {"line\nbreak.txt", "\"line\\x0Abreak.txt\""},
        {"a\r\nb", "\"a\\x0D\\x0Ab\""},
        {std::string("7\0", 2), "\"7\\x00\""},
        {"tab\there\x7F", "\"tab\\x09here\\x7F\""},
        {"a\\b ж.txt", "\"a\\b ж.txt\""},  // a backslash and what is printable stay as they are
        // An escape is one character of the 200.
        {std::string(199, 'a') + "\n\n", "\"" + std::string(199, 'a') + "\\x0A\xE2\x80\xA6\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_quotes(c.value), c.quoted) << c.value;
}

TEST_F(hostile_filing, a_fourth_line_of_garbage_stays_byte_for_byte_through_filings) {
    std::string garbage = "\x01\x7f\xff\xc0\xb9 \t\x1b[2J" + std::string(1 << 20, '\xe9') + "\r\nfifth\r\n";
    write_bytes(file.path, encode(file.cp, links() + "\r\n" + files() + "\r\n0\r\n") + garbage);
    mas = load(file);
    for (int i = 1; i <= 3; ++i)
        file_document(file, mas, document("d" + std::to_string(i) + ".txt"));
    EXPECT_EQ(read_bytes(file.path), encode(file.cp, links() + "\r\n" + files() + "\r\n3\r\n") + garbage);
}

// Counts typed into the settings window: each is refused by the update (the file stays as it was), or
// written, and then the next filing hands out its number or is refused without moving anything.
struct typed_count {
    const char* name;
    text typed;
    bool written;
    const char* next;  // nullptr: the filing is refused
};

class typed_counts : public test::register_fixture, public ::testing::WithParamInterface<typed_count> {};

TEST_P(typed_counts, are_refused_or_give_the_next_number) {
    const typed_count& c = GetParam();
    const std::string typed = c.typed.make();
    const std::string sett_before = read_bytes(file.path);
    if (!c.written) {
        EXPECT_THROW(change_in_sett(file, 2, typed), failure);
        EXPECT_EQ(read_bytes(file.path), sett_before);
        return;
    }
    change_in_sett(file, 2, typed);
    mas = load(file);
    const std::string doc = document("a.txt", "payload");
    if (!c.next) {
        const auto before = snapshot(dir.path);
        EXPECT_THROW(file_document(file, mas, doc), failure);
        EXPECT_EQ(snapshot(dir.path), before);
        return;
    }
    EXPECT_EQ(file_document(file, mas, doc), c.next);
    EXPECT_EQ(target_of(dir / "links" / (std::string(c.next) + ".lnk")), filed_path(files(), "a.txt"));
}

INSTANTIATE_TEST_SUITE_P(table, typed_counts,
                         ::testing::Values(typed_count{"spaces_around", " 41 ", true, "42"},
                                           typed_count{"below_the_64_bit_range", "-9223372036854775809", true,
                                                       "-9223372036854775808"},
                                           typed_count{"exponent", "1e3", true, nullptr},
                                           typed_count{"control_character", "\x01", true, nullptr},
                                           typed_count{"nul_after_digits", std::string("7\0", 2), true, nullptr},
                                           typed_count{"eight_mib_of_digits", {"", eight_mib, '9'}, true, nullptr},
                                           typed_count{"two_lines_pasted", "1\r\n2", false, nullptr},
                                           typed_count{"fullwidth_digit", "\uff19", false, nullptr},
                                           typed_count{"arabic_indic_digit", "\u0663", false, nullptr},
                                           typed_count{"superscript_one", "\u00b9", false, nullptr}),
                         [](const auto& p) { return std::string(p.param.name); });

// Numbers typed into the open-by-number window that name no shortcut, though one lies close by: the
// real OS side refuses each before anything is started.
TEST_F(hostile_filing, typed_numbers_near_a_real_shortcut_open_nothing) {
    file_document(file, mas, document("a.txt"));
    ASSERT_TRUE(std::filesystem::exists(dir / "links" / "1.lnk"));
    for (const std::string& typed : {std::string("1\n"), std::string("1\r"), std::string("\n1"), std::string("1.lnk"),
                                     std::string("*"), std::string("?"), std::string("1*"), std::string(eight_mib, '1'),
                                     std::string(300, '1'), std::string("\x01")}) {
        SCOPED_TRACE("typed \"" + typed.substr(0, 20) + "\" (" + std::to_string(typed.size()) + " bytes)");
        EXPECT_THROW(open_by_number(real_platform(), mas, typed), failure);
    }
}

}  // namespace
}  // namespace skrilon
