// A filing cut short, in every state it can leave, built by hand: its record (the staged shortcut, a
// record file, or an earlier version's journal) and which files exist, then what the next change of the
// register makes of it.
#include <gtest/gtest.h>

#include <algorithm>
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

// How a filing cut short recorded itself: its shortcut staged in the files folder (where the OS stages
// one), a record file there (where it stages none, as on Windows), or the journal in the links folder
// that the program's earlier versions wrote, with their staged shortcut beside it.
enum class layout { staged, record_file, earlier_journal };

const char* name_of(layout l) {
    return l == layout::staged ? "staged" : l == layout::record_file ? "record_file" : "earlier_journal";
}

struct recovery_fixture : test::register_fixture {
    std::string doc;  // the document of the filing that was cut short: inbox/a.txt
    filing_record record;
    layout how = layout::staged;

    path source() const { return to_path(doc); }
    path filed() const { return dir / "files" / to_path(record.name); }
    path link() const { return dir / "links" / (record.serial + ".lnk"); }
    path staged_link() const {
        return how == layout::earlier_journal ? dir / "links" / std::string(temp_names::shortcut)
                                              : staged_shortcut_path(files());
    }
    path record_at() const { return how == layout::record_file ? record_path(files()) : journal_path(file); }
    path staged_count() const { return fake.os.settings_staged(file.path, nullptr); }
    path copy_in_files() const { return dir / "files" / std::string(temp_names::copy); }
    std::string rel(const path& p) const { return from_path(std::filesystem::relative(p, dir.path)); }

    void SetUp() override {
        test::register_fixture::SetUp();
        // Recovery looks for the staged shortcut as on an OS that stages one (on Windows too, for these
        // tests; the filings that follow then keep a record file, as they do there).
        fake.os.stages_shortcut = true;
        doc = document("a.txt", "the letter");
        record = filing_record{.links_folder = links(),
                               .files_folder = files(),
                               .name = "a.txt",
                               .serial = "1",
                               .size = 10,
                               .source = doc};
    }
    void use(layout l) {
        how = l;
        if (l == layout::record_file) fake.stage_nothing();
    }
    // What a filing writes first: a record of its own, where it keeps one.
    void begin() {
        if (how != layout::staged) journal();
    }
    void journal() { write_bytes(record_at(), write_record(record)); }
    void stage_count() { prepare_change_in_sett(file, setting::count, "1"); }
    // A shortcut as the filing stages it before the document moves (nothing, where the OS stages none),
    // its header telling the document's size.
    void stage_link(const std::string& target) {
        if (how == layout::record_file) return;
        write_bytes(staged_link(), shortcut_to(target));
    }
    std::string shortcut_to(const std::string& target) const {
        shell_link::target_facts facts;
        facts.file_size = static_cast<std::uint32_t>(record.size);
        return shell_link::write(target, facts, std::nullopt, system_code_page());
    }
    // The shortcut under its number: the staged one renamed there.
    void save_link(const std::string& target) {
        if (how == layout::staged) std::filesystem::remove(staged_link());
        write_link(target);
    }
    void write_link(const std::string& target) { write_bytes(link(), shortcut_to(target)); }
    void plant(const std::string& bytes) { write_bytes(staged_link(), bytes); }
    void count_at(const std::string& n) { write_sett(links() + "\n", files() + "\n", n + "\n"); }
    std::string filed_text() const { return filed_path(files(), record.name); }
    void move_document() { std::filesystem::rename(source(), filed()); }
    void copy_document() { std::filesystem::copy_file(source(), filed()); }
    void count_written() { write_sett(links() + "\n", files() + "\n", "1\n"); }
    // An empty register again, and the document to be filed back in the inbox.
    void start_again() {
        write_sett(links() + "\n", files() + "\n", "0\n");
        for (const char* folder : {"files", "links"}) {
            std::filesystem::remove_all(dir / folder);
            std::filesystem::create_directory(dir / folder);
        }
        doc = document("a.txt", "the letter");
    }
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
    bool source_stays = false;    // finished, with the document still at its source too
    bool link_set_aside = false;  // a letter that a clerk saved at the shortcut path is set aside
    // A state that a filing can leave only where it keeps a record of its own (nothing staged for the
    // shortcut, the count's update failed), or only with the earlier journal.
    bool with_a_record_only = false;
    bool earlier_only = false;
};

