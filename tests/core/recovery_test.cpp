// A filing cut short, in every state it can leave, built by hand: the journal and which files exist,
// then what the next change of the register makes of it.
#include <gtest/gtest.h>

#include <functional>

#include "filing/filing.h"
#include "filing/recovery.h"
#include "filing/register_files.h"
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

enum class outcome { undone, finished, set_aside };

struct recovery_fixture : test::register_fixture {
    std::string doc;  // the document of the filing that was cut short: inbox/a.txt
    filing_record record;

    path source() const { return to_path(doc); }
    path filed() const { return dir / "files" / to_path(record.name); }
    path link() const { return dir / "links" / (record.serial + ".lnk"); }
    path staged_link() const { return dir / "links" / std::string(temp_names::shortcut); }
    path staged_count() const { return fake.os.settings_staged(file.path, nullptr); }
    path copy_in_files() const { return dir / "files" / std::string(temp_names::copy); }
    std::string rel(const path& p) const { return from_path(std::filesystem::relative(p, dir.path)); }

    void SetUp() override {
        test::register_fixture::SetUp();
        doc = document("a.txt", "the letter");
        record = filing_record{.links_folder = links(),
                               .files_folder = files(),
                               .name = "a.txt",
                               .serial = "1",
                               .size = 10,
                               .source = doc};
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
    std::string filed_text() const { return filed_path(files(), record.name); }
    void move_document() { std::filesystem::rename(source(), filed()); }
    void copy_document() { std::filesystem::copy_file(source(), filed()); }
    void count_written() { write_sett(links() + "\n", files() + "\n", "1\n"); }
};

// No file of the register is left under one of its temporary names.
void expect_no_temporary_files(const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
        const std::string last = from_path(to_path(name).filename());
        EXPECT_FALSE(is_temp_name(last)) << name << " is left";
    }
}

struct state {
    const char* name;
    std::function<void(recovery_fixture&)> arrange;
    outcome expected;
    bool source_stays = false;  // finished, with the document still at its source too
    bool next_blocked = false;  // the next filing is refused by what lies at the shortcut path
};

class interrupted : public recovery_fixture, public ::testing::WithParamInterface<state> {};

