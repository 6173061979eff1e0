// A folder that a clerk made under one of the names the register keeps for its own temporary files, in
// each of the register's three folders: the register sets it aside, with what it holds, and goes on.
#include <gtest/gtest.h>

#include "filing/filing.h"
#include "filing/register.h"
#include "filing/register_files.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using std::filesystem::path;
using test::read_bytes;
using test::write_bytes;

enum class folder { of_sett, files, links };

struct in_the_way {
    const char* name;
    folder where;
    std::string_view temp;
    // Whether the filings meet it: told (the register finds it where it looks for what a change cut short
    // left, sets it aside and says where to), silently (making a temporary file under its name sets it
    // aside), or only on some OS (else it is left where it is, in no one's way).
    enum met { told, silently, maybe } met = maybe;
    bool record_file = false;  // the filings keep a record file, as on an OS that stages no shortcut
    bool across = false;       // the document is copied, as to another filesystem
};

std::ostream& operator<<(std::ostream& out, const in_the_way& c) {
    return out << c.name;
}

class folder_in_the_way : public test::register_fixture, public ::testing::WithParamInterface<in_the_way> {
protected:
    path at() const {
        const path base = GetParam().where == folder::of_sett ? dir.path
                          : GetParam().where == folder::files ? dir / "files"
                                                              : dir / "links";
        return base / std::string(GetParam().temp);
    }
    path aside(int k) const { return path(at().native() + to_path(" set aside " + std::to_string(k)).native()); }
    void check(bool settings_first);
};

// Two filings and a settings change, in either order, with the folder in the way from the start.
void folder_in_the_way::check(bool settings_first) {
    const in_the_way& c = GetParam();
    if (c.record_file) fake.stage_nothing();
    if (!c.record_file && !fake.os.stages_shortcut)
        GTEST_SKIP() << "a filing on this OS stages no shortcut, so its files folder never holds one";
    fake.rename_across = c.across;
    std::filesystem::create_directory(at());
    write_bytes(at() / "note.txt", "a clerk's note");
    // "set aside 1" is taken already: the folder goes to the next free name.
    std::filesystem::create_directory(aside(1));

    const std::string first = document("a.txt", "first"), second = document("b.txt", "second");
    if (settings_first) change_setting(file, mas, setting::count, "0");
    ASSERT_EQ(file_document(file, mas, first), "1");
    ASSERT_EQ(file_document(file, mas, second), "2");
    if (!settings_first) change_setting(file, mas, setting::count, "2");
    EXPECT_EQ(read_bytes(dir / "sett.txt"), links() + "\r\n" + files() + "\r\n2\r\n");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "a.txt"));
    EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(files(), "b.txt"));
    EXPECT_EQ(read_bytes(dir / "files" / "b.txt"), "second");

    // The folder and what it holds are whole: where they were, or under the next free name beside it.
    const bool set_aside = !std::filesystem::exists(at());
    EXPECT_EQ(read_bytes((set_aside ? aside(2) : at()) / "note.txt"), "a clerk's note");
    EXPECT_TRUE(std::filesystem::is_directory(aside(1)) && std::filesystem::is_empty(aside(1)));
    if (c.met != in_the_way::maybe) {
        EXPECT_TRUE(set_aside);
    }
    // The register names the folder and where it went, at most once, and only where it did go.
    int told = 0;
    for (const std::string& note : notes) {
        if (note.find(from_path(at())) == std::string::npos) continue;
        ++told;
        EXPECT_NE(note.find("renamed to \"" + from_path(aside(2)) + "\" with everything in it"), std::string::npos)
            << note;
    }
    EXPECT_EQ(told, c.met == in_the_way::told ? 1 : 0);
}

TEST_P(folder_in_the_way, is_set_aside_by_a_filing_and_the_register_goes_on) {
    check(false);
}

TEST_P(folder_in_the_way, is_set_aside_by_a_settings_change_and_the_register_goes_on) {
    check(true);
}

const in_the_way cases[] = {
    {"staged_count", folder::of_sett, temp_names::count, in_the_way::told},
    {"staged_count_record_file", folder::of_sett, temp_names::count, in_the_way::told, true},
    {"mark_of_a_write", folder::of_sett, temp_names::writing, in_the_way::told},
    {"staged_shortcut", folder::files, temp_names::shortcut, in_the_way::told},
    {"staged_shortcut_name_record_file", folder::files, temp_names::shortcut, in_the_way::maybe, true},
    {"record_file", folder::files, temp_names::journal, in_the_way::told, true},
    {"record_file_name_staged", folder::files, temp_names::journal, in_the_way::maybe},
    {"earlier_journal", folder::links, temp_names::journal, in_the_way::told},
    {"earlier_journal_record_file", folder::links, temp_names::journal, in_the_way::told, true},
    {"copy_on_its_way", folder::files, temp_names::copy, in_the_way::silently, false, true},
    {"copy_on_its_way_record_file", folder::files, temp_names::copy, in_the_way::silently, true, true},
    {"shortcut_on_its_way", folder::links, temp_names::shortcut, in_the_way::maybe},
    {"shortcut_on_its_way_record_file", folder::links, temp_names::shortcut, in_the_way::maybe, true},
};

INSTANTIATE_TEST_SUITE_P(names, folder_in_the_way, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skrilon