class interrupted : public recovery_fixture, public ::testing::WithParamInterface<std::pair<layout, state>> {
protected:
    // The register goes on: the next filing takes the number after the one cut short.
    void next_filing_takes_the_next_number(const state& param) {
        const std::string next = param.expected == outcome::finished ? "2" : "1";
        EXPECT_EQ(file_document(file, mas, document("b.txt")), next);
        EXPECT_EQ(target_of(dir / "links" / (next + ".lnk")), filed_path(files(), "b.txt"));
        EXPECT_EQ(load(file)[2], next + "\n");
        EXPECT_EQ(mas[2], next);
    }
    // What a clerk saved at the shortcut path keeps its bytes beside it, and the register says where.
    void expect_the_letter_at_the_link_set_aside(const state& param) {
        if (!param.link_set_aside) return;
        const path aside = link().native() + to_path(" set aside 1").native();
        EXPECT_EQ(read_bytes(aside), "a letter someone saved as 1.lnk");
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                                [&](const std::string& n) {
                                    return n.find("it was renamed to " + in_quotes(from_path(aside))) !=
                                           std::string::npos;
                                }))
            << "no sentence names " << from_path(aside);
    }
};

TEST_P(interrupted, ends_whole_and_never_touches_the_source) {
    const state& param = GetParam().second;
    use(GetParam().first);
    param.arrange(*this);
    const auto before = snapshot(dir.path);
    const std::string source_key = rel(source());
    switch (param.expected) {
        case outcome::set_aside: {
            EXPECT_FALSE(finish_interrupted_filing(file));
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
            // Only the record and what was staged went: every document, shortcut and copy is as it was.
            auto expected = before;
            for (const path& p : {record_at(), staged_link(), staged_count()})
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
            // The source is never removed or changed: when the document lies there too, it stays as it is,
            // and the sentence names it where the record knows it (a staged shortcut does not).
            if (param.source_stays) {
                EXPECT_EQ(read_bytes(source()), before.at(source_key));
                ASSERT_EQ(notes.size(), 1u);
                EXPECT_NE(notes[0].find("that copy was left there"), std::string::npos) << notes[0];
                EXPECT_EQ(notes[0].find(in_quotes(doc)) != std::string::npos, how != layout::staged) << notes[0];
            } else {
                EXPECT_FALSE(std::filesystem::exists(source()));
            }
            expect_no_temporary_files(snapshot(dir.path));
            expect_the_letter_at_the_link_set_aside(param);
            break;
    }
    for (const path& p : {journal_path(file), record_path(files()), staged_shortcut_path(files())})
        EXPECT_FALSE(std::filesystem::exists(p)) << from_path(p);
    mas = load(file);
    next_filing_takes_the_next_number(param);
}

// Steps of a filing in the order it takes them: its record where it keeps one, the staged count, the
// staged shortcut, the move (or the copy and the source's removal), the shortcut saved under its number,
// the count written, the record removed. Each in every layout that can leave it.
const state states[] = {
    state{"count_staged",
          [](auto& f) {
              f.begin();
              f.stage_count();
          },
          outcome::undone},
    state{"count_and_shortcut_staged",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
          },
          outcome::undone},
    state{"copy_cut_short",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              write_bytes(f.copy_in_files(), "the le");
          },
          outcome::undone},
    state{"moved_with_both_staged",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              f.move_document();
          },
          outcome::finished},
    state{"moved_nothing_staged_for_the_shortcut",  // as on Windows, where WScript.Shell writes it after
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.move_document();
          },
          outcome::finished, false, false, true},
    // The staged shortcut has taken its number; the staged count is what is left of the filing.
    state{"shortcut_saved",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              f.move_document();
              f.save_link(f.filed_text());
          },
          outcome::finished},
    // A power cut after the count was written took back the staged shortcut's rename in the files
    // folder, which nothing flushed: it lies there and under its number.
    state{"count_written_and_the_staged_shortcut_still_there",
          [](auto& f) {
              f.begin();
              f.stage_link(f.filed_text());
              f.move_document();
              f.write_link(f.filed_text());
              f.count_written();
          },
          outcome::finished},
    state{"count_written",
          [](auto& f) {
              f.begin();
              f.move_document();
              f.save_link(f.filed_text());
              f.count_written();
          },
          outcome::finished, false, false, true},
    state{"count_update_failed_and_its_staged_text_gone",
          [](auto& f) {
              f.begin();
              f.move_document();
              f.save_link(f.filed_text());
          },
          outcome::finished, false, false, true},
    state{"copied_and_source_not_yet_removed",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              f.copy_document();
          },
          outcome::finished, true},
    // The copy was whole, then the document was written again at the same size: the filed copy has its
    // number, and the document, other bytes now, stays where it is, untouched.
    state{"copied_and_then_the_source_rewritten_at_the_same_size",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              f.copy_document();
              write_bytes(f.source(), "THE LETTER");
          },
          outcome::finished, true},
    // The earlier journal named the document; its staged shortcut is not taken on trust.
    state{"a_staged_shortcut_naming_another_target",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link("/elsewhere/old.txt");
              f.move_document();
          },
          outcome::finished, false, false, false, true},
    state{"record_cut_short_while_written",
          [](auto& f) {
              const std::string whole = write_record(f.record);
              write_bytes(f.record_at(), whole.substr(0, whole.size() / 2));
              f.stage_count();  // a settings change cut short before it
          },
          outcome::undone, false, false, true},
    state{"no_record_and_a_settings_change_cut_short", [](auto& f) { f.stage_count(); }, outcome::undone},
    // Under the document's name, something that is not the document: it keeps its place and its bytes.
    state{"another_file_of_that_name_in_the_files_folder",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              write_bytes(f.filed(), "another letter of that name");
          },
          outcome::set_aside},
    // As a copy onto exFAT leaves its name taken: the empty file that the copy makes under the
    // document's name before its rename holds nothing, and goes.
    state{"an_empty_file_under_the_documents_name",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              write_bytes(f.copy_in_files(), "the letter");
              write_bytes(f.filed(), "");
          },
          outcome::undone},
    state{"a_folder_under_the_documents_name",
          [](auto& f) {
              f.begin();
              f.stage_link(f.filed_text());
              std::filesystem::create_directory(f.filed());
          },
          outcome::set_aside},
    state{"a_document_where_the_shortcut_goes",
          [](auto& f) {
              f.begin();
              f.stage_count();
              f.stage_link(f.filed_text());
              f.move_document();
              write_bytes(f.link(), "a letter someone saved as 1.lnk");
          },
          outcome::finished, false, true},
};

