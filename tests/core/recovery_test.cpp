// A filing cut short, in every state it can leave, built by hand: the journal and which files exist,
// then what the next change of the register makes of it.
#include <gtest/gtest.h>

#include <functional>

#include "filing/filing.h"
#include "filing/recovery.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using std::filesystem::path;
using test::read_bytes;
using test::snapshot;
using test::write_bytes;

enum class outcome { undone, finished, refused };

struct recovery_fixture : test::register_fixture {
    std::string doc;  // the document of the filing that was cut short: inbox/a.txt
    filing_record record;

    path source() const { return to_path(record.source); }
    path filed() const { return to_path(record.filed); }
    path link() const { return to_path(record.link); }
    path staged_link() const { return dir / "links" / std::string(temp_names::shortcut); }
    path staged_count() const { return fake.os.settings_staged(file.path); }
    path copy_in_files() const { return dir / "files" / std::string(temp_names::copy); }

    void SetUp() override {
        test::register_fixture::SetUp();
        doc = document("a.txt", "the letter");
        const file_facts facts = *fake.os.facts(to_path(doc));
        record = filing_record{.sett = from_path(file.path),
                               .links_folder = links(),
                               .files_folder = files(),
                               .source = doc,
                               .filed = filed_path(files(), "a.txt"),
                               .link = shortcut_path(links(), "1"),
                               .serial = "1",
                               .source_size = facts.size,
                               .source_write_time = facts.write_time};
    }
    // What a filing writes first.
    void journal() { write_bytes(journal_path(file), write_record(record)); }
    void stage_count() { prepare_change_in_sett(file, setting::count, "1"); }
    // A shortcut staged in the links folder, as the POSIX side does before the document moves.
    void stage_link(const std::string& target) {
        write_bytes(staged_link(), shell_link::write(target, {}, std::nullopt, system_code_page()));
    }
    void save_link(const std::string& target) {
        write_bytes(link(), shell_link::write(target, {}, std::nullopt, system_code_page()));
    }
    void move_document() { std::filesystem::rename(source(), filed()); }
    void copy_document() { std::filesystem::copy_file(source(), filed()); }
    void count_written() { write_sett(links() + "\n", files() + "\n", "1\n"); }
};

// No file of the register is left under one of its temporary names.
void expect_no_temporary_files(const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
        const std::string last = from_path(to_path(name).filename());
        EXPECT_TRUE(last != temp_names::journal && last != temp_names::count && last != temp_names::shortcut &&
                    last != temp_names::copy)
            << name << " is left";
    }
}

struct state {
    const char* name;
    std::function<void(recovery_fixture&)> arrange;
    outcome expected;
};

class interrupted : public recovery_fixture, public ::testing::WithParamInterface<state> {};

TEST_P(interrupted, ends_whole) {
    GetParam().arrange(*this);
    const auto before = snapshot(dir.path);
    const std::string filed_text = record.filed;
    switch (GetParam().expected) {
        case outcome::refused:
            EXPECT_THROW(finish_interrupted_filing(file), failure);
            EXPECT_EQ(snapshot(dir.path), before);
            return;
        case outcome::undone:
            EXPECT_FALSE(finish_interrupted_filing(file));
            EXPECT_EQ(read_bytes(to_path(doc)), "the letter");
            EXPECT_FALSE(std::filesystem::exists(to_path(filed_text)));
            EXPECT_FALSE(std::filesystem::exists(link()));
            EXPECT_EQ(load(file)[2], "0\n");
            break;
        case outcome::finished:
            EXPECT_TRUE(finish_interrupted_filing(file));
            EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
            EXPECT_EQ(read_bytes(to_path(filed_text)), "the letter");
            EXPECT_EQ(target_of(link()), filed_text);
            EXPECT_EQ(load(file)[2], "1\n");
            break;
    }
    EXPECT_FALSE(std::filesystem::exists(journal_path(file)));
    expect_no_temporary_files(snapshot(dir.path));
    // The register is whole: the next filing takes the next number.
    mas = load(file);
    const std::string next = GetParam().expected == outcome::finished ? "2" : "1";
    EXPECT_EQ(file_document(file, mas, document("b.txt")), next);
    EXPECT_EQ(target_of(dir / "links" / (next + ".lnk")), filed_path(files(), "b.txt"));
}