TEST_P(interrupted, ends_whole_and_never_touches_the_source) {
    GetParam().arrange(*this);
    const auto before = snapshot(dir.path);
    const std::string source_key = rel(source());
    switch (GetParam().expected) {
        case outcome::set_aside: {
            EXPECT_FALSE(finish_interrupted_filing(file));
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
            // Only the journal and what was staged went: every document, shortcut and copy is as it was.
            auto expected = before;
            for (const path& p : {journal_path(file), staged_link(), staged_count()})
                expected.erase(rel(p));
            EXPECT_EQ(snapshot(dir.path), expected);
            EXPECT_EQ(load(file)[2], "0\n");
            break;
        }
        case outcome::undone:
            EXPECT_FALSE(finish_interrupted_filing(file));
            EXPECT_EQ(read_bytes(source()), "the letter");
            EXPECT_FALSE(std::filesystem::exists(filed()));
            EXPECT_FALSE(std::filesystem::exists(link()));
            EXPECT_EQ(load(file)[2], "0\n");
            expect_no_temporary_files(snapshot(dir.path));
            break;
        case outcome::finished:
            EXPECT_TRUE(finish_interrupted_filing(file));
            EXPECT_EQ(read_bytes(filed()), before.at(rel(filed())));
            EXPECT_EQ(target_of(link()), filed_text());
            EXPECT_EQ(load(file)[2], "1\n");
            // The source is never removed or changed: when the document lies there too, it stays as it is.
            if (GetParam().source_stays) {
                EXPECT_EQ(read_bytes(source()), before.at(source_key));
                ASSERT_EQ(notes.size(), 1u);
                EXPECT_NE(notes[0].find(in_quotes(doc)), std::string::npos) << notes[0];
            } else {
                EXPECT_FALSE(std::filesystem::exists(source()));
            }
            expect_no_temporary_files(snapshot(dir.path));
            break;
    }
    EXPECT_FALSE(std::filesystem::exists(journal_path(file)));
    // The register goes on: the next filing takes the next number (unless what a clerk saved under the
    // shortcut's name is in its way, which refuses a filing as ever, and only that filing).
    mas = load(file);
    const std::string next = GetParam().expected == outcome::finished ? "2" : "1";
    if (GetParam().next_blocked) {
        EXPECT_THROW(file_document(file, mas, document("b.txt")), failure);
        return;
    }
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
                  f.stage_link(f.filed_text());
              },
              outcome::undone},
        state{"copy_cut_short",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.filed_text());
                  write_bytes(f.copy_in_files(), "the le");
              },
              outcome::undone},
        state{"moved_with_both_staged",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.filed_text());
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
                  f.save_link(f.filed_text());
              },
              outcome::finished},
        state{"count_written",
              [](auto& f) {
                  f.journal();
                  f.move_document();
                  f.save_link(f.filed_text());
                  f.count_written();
              },
              outcome::finished},
        state{"count_update_failed_and_its_staged_text_gone",
              [](auto& f) {
                  f.journal();
                  f.move_document();
                  f.save_link(f.filed_text());
              },
              outcome::finished},
        state{"copied_and_source_not_yet_removed",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.filed_text());
                  f.copy_document();
              },
              outcome::finished, true},
        // The copy was whole, then the document was written again at the same size: the filed copy has its
        // number, and the document, other bytes now, stays where it is, untouched.
        state{"copied_and_then_the_source_rewritten_at_the_same_size",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.copy_document();
                  write_bytes(f.source(), "THE LETTER");
              },
              outcome::finished, true},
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
        // Under the document's name, something that is not the document: it keeps its place and its bytes.
        state{"another_file_of_that_name_in_the_files_folder",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  write_bytes(f.filed(), "another letter of that name");
              },
              outcome::set_aside},
        // As a copy onto exFAT leaves its name taken: the empty file that the copy makes under the
        // document's name before its rename holds nothing, and goes.
        state{"an_empty_file_under_the_documents_name",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  write_bytes(f.copy_in_files(), "the letter");
                  write_bytes(f.filed(), "");
              },
              outcome::undone},
        state{"a_folder_under_the_documents_name",
              [](auto& f) {
                  f.journal();
                  std::filesystem::create_directory(f.filed());
              },
              outcome::set_aside},
        state{"a_document_where_the_shortcut_goes",
              [](auto& f) {
                  f.journal();
                  f.stage_count();
                  f.stage_link(f.filed_text());
                  f.move_document();
                  write_bytes(f.link(), "a letter someone saved as 1.lnk");
              },
              outcome::set_aside, false, true}),
    [](const auto& p) { return std::string(p.param.name); });

// A record that does not fit the register as sett.txt describes it (a hostile one, one of another
// register sharing the links folder, one from before a hand edit): set aside in one sentence, nothing but
// the journal and the staged files goes, and the change goes on.
struct hostile {
    const char* name;
    std::function<void(recovery_fixture&, filing_record&)> spoil;
};

class hostile_journal : public recovery_fixture, public ::testing::WithParamInterface<hostile> {};

TEST_P(hostile_journal, is_set_aside_and_the_register_goes_on) {
    // Files it might aim at: a document outside the register and a filed one with a number.
    write_bytes(dir / "victim.txt", "not the register's");
    write_bytes(dir / "files" / "old.txt", "filed long ago");
    record.serial = "1";
    save_link(filed_path(files(), "old.txt"));
    write_sett(links() + "\n", files() + "\n", "1\n");
    record.serial = "2";
    filing_record r = record;
    GetParam().spoil(*this, r);
    write_bytes(journal_path(file), write_record(r));
    stage_link(filed_path(files(), "old.txt"));
    auto expected = snapshot(dir.path);
    expected.erase(rel(journal_path(file)));
    expected.erase(rel(staged_link()));

    EXPECT_EQ(file_document(file, mas, doc), "2");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
    // Beside the new filing, nothing changed.
    auto after = snapshot(dir.path);
    EXPECT_EQ(after.erase(rel(dir / "links" / "2.lnk")), 1u);
    EXPECT_EQ(after.erase(rel(dir / "files" / "a.txt")), 1u);
    expected.erase(rel(source()));
    expected.erase(rel(file.path));
    after.erase(rel(file.path));
    EXPECT_EQ(after, expected);
    EXPECT_EQ(load(file)[2], "2\n");
}