// The same states met by the next filing, with nothing settled before it, as a filing finds them: it
// looks for what only a write of sett.txt or an earlier version leaves, and finds the rest by staging
// its own count and record under the names they lie under. The filing cut short ends as when it is
// settled first, and the new one takes the number after it.
TEST_P(interrupted, the_next_filing_finds_it_where_it_stages_and_settles_it_first) {
    const state& param = GetParam().second;
    use(GetParam().first);
    if (how == layout::staged && !real_platform().stages_shortcut)
        GTEST_SKIP() << "a filing on this OS stages no shortcut, and never looks for one";
    param.arrange(*this);
    const auto before = snapshot(dir.path);
    next_filing_takes_the_next_number(param);
    switch (param.expected) {
        case outcome::set_aside:
            ASSERT_FALSE(notes.empty());
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
            // What lay under the document's name keeps its place and its bytes.
            if (before.count(rel(filed()))) {
                EXPECT_EQ(snapshot(dir.path).at(rel(filed())), before.at(rel(filed())));
            }
            break;
        case outcome::undone:
            EXPECT_EQ(read_bytes(source()), "the letter");
            EXPECT_FALSE(std::filesystem::exists(filed()));
            expect_no_temporary_files(snapshot(dir.path));
            break;
        case outcome::finished:
            EXPECT_EQ(read_bytes(filed()), before.at(rel(filed())));
            EXPECT_EQ(target_of(link()), filed_text());
            if (!param.source_stays) {
                EXPECT_FALSE(std::filesystem::exists(source()));
            }
            expect_no_temporary_files(snapshot(dir.path));
            expect_the_letter_at_the_link_set_aside(param);
            break;
    }
}

std::vector<std::pair<layout, state>> every_layout_of(const state* begin, const state* end) {
    std::vector<std::pair<layout, state>> out;
    for (const layout l : {layout::staged, layout::record_file, layout::earlier_journal})
        for (const state* s = begin; s != end; ++s)
            if ((!s->with_a_record_only || l != layout::staged) && (!s->earlier_only || l == layout::earlier_journal))
                out.emplace_back(l, *s);
    return out;
}