// Steps of a filing in the order it takes them: journal, staged count, staged shortcut, the move (or the
// copy and the source's removal), the shortcut saved, the count written, the journal removed.
INSTANTIATE_TEST_SUITE_P(
    table, interrupted,
    ::testing::Values(
        state{"journal_only", [](auto& f) { f.journal(); }, outcome::undone},
        state{"count_staged",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
              },
              outcome::undone},
        state{"count_and_shortcut_staged",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
              },
              outcome::undone},
        state{"copy_cut_short",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
                  write_bytes(f.copy_in_files(), "the le");
              },
              outcome::undone},
        state{"moved_with_both_staged",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
                  f.move_document();
              },
              outcome::finished},
        state{"moved_nothing_staged_for_the_shortcut",  // as on Windows, where WScript.Shell writes it after
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.move_document();
              },
              outcome::finished},
        state{"shortcut_saved",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.move_document();
                  f.save_link(f.record.filed);
              },
              outcome::finished},
        state{"count_written",
              [](auto& f) {
                  f.journal();
                  f.move_document();
                  f.save_link(f.record.filed);
                  f.count_written();
              },
              outcome::finished},
        state{"count_update_failed_and_its_staged_text_gone",
              [](auto& f) {
                  f.journal();
                  f.move_document();
                  f.save_link(f.record.filed);
              },
              outcome::finished},
        state{"copied_and_source_not_yet_removed",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
                  f.copy_document();
              },
              outcome::finished},
        state{"copied_and_then_the_source_changed",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
                  write_bytes(f.filed(), "the let");
                  // The copy carries the document's time as planned; the document was written since.
                  f.record.source_write_time = f.fake.os.facts(f.filed())->write_time;
                  std::filesystem::remove(journal_path(f.file));
                  f.journal();
              },
              outcome::undone},
        state{"a_staged_shortcut_naming_another_target",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link("/elsewhere/old.txt");
                  f.move_document();
              },
              outcome::finished},
        state{"journal_cut_short_while_written",
              [](auto& f) {
                  const std::string whole = write_record(f.record);
                  write_bytes(journal_path(f.file), whole.substr(0, whole.size() / 2));
                  f.stage_count();  // a settings change cut short before it
              },
              outcome::undone},
        state{"no_journal_and_a_settings_change_cut_short", [](auto& f) { f.stage_count(); }, outcome::undone},
        state{"both_places_differing_and_neither_the_copy",
              [](auto& f) {
                  f.journal();
                  write_bytes(f.filed(), "another letter of that name");
                  std::filesystem::last_write_time(
                      f.filed(), std::filesystem::last_write_time(f.source()) - std::chrono::hours(5));
              },
              outcome::refused},
        state{"a_document_where_the_shortcut_goes",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.record.filed);
                  f.move_document();
                  write_bytes(f.link(), "a letter someone saved as 1.lnk");
              },
              outcome::refused},
        state{"document_gone_and_a_copy_may_hold_it",
              [](auto& f) {
                  f.journal();
                  write_bytes(f.copy_in_files(), "the letter");
                  std::filesystem::remove(f.source());
              },
              outcome::refused}),
    [](const auto& p) { return std::string(p.param.name); });

// A journal that names other files than a filing of this register can: recovery refuses and touches
// nothing, whatever lies at the paths it names.
struct hostile {
    const char* name;
    std::function<void(recovery_fixture&, filing_record&)> spoil;
};

class hostile_journal : public recovery_fixture, public ::testing::WithParamInterface<hostile> {};

TEST_P(hostile_journal, is_refused_and_nothing_is_touched) {
    // Files it might aim at: a document outside the register and a filed one with a number.
    write_bytes(dir / "victim.txt", "not the register's");
    write_bytes(dir / "files" / "old.txt", "filed long ago");
    save_link(filed_path(files(), "old.txt"));
    write_sett(links() + "\n", files() + "\n", "1\n");
    record.serial = "2";
    record.link = shortcut_path(links(), "2");
    filing_record r = record;
    GetParam().spoil(*this, r);
    write_bytes(journal_path(file), write_record(r));
    stage_link(r.filed);
    const auto before = snapshot(dir.path);
    try {
        finish_interrupted_filing(file);
        ADD_FAILURE() << "the journal was taken";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find(from_path(journal_path(file))), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(dir.path), before);
    // A filing stays refused until the journal is looked at.
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(snapshot(dir.path), before);
}