INSTANTIATE_TEST_SUITE_P(
    table, hostile_journal,
    ::testing::Values(
        hostile{"other_files_folder", [](auto& f, auto& r) { r.files_folder = from_path(f.dir.path); }},
        hostile{"other_links_folder", [](auto& f, auto& r) { r.links_folder = from_path(f.dir / "links2"); }},
        hostile{"a_number_already_handed_out", [](auto&, auto& r) { r.serial = "1"; }},
        hostile{"a_number_far_beyond_the_count", [](auto&, auto& r) { r.serial = "7"; }},
        hostile{"a_number_not_written_as_the_register_writes_it", [](auto&, auto& r) { r.serial = "02"; }},
        hostile{"a_name_that_climbs_out_of_the_files_folder", [](auto&, auto& r) { r.name = "../victim.txt"; }},
        hostile{"a_name_with_a_nul", [](auto&, auto& r) { r.name = std::string("old.txt\0x", 9); }},
        hostile{"a_temporary_name_as_the_document", [](auto&, auto& r) { r.name = std::string(temp_names::count); }},
        hostile{"dot_dot_as_the_document", [](auto&, auto& r) { r.name = ".."; }},
        hostile{"no_name", [](auto&, auto& r) { r.name.clear(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// Whatever a record names as the source, recovery never looks at it: with an identical copy in the files
// folder, the filing is finished, and the file named as the source, outside the register or inside it,
// stays byte for byte.
TEST_F(recovery_fixture, the_source_a_record_names_is_never_touched) {
    write_bytes(dir / "victim.txt", "not the register's");
    file_document(file, mas, document("first.txt"));  // 1.lnk, a shortcut of the register
    const std::vector<path> named = {dir / "victim.txt", dir / "links" / "1.lnk", file.path, dir / "links"};
    int serial = 1;
    for (const path& source : named) {
        SCOPED_TRACE(from_path(source));
        const std::string name = "copy" + std::to_string(serial) + ".bin";
        const std::string bytes = std::filesystem::is_regular_file(source) ? read_bytes(source) : "a folder";
        write_bytes(dir / "files" / name, bytes);
        record = {.links_folder = links(),
                  .files_folder = files(),
                  .name = name,
                  .serial = std::to_string(serial + 1),
                  .size = bytes.size(),
                  .source = from_path(source)};
        journal();
        auto before = snapshot(dir.path);
        EXPECT_TRUE(finish_interrupted_filing(file));
        ++serial;
        EXPECT_EQ(target_of(link()), filed_path(files(), name));
        auto after = snapshot(dir.path);
        for (auto* s : {&before, &after}) {
            s->erase(rel(journal_path(file)));
            s->erase(rel(link()));
            s->erase(rel(file.path));
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(load(file)[2], std::to_string(serial) + "\n");
    }
}

// What lies under the staged count's name is never put in place of sett.txt (any clerk can write it, and
// the file would become theirs): the count is written anew, and sett.txt holds the folders it held.
TEST_F(recovery_fixture, a_staged_count_is_never_taken_whatever_it_says) {
    const std::string expected = links() + "\r\n" + files() + "\r\n1\r\n";
    for (const std::string& staged :
         {std::string("/elsewhere/links\r\n/elsewhere/files\r\n1\r\n"), links() + "\r\n" + files() + "\r\n5\r\n",
          links() + "\r\n" + files() + "\r\n1\r\nan added line\r\n", std::string("\x98\x98")}) {
        SCOPED_TRACE(staged);
        write_sett(links() + "\n", files() + "\n", "0\n");
        std::filesystem::remove_all(dir / "files");
        std::filesystem::remove_all(dir / "links");
        std::filesystem::create_directory(dir / "files");
        std::filesystem::create_directory(dir / "links");
        doc = document("a.txt", "the letter");
        journal();
        move_document();
        write_bytes(staged_count(), staged);
        EXPECT_TRUE(finish_interrupted_filing(file));
        EXPECT_EQ(read_bytes(file.path), expected);
        EXPECT_FALSE(std::filesystem::exists(staged_count()));
    }
}

TEST_F(recovery_fixture, a_journal_that_is_no_record_is_set_aside_and_the_register_goes_on) {
    for (const std::function<void()>& make :
         std::vector<std::function<void()>>{[&] { write_bytes(journal_path(file), "garbage\nend\n"); },
                                            [&] {
                                                std::string bytes = write_record(record);
                                                bytes.replace(0, 16, "skrilon filing 9");
                                                write_bytes(journal_path(file), bytes);
                                            }}) {
        make();
        notes.clear();
        const auto before = snapshot(dir.path / "inbox");
        EXPECT_FALSE(finish_interrupted_filing(file));
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(journal_path(file))));
        EXPECT_EQ(snapshot(dir.path / "inbox"), before);
    }
}

TEST_F(recovery_fixture, a_record_reads_back_and_anything_else_is_no_record) {
    record.source = "/inbox/письмо\nс переводом строки.txt";
    record.name = "письмо\nс переводом строки.txt";
    const std::string bytes = write_record(record);
    const std::optional<filing_record> back = read_record(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->source, record.source);
    EXPECT_EQ(back->name, record.name);
    EXPECT_EQ(back->size, record.size);
    for (const std::string& spoiled :
         {bytes.substr(0, bytes.size() - 1), bytes + "x", std::string("x") + bytes, bytes.substr(0, 40) + "end\n"}) {
        EXPECT_FALSE(read_record(spoiled)) << spoiled;
    }
    // A field's length is what it says, not what a line break suggests.
    std::string longer = bytes;
    longer.replace(longer.find("links ") + 6, 2, "99");
    EXPECT_FALSE(read_record(longer));
    // A number only in the form the writer gives it: with a leading zero it is another journal's text.
    std::string padded = bytes;
    padded.replace(padded.find("size 2\n10\n"), 10, "size 3\n010\n");
    EXPECT_FALSE(read_record(padded)) << padded;
}

// The journal of the program before this one named every path: only its document's name and number are
// taken from it, and the filing it records is finished like any other.
TEST_F(recovery_fixture, a_journal_in_the_earlier_form_is_finished_by_its_name_and_number) {
    auto field = [](const std::string& key, const std::string& value) {
        return key + " " + std::to_string(value.size()) + "\n" + value + "\n";
    };
    write_bytes(journal_path(file), "skrilon filing 1\n" + field("sett", "/elsewhere/sett.txt") +
                                        field("links", links()) + field("files", files()) +
                                        field("source", "/elsewhere/inbox/a.txt") + field("filed", filed_text()) +
                                        field("link", "/elsewhere/1.lnk") + field("serial", "1") + field("size", "10") +
                                        field("time", "66") + "end\n");
    move_document();
    EXPECT_TRUE(finish_interrupted_filing(file));
    EXPECT_EQ(target_of(link()), filed_text());
    EXPECT_EQ(load(file)[2], "1\n");
}

TEST_F(recovery_fixture, a_hostile_journal_without_its_closing_line_costs_only_itself) {
    // Taken as one cut short while it was written: it goes, and nothing it names is touched.
    write_bytes(dir / "victim.txt", "not the register's");
    write_bytes(journal_path(file), "skrilon filing 2\nsource 40\n" + from_path(dir / "victim.txt"));
    const auto before = snapshot(dir.path);
    EXPECT_FALSE(finish_interrupted_filing(file));
    auto after = snapshot(dir.path);
    auto expected = before;
    expected.erase(rel(journal_path(file)));
    EXPECT_EQ(after, expected);
}

TEST_F(recovery_fixture, without_a_journal_it_reads_sett_txt_looks_at_three_names_and_lists_no_folder) {
    fake.calls.clear();
    EXPECT_FALSE(finish_interrupted_filing(file));
    // The mark of a write of sett.txt cut short, the journal, the staged text.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"settings_staged", "kind", "read_settings", "read_file",
                                                    "settings_staged", "kind"}));
}

TEST_F(recovery_fixture, a_filing_finishes_the_one_cut_short_first_and_takes_the_next_number) {
    journal();
    stage_count();
    stage_link(filed_text());
    move_document();
    // The program that was killed had the count at 0; this one loaded it the same.
    EXPECT_EQ(mas[2], "0\n");
    EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
    EXPECT_EQ(target_of(link()), filed_text());
    EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(files(), "b.txt"));
    EXPECT_EQ(mas[2], "2");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("finished"), std::string::npos) << notes[0];
}

// What recovery tells stays one short sentence, however long the names it quotes.
TEST_F(recovery_fixture, a_sentence_quotes_at_most_200_characters_of_a_name) {
    record.source = std::string(10000, 'x');
    record.links_folder = "/" + std::string(10000, 'y');
    journal();
    EXPECT_FALSE(finish_interrupted_filing(file));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_LT(notes[0].size(), 1200u);
    EXPECT_NE(notes[0].find(std::string(200, 'x') + "\xE2\x80\xA6\""), std::string::npos) << notes[0];
}

}  // namespace
}  // namespace skrilon