INSTANTIATE_TEST_SUITE_P(table, interrupted, ::testing::ValuesIn(every_layout_of(std::begin(states), std::end(states))),
                         [](const auto& p) { return std::string(name_of(p.param.first)) + "_" + p.param.second.name; });

// The staged shortcut in the files folder as the record of a filing cut short, whatever lies there:
// where it leads, what lies at its target, where the count stands. Its number is the count's next one,
// or the count itself when that number's shortcut leads to the document already; the document's size is
// what its header says, which holds the low 32 bits.
struct planted_shortcut {
    const char* name;
    std::function<void(recovery_fixture&)> arrange;
    outcome expected;
    std::string count_after;  // sett.txt's count once it is settled
    std::string numbered;     // the number whose shortcut leads to the filed document then ("": none)
};

class planted : public recovery_fixture, public ::testing::WithParamInterface<planted_shortcut> {};

TEST_P(planted, is_settled_inside_the_register) {
    const planted_shortcut& c = GetParam();
    c.arrange(*this);
    const std::string count_before = load(file)[2];
    // Only where nothing but the staged files may change (a document beyond 4 GiB is not read whole).
    const auto before = c.expected == outcome::set_aside ? snapshot(dir.path) : std::map<std::string, std::string>();
    const bool finished = finish_interrupted_filing(file);
    EXPECT_EQ(finished, c.expected == outcome::finished);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(staged_link())));
    EXPECT_FALSE(std::filesystem::exists(staged_count()));
    EXPECT_EQ(load(file)[2], c.count_after + "\n");
    if (!c.numbered.empty()) {
        EXPECT_EQ(target_of(dir / "links" / (c.numbered + ".lnk")), filed_text());
    }
    switch (c.expected) {
        case outcome::finished:
            EXPECT_FALSE(std::filesystem::exists(source()));
            EXPECT_TRUE(std::filesystem::exists(filed()));
            break;
        case outcome::undone:
            EXPECT_EQ(read_bytes(source()), "the letter");
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("undone"), std::string::npos) << notes[0];
            break;
        case outcome::set_aside: {
            // Nothing but what was staged went; the sentence names no source it does not know.
            EXPECT_EQ(load(file)[2], count_before);
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
            EXPECT_EQ(notes[0].find(doc), std::string::npos) << notes[0];
            auto expected = before;
            expected.erase(rel(staged_link()));
            expected.erase(rel(staged_count()));
            EXPECT_EQ(snapshot(dir.path), expected);
            break;
        }
    }
    // The register goes on with the next number (a count that is no number refuses every filing, as ever).
    mas = load(file);
    const std::optional<count_number> count = read_count(mas[2]);
    if (!count) {
        EXPECT_THROW(file_document(file, mas, document("b.txt")), failure);
        return;
    }
    EXPECT_EQ(file_document(file, mas, document("b.txt")), write_count(plus_one(*count)));
}