INSTANTIATE_TEST_SUITE_P(
    table, hostile_journal,
    ::testing::Values(
        hostile{"filed_outside_the_files_folder",
                [](auto& f, auto& r) {
                    r.filed = from_path(f.dir / "victim.txt");
                    r.source = from_path(f.dir / "inbox" / "victim.txt");
                }},
        hostile{"source_a_filed_document_with_a_number",
                [](auto& f, auto& r) {
                    r.source = filed_path(f.files(), "old.txt");
                    r.filed = filed_path(f.files(), "old.txt");
                }},
        hostile{"other_folders", [](auto& f, auto& r) { r.files_folder = from_path(f.dir.path); }},
        hostile{"a_number_already_handed_out",
                [](auto& f, auto& r) {
                    r.serial = "1";
                    r.link = shortcut_path(f.links(), "1");
                }},
        hostile{"a_number_far_beyond_the_count",
                [](auto& f, auto& r) {
                    r.serial = "7";
                    r.link = shortcut_path(f.links(), "7");
                }},
        hostile{"shortcut_not_that_of_its_number", [](auto& f, auto& r) { r.link = from_path(f.dir / "sett.txt"); }},
        hostile{"a_temporary_name_as_the_document",
                [](auto& f, auto& r) {
                    r.source = from_path(f.dir / "inbox" / std::string(temp_names::count));
                    r.filed = filed_path(f.files(), temp_names::count);
                }},
        hostile{"another_settings_file", [](auto& f, auto& r) { r.sett = from_path(f.dir / "other" / "sett.txt"); }},
        hostile{"a_path_with_a_nul", [](auto&, auto& r) { r.source = std::string("/tmp/a\0b/a.txt", 14); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(recovery_fixture, a_record_reads_back_and_anything_else_is_no_record) {
    record.source = "/inbox/письмо\nс переводом строки.txt";
    const std::string bytes = write_record(record);
    const std::optional<filing_record> back = read_record(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, record.source);
    EXPECT_EQ(back->source_write_time, record.source_write_time);
    for (const std::string& spoiled :
         {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string("x") + bytes, bytes.substr(0, 40) + "end\n"}) {
        EXPECT_FALSE(read_record(spoiled)) << spoiled;
    }
    // A field's length is what it says, not what a line break suggests.
    std::string longer = bytes;
    longer.replace(longer.find("sett ") + 5, 2, "99");
    EXPECT_FALSE(read_record(longer));
    // A number only in the form the writer gives it: with a leading zero it is another journal's text.
    record.source_write_time = 66;
    std::string padded = write_record(record);
    padded.replace(padded.find("time 2\n66\n"), 10, "time 3\n066\n");
    EXPECT_FALSE(read_record(padded)) << padded;
}

TEST_F(recovery_fixture, a_hostile_journal_without_its_closing_line_costs_only_itself) {
    // Taken as one cut short while it was written: it goes, and nothing it names is touched.
    write_bytes(dir / "victim.txt", "not the register's");
    write_bytes(journal_path(file), "skrilon filing 1\nsource 40\n" + from_path(dir / "victim.txt"));
    const auto before = snapshot(dir.path);
    EXPECT_FALSE(finish_interrupted_filing(file));
    auto after = snapshot(dir.path);
    auto expected = before;
    expected.erase(from_path(std::filesystem::relative(journal_path(file), dir.path)));
    EXPECT_EQ(after, expected);
}

TEST_F(recovery_fixture, without_a_journal_it_reads_sett_txt_looks_at_two_names_and_lists_no_folder) {
    fake.calls.clear();
    EXPECT_FALSE(finish_interrupted_filing(file));
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"read_settings", "read_file", "settings_staged", "kind"}));
}

TEST_F(recovery_fixture, a_filing_finishes_the_one_cut_short_first_and_takes_the_next_number) {
    journal();
    stage_count();
    stage_link(record.filed);
    move_document();
    // The program that was killed had the count at 0; this one loaded it the same.
    EXPECT_EQ(mas[2], "0\n");
    EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
    EXPECT_EQ(target_of(link()), record.filed);
    EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(files(), "b.txt"));
    EXPECT_EQ(mas[2], "2");
}

}  // namespace
}  // namespace skrilon