INSTANTIATE_TEST_SUITE_P(
    table, planted,
    ::testing::Values(planted_shortcut{"into_the_files_folder_the_document_whole_the_count_before_it",
                                       [](auto& f) {
                                           f.stage_count();
                                           f.plant(f.shortcut_to(f.filed_text()));
                                           f.move_document();
                                       },
                                       outcome::finished, "1", "1"},
                      planted_shortcut{"into_the_files_folder_the_document_missing",
                                       [](auto& f) {
                                           f.stage_count();
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::undone, "0", ""},
                      planted_shortcut{"into_the_files_folder_the_document_of_another_size",
                                       [](auto& f) {
                                           f.move_document();
                                           write_bytes(f.filed(), "another letter of that name");
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::set_aside, "0", ""},
                      // A document of 4 GiB and 10 bytes (a sparse file): the header's 10 are its low 32 bits.
                      planted_shortcut{"into_the_files_folder_a_document_beyond_4_gib",
                                       [](auto& f) {
                                           f.move_document();
                                           std::filesystem::resize_file(f.filed(), (std::uint64_t{1} << 32) + 10);
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::finished, "1", "1"},
                      // The count was written and the shortcut is under its number: nothing is redone.
                      planted_shortcut{"the_count_at_its_number_with_its_shortcut",
                                       [](auto& f) {
                                           f.move_document();
                                           f.write_link(f.filed_text());
                                           f.count_at("1");
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::finished, "1", "1"},
                      // The count stands at a number whose shortcut leads elsewhere: the filing was of the next one.
                      planted_shortcut{"the_count_at_another_documents_number",
                                       [](auto& f) {
                                           write_bytes(f.dir / "files" / "old.txt", "filed long ago");
                                           f.write_link(filed_path(f.files(), "old.txt"));
                                           f.count_at("1");
                                           f.move_document();
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::finished, "2", "2"},
                      planted_shortcut{"the_count_not_a_number",
                                       [](auto& f) {
                                           f.count_at("many");
                                           f.move_document();
                                           f.plant(f.shortcut_to(f.filed_text()));
                                       },
                                       outcome::set_aside, "many", ""},
                      planted_shortcut{"leading_outside_the_files_folder",
                                       [](auto& f) {
                                           f.move_document();
                                           f.plant(f.shortcut_to(from_path(f.dir / "victim.txt")));
                                           write_bytes(f.dir / "victim.txt", "the letter");
                                       },
                                       outcome::set_aside, "0", ""},
                      planted_shortcut{"leading_into_a_folder_below_the_files_folder",
                                       [](auto& f) {
                                           std::filesystem::create_directory(f.dir / "files" / "sub");
                                           write_bytes(f.dir / "files" / "sub" / "a.txt", "the letter");
                                           f.plant(f.shortcut_to(from_path(f.dir / "files" / "sub" / "a.txt")));
                                       },
                                       outcome::set_aside, "0", ""},
                      planted_shortcut{"leading_to_a_temporary_name_of_the_register",
                                       [](auto& f) {
                                           f.stage_count();
                                           f.plant(f.shortcut_to(filed_path(f.files(), temp_names::copy)));
                                           write_bytes(f.copy_in_files(), "the le");
                                       },
                                       outcome::set_aside, "0", ""},
                      planted_shortcut{"not_a_shell_link",
                                       [](auto& f) {
                                           f.stage_count();
                                           f.move_document();
                                           f.plant("not a shortcut");
                                       },
                                       outcome::set_aside, "0", ""},
                      // Cut short while it was being written, before the move: nothing moved.
                      planted_shortcut{"empty",
                                       [](auto& f) {
                                           f.stage_count();
                                           f.plant("");
                                       },
                                       outcome::set_aside, "0", ""},
                      // Cut short while a settling wrote it again, once the shortcut had its number: the staged count
                      // tells the rest.
                      planted_shortcut{
                          "empty_while_the_staged_count_tells_a_number_whose_shortcut_leads_to_the_document",
                          [](auto& f) {
                              f.stage_count();
                              f.move_document();
                              f.write_link(f.filed_text());
                              f.plant("");
                          },
                          outcome::finished, "1", "1"}),
    [](const auto& p) { return std::string(p.param.name); });

// A record that does not fit the register as sett.txt describes it (a hostile one, one of another
// register sharing the links folder, one from before a hand edit): set aside in one sentence, nothing but
// the journal and the staged files goes, and the change goes on.
struct hostile {
    const char* name;
    std::function<void(recovery_fixture&, filing_record&)> spoil;
};

class hostile_journal : public recovery_fixture, public ::testing::WithParamInterface<std::tuple<layout, hostile>> {};

TEST_P(hostile_journal, is_set_aside_and_the_register_goes_on) {
    use(std::get<0>(GetParam()));
    // Files it might aim at: a document outside the register and a filed one with a number.
    write_bytes(dir / "victim.txt", "not the register's");
    write_bytes(dir / "files" / "old.txt", "filed long ago");
    record.serial = "1";
    save_link(filed_path(files(), "old.txt"));
    write_sett(links() + "\n", files() + "\n", "1\n");
    record.serial = "2";
    filing_record r = record;
    std::get<1>(GetParam()).spoil(*this, r);
    write_bytes(record_at(), write_record(r));
    stage_link(filed_path(files(), "old.txt"));
    auto expected = snapshot(dir.path);
    expected.erase(rel(record_at()));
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
    ::testing::Combine(
        ::testing::Values(layout::record_file, layout::earlier_journal),
        ::testing::Values(
            hostile{"other_files_folder", [](auto& f, auto& r) { r.files_folder = from_path(f.dir.path); }},
            hostile{"other_links_folder", [](auto& f, auto& r) { r.links_folder = from_path(f.dir / "links2"); }},
            hostile{"a_number_already_handed_out", [](auto&, auto& r) { r.serial = "1"; }},
            hostile{"a_number_far_beyond_the_count", [](auto&, auto& r) { r.serial = "7"; }},
            hostile{"a_number_not_written_as_the_register_writes_it", [](auto&, auto& r) { r.serial = "02"; }},
            hostile{"a_name_that_climbs_out_of_the_files_folder", [](auto&, auto& r) { r.name = "../victim.txt"; }},
            hostile{"a_name_with_a_nul", [](auto&, auto& r) { r.name = std::string("old.txt\0x", 9); }},
            hostile{"a_temporary_name_as_the_document",
                    [](auto&, auto& r) { r.name = std::string(temp_names::count); }},
            hostile{"dot_dot_as_the_document", [](auto&, auto& r) { r.name = ".."; }},
            hostile{"no_name", [](auto&, auto& r) { r.name.clear(); }})),
    [](const auto& p) { return std::string(name_of(std::get<0>(p.param))) + "_" + std::get<1>(p.param).name; });

// Whatever a record names as the source, recovery never looks at it: with an identical copy in the files
// folder, the filing is finished, and the file named as the source, outside the register or inside it,
// stays byte for byte.
// A copy of the document on its way goes before the record that leads to it: a crash between the two
// then leaves no copy that no later filing settles.
TEST_F(recovery_fixture, a_copy_on_its_way_goes_before_the_record_that_leads_to_it) {
    begin();
    stage_count();
    stage_link(filed_text());
    write_bytes(copy_in_files(), "the le");
    std::vector<path> removed;
    const auto remove = fake.os.remove_leftover;
    fake.os.remove_leftover = [&](const platform::path& p) {
        removed.push_back(p);
        return remove(p);
    };
    EXPECT_FALSE(finish_interrupted_filing(file));  // undone: the document never reached the files folder
    const auto at = [&](const path& p) { return std::find(removed.begin(), removed.end(), p) - removed.begin(); };
    ASSERT_LT(at(copy_in_files()), static_cast<long>(removed.size()));
    EXPECT_LT(at(copy_in_files()), at(staged_link()));
    EXPECT_LT(at(copy_in_files()), at(staged_count()));
    expect_no_temporary_files(snapshot(dir.path));
}

TEST_F(recovery_fixture, the_source_a_record_names_is_never_touched) {
    use(layout::record_file);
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
            s->erase(rel(record_at()));
            s->erase(rel(link()));
            s->erase(rel(file.path));
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(load(file)[2], std::to_string(serial) + "\n");
    }
}

// What lies under the staged count's name is never put in place of sett.txt (any clerk can write it, and
// the file would become theirs): the count is written anew, and sett.txt holds the folders it held. With
// the staged shortcut still in the files folder, whatever the staged count says; once the shortcut has
// taken its number, only a staged count whose third line is the next number tells that a filing was cut
// short there, and any other goes with the count as it was.
TEST_F(recovery_fixture, a_staged_count_is_never_taken_whatever_it_says) {
    const struct {
        std::string staged;
        bool tells_the_next_number;
    } cases[] = {{"/elsewhere/links\r\n/elsewhere/files\r\n1\r\n", true},
                 {links() + "\r\n" + files() + "\r\n5\r\n", false},
                 {links() + "\r\n" + files() + "\r\n1\r\nan added line\r\n", true},
                 {links() + "\n" + files() + "\r1", true},
                 {std::string("\x98\x98"), false}};
    for (const bool saved : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.staged + (saved ? ", the shortcut saved" : ", the shortcut staged"));
            start_again();
            stage_link(filed_text());
            move_document();
            if (saved) save_link(filed_text());
            write_bytes(staged_count(), c.staged);
            const std::string sett_before = read_bytes(file.path);
            const bool finishes = !saved || c.tells_the_next_number;
            EXPECT_EQ(finish_interrupted_filing(file), finishes);
            EXPECT_EQ(read_bytes(file.path), finishes ? links() + "\r\n" + files() + "\r\n1\r\n" : sett_before);
            EXPECT_FALSE(std::filesystem::exists(staged_count()));
            EXPECT_FALSE(std::filesystem::exists(staged_link()));
        }
}

// Where the files folder takes no file, the settling cannot stage the record again there, and the staged
// count is all that is left of a filing whose shortcut has its number: it is written in as it is, never
// first replaced by a staged count of the settling's own (a crash between the two would leave the
// document without a number), and a count that does not go in leaves it for the next change.
TEST_F(recovery_fixture, a_staged_count_that_is_all_that_is_left_is_written_in_as_it_is) {
    for (const bool count_fails : {false, true}) {
        SCOPED_TRACE(count_fails ? "the count fails once" : "the count goes in");
        start_again();
        stage_count();
        stage_link(filed_text());
        move_document();
        save_link(filed_text());
        const std::string staged = read_bytes(staged_count());
        const auto write_new_file = fake.os.write_new_file;
        fake.os.write_new_file = [](const path& p, const std::string&) {
            throw failure("Writing " + from_path(p) + " failed: No space left on device.");
        };
        fake.calls.clear();
        if (count_fails) {
            fake.fail_at = "commit_settings";
            EXPECT_THROW(finish_interrupted_filing(file), failure);
            fake.fail_at.clear();
            ASSERT_TRUE(std::filesystem::exists(staged_count()));
            EXPECT_EQ(read_bytes(staged_count()), staged);
            EXPECT_EQ(load(file)[2], "0\n");
        }
        EXPECT_TRUE(finish_interrupted_filing(file));
        fake.os.write_new_file = write_new_file;
        EXPECT_EQ(fake.count("stage_settings"), 0);
        EXPECT_EQ(fake.count("commit_settings"), count_fails ? 2 : 1);
        EXPECT_EQ(load(file)[2], "1\n");
        EXPECT_FALSE(std::filesystem::exists(staged_count()));
        EXPECT_EQ(target_of(link()), filed_text());
        EXPECT_EQ(read_bytes(filed()), "the letter");
    }
}

TEST_F(recovery_fixture, a_journal_that_is_no_record_is_set_aside_and_the_register_goes_on) {
    for (const layout l : {layout::earlier_journal, layout::record_file}) {
        use(l);
        for (const std::function<void()>& make :
             std::vector<std::function<void()>>{[&] { write_bytes(record_at(), "garbage\nend\n"); },
                                                [&] {
                                                    std::string bytes = write_record(record);
                                                    bytes.replace(0, 16, "skrilon filing 9");
                                                    write_bytes(record_at(), bytes);
                                                }}) {
            SCOPED_TRACE(name_of(l));
            make();
            notes.clear();
            const auto before = snapshot(dir.path / "inbox");
            EXPECT_FALSE(finish_interrupted_filing(file));
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record_at())));
            EXPECT_EQ(snapshot(dir.path / "inbox"), before);
        }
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

TEST_F(recovery_fixture, without_a_record_it_reads_sett_txt_looks_at_four_names_and_lists_no_folder) {
    fake.calls.clear();
    EXPECT_FALSE(finish_interrupted_filing(file));
    // The mark of a write of sett.txt cut short, the earlier journal, the staged shortcut, the staged text.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"settings_staged", "kind", "read_settings", "read_file",
                                                    "read_file", "settings_staged", "read_file"}));
}

// Where the links folder is the files folder, what lies at the shortcut path may be a filed document;
// the shortcut of the filing cut short, already under its number with the count not yet written, is
// not one: the filing is finished, its shortcut kept as it is.
TEST_F(recovery_fixture, equal_folders_a_filing_whose_shortcut_took_its_number_is_finished) {
    write_sett(files() + "\n", files() + "\n", "0\n");
    stage_count();
    move_document();
    const path link = dir / "files" / "1.lnk";
    write_bytes(link, shortcut_to(filed_text()));
    EXPECT_TRUE(finish_interrupted_filing(file));
    EXPECT_EQ(load(file)[2], "1\n");
    EXPECT_EQ(target_of(link), filed_text());
    EXPECT_FALSE(std::filesystem::exists(staged_count()));
    mas = load(file);
    EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
}

TEST_F(recovery_fixture, a_filing_finishes_the_one_cut_short_first_and_takes_the_next_number) {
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
