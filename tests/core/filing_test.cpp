// Filing a document, through the real OS services wrapped in a fake that can fail any call.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "filing/filing.h"
#include "filing/recovery.h"
#include "filing/register.h"
#include "os/failure.h"
#include "os/platform.h"
#include "os/quote.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;
using test::write_bytes;
using filing = test::register_fixture;

// The calls named in `kept` and every flush of a folder, with the folder named ("flush_folder links", or
// "of sett.txt" for `root`), in order, from the first call named `from` on (from the start when empty).
std::vector<std::string> calls_of(const test::fake_platform& fake, const platform::path& root,
                                  const std::set<std::string>& kept, const std::string& from = "") {
    std::vector<std::string> trace;
    std::size_t flush = 0;
    bool on = from.empty();
    for (const std::string& call : fake.calls) {
        const platform::path folder = call == "flush_folder" ? fake.flushed.at(flush++) : platform::path();
        on = on || call == from;
        if (!on) continue;
        if (call == "flush_folder")
            trace.push_back(call + " " +
                            (folder == root / "files"   ? "files"
                             : folder == root / "links" ? "links"
                             : folder == root / "inbox" ? "inbox"
                             : folder == root           ? "of sett.txt"
                                                        : from_path(folder)));
        else if (kept.count(call))
            trace.push_back(call);
    }
    return trace;
}

TEST_F(filing, a_count_of_zero_gives_shortcut_1_pointing_at_the_moved_document) {
    const std::string doc = document("letter.txt", "Dear sir");
    EXPECT_EQ(file_document(file, mas, doc), "1");

    const std::string filed = filed_path(files(), "letter.txt");
    EXPECT_FALSE(std::filesystem::exists(doc));
    EXPECT_EQ(read_bytes(to_path(filed)), "Dear sir");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed);
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n1\r\n");
    EXPECT_EQ(mas[2], "1");
}

TEST_F(filing, the_count_keeps_its_line_break_in_the_file_but_not_in_memory) {
    write_sett(links() + "\n", files() + "\n", "007\n");
    file_document(file, mas, document("a.txt"));
    EXPECT_EQ(mas[2], "8");
    EXPECT_EQ(load(file)[2], "8\n");
    write_sett(links() + "\n", files() + "\n", "41");
    file_document(file, mas, document("b.txt"));
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n42");
    EXPECT_TRUE(std::filesystem::exists(dir / "links" / "42.lnk"));
}

// The sentence is one line: the count is quoted as the clerk wrote it, without its line's break.
TEST_F(filing, a_count_that_is_no_number_is_quoted_on_one_line) {
    for (const char* count_line : {"seven\r\n", "seven\n", "seven"}) {
        SCOPED_TRACE(::testing::PrintToString(count_line));
        write_sett(links() + "\n", files() + "\n", count_line);
        try {
            file_document(file, mas, document("a.txt"));
            ADD_FAILURE() << "filed at a count that is no number";
        } catch (const failure& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("the count \"seven\" in \"" + from_path(file.path) + "\" is not a whole number."),
                      std::string::npos)
                << what;
            EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
        }
    }
}

TEST_F(filing, a_files_folder_ending_in_a_separator_gives_the_same_filed_path) {
    write_sett(links() + "\n", files() + "/\n", "0\n");
    file_document(file, mas, document("a.txt"));
    // No second separator is joined in. (Windows' shell writes the folder's '/' back as a backslash.)
    auto slashes = [](std::string p) {
        std::replace(p.begin(), p.end(), '\\', '/');
        return p;
    };
    EXPECT_EQ(slashes(target_of(dir / "links" / "1.lnk")), slashes(files() + "/a.txt"));
}

TEST_F(filing, consecutive_filings_hand_out_consecutive_numbers) {
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(file_document(file, mas, document("doc" + std::to_string(i) + ".txt")), std::to_string(i));
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(target_of(dir / "links" / (std::to_string(i) + ".lnk")),
                  filed_path(files(), "doc" + std::to_string(i) + ".txt"));
}

// Refusals that come before anything moves: the whole register stays byte for byte as it was.
struct refusal {
    const char* name;
    std::function<std::string(test::register_fixture&)> arrange;  // returns the document to file
    bool before_any_move = true;                                  // refused in the checks, not undone after a move
};

class refused_filing : public test::register_fixture, public ::testing::WithParamInterface<refusal> {};

TEST_P(refused_filing, leaves_everything_as_it_was) {
    const std::string doc = GetParam().arrange(*this);
    const auto before = snapshot(dir.path);
    const settings_list mas_before = mas;
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(mas, mas_before);
    if (GetParam().before_any_move) {
        EXPECT_EQ(fake.count("rename_noreplace") + fake.count("copy_noreplace") + fake.count("write_new_file"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    table, refused_filing,
    ::testing::Values(refusal{"name_taken_in_files_folder",
                              [](auto& f) {
                                  test::write_bytes(f.dir / "files" / "a.txt", "older letter");
                                  return f.document("a.txt", "newer letter");
                              }},
                      refusal{"folder_of_that_name_in_files_folder",
                              [](auto& f) {
                                  std::filesystem::create_directory(f.dir / "files" / "a.txt");
                                  return f.document("a.txt");
                              }},
                      refusal{"document_already_in_files_folder",
                              [](auto& f) {
                                  test::write_bytes(f.dir / "files" / "a.txt", "x");
                                  return from_path(f.dir / "files" / "a.txt");
                              }},
                      refusal{"count_not_a_number",
                              [](auto& f) {
                                  f.write_sett(f.links() + "\n", f.files() + "\n", "seven\n");
                                  return f.document("a.txt");
                              }},
                      refusal{"count_empty",
                              [](auto& f) {
                                  f.write_sett(f.links() + "\n", f.files() + "\n", "\n");
                                  return f.document("a.txt");
                              }},
                      refusal{"two_line_settings_file",
                              [](auto& f) {
                                  f.write_sett(f.links() + "\n", f.files() + "\n", "");
                                  return f.document("a.txt");
                              }},
                      refusal{"files_folder_missing",
                              [](auto& f) {
                                  f.write_sett(f.links() + "\n", f.files() + "-gone\n", "0\n");
                                  return f.document("a.txt");
                              }},
                      refusal{"files_folder_is_a_file",
                              [](auto& f) {
                                  test::write_bytes(f.dir / "plain", "x");
                                  f.write_sett(f.links() + "\n", from_path(f.dir / "plain") + "\n", "0\n");
                                  return f.document("a.txt");
                              }},
                      refusal{"document_missing", [](auto& f) { return from_path(f.inbox("never-there.txt")); }},
                      // The register's own files are never filed.
                      refusal{"the_settings_file_itself", [](auto& f) { return from_path(f.file.path); }},
                      refusal{"a_shortcut_of_the_register_in_the_links_folder",
                              [](auto& f) {
                                  file_document(f.file, f.mas, f.document("first.txt"));
                                  f.fake.calls.clear();
                                  return from_path(f.dir / "links" / "1.lnk");
                              }},
                      refusal{"a_shortcut_named_like_a_number_in_capitals",
                              [](auto& f) {
                                  file_document(f.file, f.mas, f.document("first.txt"));
                                  std::filesystem::rename(f.dir / "links" / "1.lnk", f.dir / "links" / "7.LNK");
                                  f.fake.calls.clear();
                                  return from_path(f.dir / "links" / "7.LNK");
                              }},
                      refusal{"a_name_of_the_registers_temporary_files",
                              [](auto& f) { return f.document(std::string(temp_names::copy)); }},
                      // Equal folders, the second spelled otherwise: a letter named
                      // 1.lnk at count 0 would lie where its own shortcut goes.
                      refusal{"equal_folders_and_a_letter_named_like_its_shortcut",
                              [](auto& f) {
                                  f.write_sett(f.files() + "/\n", f.files() + "\n", "0\n");
                                  return f.document("1.lnk", "a letter, not a shortcut");
                              }},
                      refusal{"equal_folders_and_the_shortcuts_name_in_capitals",
                              [](auto& f) {
                                  f.write_sett(f.files() + "\n", f.files() + "\n", "0\n");
                                  return f.document("1.LNK", "a letter, not a shortcut");
                              }},
                      // ... or where a later number's shortcut goes, which could then never be filed.
                      refusal{"equal_folders_and_a_letter_named_like_a_later_shortcut",
                              [](auto& f) {
                                  f.write_sett(f.files() + "\n", f.files() + "\n", "-2\n");
                                  return f.document("10.lnk", "a letter, not a shortcut");
                              }},
                      refusal{"links_folder_missing",
                              [](auto& f) {
                                  f.write_sett(f.links() + "-gone\n", f.files() + "\n", "0\n");
                                  return f.document("a.txt");
                              }}),
    [](const auto& p) { return std::string(p.param.name); });

// A shortcut never takes the place of anything but a shortcut: what a clerk saved at the shortcut path
// (a letter, a folder of them) is set aside with its bytes, and the document gets its number.
TEST_F(filing, what_lies_at_the_shortcut_path_and_is_no_shortcut_is_set_aside_and_the_filing_goes_on) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a letter");
        const std::filesystem::path link = dir / "links" / (std::to_string(folder ? 2 : 1) + ".lnk");
        const std::filesystem::path aside = link.native() + to_path(" set aside 1").native();
        if (folder) {
            std::filesystem::create_directory(link);
            write_bytes(link / "note.txt", "a note");
        } else {
            write_bytes(link, "a letter");
        }
        notes.clear();
        const std::string name = folder ? "b.txt" : "a.txt";
        EXPECT_EQ(file_document(file, mas, document(name)), folder ? "2" : "1");
        EXPECT_EQ(target_of(link), filed_path(files(), name));
        EXPECT_EQ(read_bytes(folder ? aside / "note.txt" : aside), folder ? "a note" : "a letter");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes[0].find(std::string(folder ? "held a folder" : "held a file that is not a Windows shortcut") +
                                ", which a shortcut never takes the place of; it was renamed to " +
                                in_quotes(from_path(aside))),
                  std::string::npos)
            << notes[0];
    }
}

// In the links folder only the register's own files are refused: a letter saved there, a shortcut that
// no number names, or a file named like a shortcut that is none, is filed like any other document.
TEST_F(filing, a_document_lying_in_the_links_folder_is_filed_unless_it_is_the_registers_own) {
    file_document(file, mas, document("first.txt"));
    const std::string other_shortcut = read_bytes(dir / "links" / "1.lnk");
    const std::vector<std::pair<std::string, std::string>> documents{{"note.txt", "a letter"},
                                                                     {"shortcut to a letter.lnk", other_shortcut},
                                                                     {"5.lnk", "a letter, not a shortcut"},
                                                                     {"007.lnk", other_shortcut}};
    int serial = 1;
    for (const auto& [name, bytes] : documents) {
        SCOPED_TRACE(name);
        test::write_bytes(dir / "links" / name, bytes);
        EXPECT_EQ(file_document(file, mas, from_path(dir / "links" / name)), std::to_string(++serial));
        EXPECT_EQ(read_bytes(dir / "files" / name), bytes);
        EXPECT_FALSE(std::filesystem::exists(dir / "links" / name));
    }
}

TEST_F(filing, after_a_missing_links_folder_is_made_the_same_number_is_handed_out) {
    std::filesystem::remove(dir / "links");
    const std::string doc = document("a.txt");
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_TRUE(std::filesystem::exists(doc));
    std::filesystem::create_directory(dir / "links");
    EXPECT_EQ(file_document(file, mas, doc), "1");
}

TEST_F(filing, a_settings_file_that_cannot_be_written_stops_the_filing_before_the_document_moves) {
    // Read-only, locked or gone: opening sett.txt for writing is what fails, and it comes first.
    const std::string doc = document("a.txt");
    fake.fail_at = "open_settings";
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(fake.count("rename_noreplace") + fake.count("copy_noreplace") + fake.count("stage_shortcut") +
                  fake.count("save_shortcut"),
              0);
    EXPECT_TRUE(std::filesystem::exists(doc));
}

TEST_F(filing, a_failed_count_update_takes_back_the_shortcut_and_the_document) {
    const std::string doc = document("a.txt", "payload");
    fake.fail_at = "commit_settings";
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(read_bytes(doc), "payload");
    EXPECT_FALSE(std::filesystem::exists(dir / "links" / "1.lnk"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "files"));
    EXPECT_EQ(mas[2], "0\n");
}

// The count update fails, and the document cannot go back either: a clerk has saved another file under
// its name where it was chosen meanwhile. It stays in the files folder, and the filing is left with its
// record, so the next change of the register gives that document its number instead of handing the
// number to the next document.
void cannot_go_back_after_a_failed_count_update(test::register_fixture& f) {
    const std::string doc = f.document("a.txt", "payload");
    const auto commit = f.fake.os.commit_settings;
    f.fake.os.commit_settings = [&](const auto&, const auto&, const auto&, auto*) {
        test::write_bytes(to_path(doc), "a new letter under the same name");
        throw failure("injected fault in commit_settings.");
    };
    try {
        file_document(f.file, f.mas, doc);
        ADD_FAILURE() << "the filing went through";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("could not be moved back either"), std::string::npos) << e.what();
    }
    f.fake.os.commit_settings = commit;
    EXPECT_EQ(read_bytes(f.dir / "files" / "a.txt"), "payload");

    const std::string next = f.document("b.txt", "another");
    EXPECT_EQ(file_document(f.file, f.mas, next), "2");
    EXPECT_EQ(f.target_of(f.dir / "links" / "1.lnk"), filed_path(f.files(), "a.txt"));
    EXPECT_EQ(f.target_of(f.dir / "links" / "2.lnk"), filed_path(f.files(), "b.txt"));
    EXPECT_EQ(read_bytes(doc), "a new letter under the same name");
    for (const auto& e : std::filesystem::directory_iterator(f.dir / "files"))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

TEST_F(filing, a_document_that_cannot_go_back_after_a_failed_count_update_keeps_its_staged_shortcut) {
    cannot_go_back_after_a_failed_count_update(*this);
}

TEST_F(filing, a_document_that_cannot_go_back_after_a_failed_count_update_keeps_its_record_file) {
    fake.stage_nothing();
    cannot_go_back_after_a_failed_count_update(*this);
}

TEST_F(filing, a_count_update_that_went_in_and_then_failed_is_undone_and_the_next_filing_is_whole) {
    // The new text went into sett.txt, and then the OS reported an error: the filing is refused and
    // undone like any failed count update, with nothing of it left behind. The count in the file has moved on, so the
    // number it was given names nothing, and the next filing takes the count from the file and a number of its own.
    const std::string doc = document("a.txt", "payload");
    fake.fail_at = "commit_settings";
    fake.fail_after = true;
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(read_bytes(doc), "payload");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "files"));
    EXPECT_EQ(snapshot(dir / "links"), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(temp_names::count)));

    fake.fail_at.clear();
    EXPECT_EQ(file_document(file, mas, doc), "2");
    EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(files(), "a.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "links" / "1.lnk"));
}

TEST_F(filing, a_copy_that_comes_out_short_is_removed_and_the_document_stays_where_it_was) {
    fake.rename_across = true;
    fake.copy_short_by = 1;
    const std::string doc = document("a.txt", "payload");
    const auto before = snapshot(dir.path);
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(mas[2], "0\n");
}

// A copy that could not keep the document's times (a drive mounted for another user) files it all the
// same and tells so; a filing undone after such a copy says the same of the copy that took it back.
TEST_F(filing, what_a_copy_could_not_keep_is_told_when_filed_and_when_copied_back) {
    fake.rename_across = true;
    const auto real_copy = fake.os.copy_noreplace;
    const std::string not_kept = "its access and modification times (Operation not permitted)";
    fake.os.copy_noreplace = [real_copy, not_kept](const platform::path& from, const platform::path& to) {
        real_copy(from, to);
        return not_kept;
    };
    const std::string doc = document("a.txt", "payload");
    EXPECT_EQ(file_document(file, mas, doc), "1");
    EXPECT_EQ(read_bytes(to_path(filed_path(files(), "a.txt"))), "payload");
    EXPECT_EQ(notes,
              std::vector<std::string>{"The document " + in_quotes(doc) + " was filed as number 1, copied to " +
                                       in_quotes(filed_path(files(), "a.txt")) + ", but the copy could not keep " +
                                       not_kept + ": it has those that the filesystem gave it."});

    const std::string second = document("b.txt", "second");
    fake.calls.clear();
    fake.fail_at = "commit_settings";
    try {
        file_document(file, mas, second);
        ADD_FAILURE() << "the filing went through";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find(" The document was copied back to " + in_quotes(second) +
                                             ", but the copy could not keep " + not_kept + "."),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(read_bytes(to_path(second)), "second");
    EXPECT_FALSE(std::filesystem::exists(to_path(filed_path(files(), "b.txt"))));
    EXPECT_EQ(notes.size(), 1u);
}

// Where the write fails after its bytes went in (as a file server reports it at the flush), the old text is
// put back: the number stays the next filing's, and leads to nothing in between.
TEST_F(filing, a_count_rewritten_in_place_that_fails_takes_back_the_shortcut_and_the_document) {
    // As where the folder of sett.txt is not the clerk's: nothing is staged.
    fake.os.stage_settings = [](const platform::path&, const std::string&, register_lock*) { return platform::path(); };
    EXPECT_EQ(file_document(file, mas, document("first.txt")), "1");
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n1\r\n");
    for (const bool after_its_work : {false, true}) {
        SCOPED_TRACE(after_its_work ? "the write went in, then failed" : "the write failed");
        const std::string doc = document("a.txt", "payload");
        const auto before = snapshot(dir.path);
        fake.calls.clear();
        fake.fail_at = "rewrite_settings";
        fake.fail_on = 1;
        fake.fail_after = after_its_work;
        EXPECT_THROW(file_document(file, mas, doc), failure);
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(mas[2], "1");
    }
    fake.fail_at.clear();
    EXPECT_EQ(file_document(file, mas, inbox("a.txt").string()), "2");
}

// A shortcut that took its number before its step failed (its folder would not flush) goes with the rest
// of the filing: left, it would lead to nothing, and where the links folder is the files folder no later
// filing could tell it from a clerk's letter, and every one would be refused.
TEST_F(filing, a_shortcut_whose_step_failed_after_it_took_the_number_goes_with_the_filing) {
    for (const bool one_folder : {false, true}) {
        SCOPED_TRACE(one_folder ? "the links folder is the files folder" : "two folders");
        const std::string folder = one_folder ? links() : files();
        write_sett(links() + "\n", folder + "\n", one_folder ? "1\n" : "0\n");
        const std::string number = one_folder ? "2" : "1";
        const std::string doc = document("a.txt", "payload");
        const auto before = snapshot(dir.path);
        fake.fail_at = "save_shortcut";
        fake.fail_on = fake.count("save_shortcut") + 1;
        fake.fail_after = true;
        EXPECT_THROW(file_document(file, mas, doc), failure);
        EXPECT_EQ(snapshot(dir.path), before);
        fake.fail_at.clear();
        fake.fail_after = false;
        EXPECT_EQ(file_document(file, mas, doc), number);
        EXPECT_EQ(target_of(dir / "links" / (number + ".lnk")), filed_path(folder, "a.txt"));
    }
}

// A count whose write failed and whose old text could not be put back either waits, whole, beside
// sett.txt (the mark): a start reads it from there and the next change writes it in, so it is the
// register's. The filing stands and says why; undone, it would leave that number to nothing. A settings
// change in the same case is made too.
TEST_F(filing, a_count_kept_beside_the_settings_file_keeps_its_filing) {
    const auto commit = fake.os.commit_settings;
    bool kept = true;
    fake.os.commit_settings = [&](const platform::path& p, const platform::path& staged, const std::string& bytes,
                                  register_lock* held) {
        if (!kept) return commit(p, staged, bytes, held);
        // What the OS leaves when neither text would go into sett.txt: the staged text under the mark.
        std::filesystem::rename(staged, dir / std::string(temp_names::writing));
        throw change_kept_in_mark(
            "Writing the settings file failed: Input/output error. Its new text is kept in "
            "the mark, and the next change of the register writes it in.");
    };
    const std::string doc = document("a.txt", "payload");
    const std::string filed = filed_path(files(), "a.txt");
    const std::string sett_before = read_bytes(file.path);
    EXPECT_EQ(file_document(file, mas, doc), "1");
    EXPECT_EQ(mas[2], "1");
    EXPECT_FALSE(std::filesystem::exists(doc));
    EXPECT_EQ(read_bytes(to_path(filed)), "payload");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed);
    EXPECT_EQ(read_bytes(file.path), sett_before);
    EXPECT_EQ(load_as_written(file).at(2), "1\n");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("was filed as number 1, though the settings file does not hold that count yet: "
                            "Writing the settings file failed"),
              std::string::npos)
        << notes[0];

    kept = false;
    EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
    EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + files() + "\r\n2\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir / std::string(temp_names::writing)));
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed);

    kept = true;
    const std::string respelled = links() + "/.";
    change_setting(file, mas, 0, respelled);
    EXPECT_EQ(mas[0], respelled);
    EXPECT_EQ(load_as_written(file).at(0), respelled);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("The setting was changed, though the settings file does not hold it yet"),
              std::string::npos)
        << notes[1];
    kept = false;
    EXPECT_EQ(file_document(file, mas, document("c.txt")), "3");
    EXPECT_EQ(read_bytes(file.path), respelled + "\r\n" + files() + "\r\n3\r\n");
}

// A count that did not go in is undone only once the mark of its write is gone on the disk too: back
// after a power cut, it would give the number to a shortcut that the undo removes. The staged count,
// which the failed commit leaves under its name, records the filing until the document is back (where
// the links folder is the files folder, it is the one record until the record is written again), and
// goes last.
TEST_F(filing, a_failed_count_is_undone_once_its_mark_is_gone_on_the_disk_and_its_staged_text_goes_last) {
    fake.locks_reach_the_server = true;  // no lock of the share's own among the calls
    for (const bool one_folder : {false, true}) {
        SCOPED_TRACE(one_folder ? "the links folder is the files folder" : "two folders");
        if (one_folder) write_sett(links() + "\n", links() + "\n", "0\n");
        fake.calls.clear();
        fake.flushed.clear();
        fake.fail_at = "commit_settings";
        fake.fail_on = 1;
        const std::string doc = document(one_folder ? "b.txt" : "a.txt");
        EXPECT_THROW(file_document(file, mas, doc), failure);
        EXPECT_TRUE(std::filesystem::exists(doc));
        EXPECT_FALSE(std::filesystem::exists(dir / std::string(temp_names::count)));
        const std::vector<std::string> trace =
            calls_of(fake, dir.path, {"write_new_file", "remove_file", "commit_settings"}, "commit_settings");
        // The record again (where the staged shortcut was it), the folder of sett.txt, the shortcut, the
        // document back with its two folders, then the staged count and last the record.
        std::vector<std::string> expected{
            "commit_settings", "write_new_file",     "flush_folder of sett.txt",
            "remove_file",     "flush_folder inbox", one_folder ? "flush_folder links" : "flush_folder files",
            "remove_file",     "remove_file"};
        if (!fake.os.stages_shortcut) expected.erase(expected.begin() + 1);
        EXPECT_EQ(trace, expected);
        fake.fail_at.clear();
    }
}

TEST_F(filing, a_shortcut_that_was_there_gets_its_old_bytes_back_when_the_count_fails) {
    write_sett(links() + "\n", files() + "\n", "4\n");
    file_document(file, mas, document("first.txt"));
    const std::string old_link = read_bytes(dir / "links" / "5.lnk");
    write_sett(links() + "\n", files() + "\n", "4\n");  // the count set back by hand
    fake.calls.clear();
    fake.fail_at = "commit_settings";
    EXPECT_THROW(file_document(file, mas, document("second.txt")), failure);
    EXPECT_EQ(read_bytes(dir / "links" / "5.lnk"), old_link);
    EXPECT_EQ(target_of(dir / "links" / "5.lnk"), filed_path(files(), "first.txt"));
}

TEST_F(filing, a_shortcut_already_under_the_number_is_rewritten_to_the_new_document) {
    file_document(file, mas, document("first.txt"));
    write_sett(links() + "\n", files() + "\n", "0\n");
    file_document(file, mas, document("second.txt"));
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "second.txt"));
}

TEST_F(filing, a_copy_keeps_the_content_mode_and_times) {
    // The rename is made to fail as it does between filesystems, so the copy path runs.
    fake.rename_across = true;
    const std::string doc = document("a.txt", std::string(300000, 'x') + "end");
    // Whole seconds: every filesystem and runtime here sets those exactly.
    const auto stamp = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::hours(24 * 400));
    std::filesystem::last_write_time(to_path(doc), stamp);
    EXPECT_EQ(file_document(file, mas, doc), "1");
    const auto filed = to_path(filed_path(files(), "a.txt"));
    EXPECT_EQ(read_bytes(filed), std::string(300000, 'x') + "end");
    EXPECT_EQ(std::filesystem::last_write_time(filed), stamp);
    EXPECT_FALSE(std::filesystem::exists(doc));
    EXPECT_EQ(fake.count("copy_noreplace"), 1);
}

// What a power cut may take back: each folder whose names a step changed is flushed before a later step
// relies on it. The fake's log, with the folder of each flush, shows the order: the files folder after the
// document took its name there, then the source folder after the document left it, both before the
// shortcut and the count are put in place.
// Where the links folder is the files folder, the staged shortcut's name leaves that folder with the flush
// that puts the number's shortcut there: the staged count, the filing's record from then on, has its
// name on the disk first.
TEST_F(filing, the_folders_a_move_changed_are_flushed_before_the_shortcut_and_the_count) {
    fake.locks_reach_the_server = true;
    for (const int layout : {0, 1, 2}) {
        const bool across = layout == 1, one_folder = layout == 2;
        SCOPED_TRACE(across ? "copying" : one_folder ? "renaming into the links folder" : "renaming");
        fake.rename_across = across;
        if (one_folder) write_sett(links() + "\n", links() + "\n", "2\n");
        fake.calls.clear();
        fake.flushed.clear();
        file_document(file, mas, document(std::string(1, char('a' + layout)) + ".txt"));
        const std::vector<std::string> trace = calls_of(
            fake, dir.path, {"rename_noreplace", "copy_noreplace", "remove_file", "save_shortcut", "commit_settings"});
        std::vector<std::string> expected =
            across
                ? std::vector<std::string>{"rename_noreplace",   "copy_noreplace", "flush_folder files", "remove_file",
                                           "flush_folder inbox", "save_shortcut",  "commit_settings"}
                : std::vector<std::string>{"rename_noreplace", one_folder ? "flush_folder links" : "flush_folder files",
                                           "flush_folder inbox", "save_shortcut", "commit_settings"};
        if (one_folder && fake.os.stages_shortcut) expected.insert(expected.end() - 2, "flush_folder of sett.txt");
        // Where nothing is staged, the filing's record file goes at its end.
        if (!fake.os.stages_shortcut) expected.push_back("remove_file");
        EXPECT_EQ(trace, expected);
    }
}

// A filing stops (the desk crashes) right after its shortcut has taken the number, before the count went
// in; then the filing after it stops at the same step too (while it settles the first, where that writes
// the shortcut again). The next filing finishes what was cut short and files its own document under the
// number after it, whether the links
// folder is the files folder or not: there, a shortcut that leads elsewhere may be a clerk's letter, and
// is refused only once everything cut short has been settled.
TEST_F(filing, a_filing_stopped_once_its_shortcut_took_the_number_is_finished_by_the_next) {
    struct stopped {};  // nothing after this step runs, as when the process dies there
    const auto save = fake.os.save_shortcut;
    for (const bool one_folder : {false, true}) {
        SCOPED_TRACE(one_folder ? "the links folder is the files folder" : "two folders");
        const std::string folder = one_folder ? links() : files();
        write_sett(links() + "\n", folder + "\n", "0\n");
        std::string letters[3];
        for (int i = 0; i < 3; ++i)
            letters[i] = document(std::string(one_folder ? "one-" : "two-") + char('a' + i) + ".txt");
        for (int stops = 0; stops < 2; ++stops) {
            fake.os.save_shortcut = [&](const platform::path& l, const std::string& t, const platform::path& s) {
                save(l, t, s);
                throw stopped{};
            };
            EXPECT_THROW(file_document(file, mas, letters[stops]), stopped);
        }
        fake.os.save_shortcut = save;
        const std::string last = file_document(file, mas, letters[2]);
        // Every letter that left where it was chosen has a number of its own, the numbers run from 1 to
        // the count, and the last letter has the count.
        int filed = 0;
        for (const std::string& letter : letters) {
            if (std::filesystem::exists(to_path(letter))) continue;
            ++filed;
            int numbers = 0;
            for (int n = 1; n <= 3; ++n) {
                const auto link = dir / "links" / (std::to_string(n) + ".lnk");
                if (std::filesystem::exists(link) && target_of(link) == filed_path(folder, document_name(letter)))
                    ++numbers;
            }
            EXPECT_EQ(numbers, 1) << letter;
        }
        EXPECT_EQ(last, std::to_string(filed));
        EXPECT_EQ(target_of(dir / "links" / (last + ".lnk")), filed_path(folder, document_name(letters[2])));
        EXPECT_EQ(read_bytes(file.path), links() + "\r\n" + folder + "\r\n" + last + "\r\n");
        for (const auto& f : {dir.path, dir / "links", to_path(folder)})
            for (const auto& e : std::filesystem::directory_iterator(f))
                EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
        std::filesystem::remove_all(dir / "links");
        std::filesystem::create_directory(dir / "links");
    }
}

// Equal folders, as a filing that let it in left them: a letter named 2.lnk, filed under 1. The next
// filing, whose shortcut would be 2.lnk, is refused before anything moves, whether the letter is a text
// or a Windows shortcut of a clerk's own that leads elsewhere: it keeps its bytes and its number.
TEST_F(filing, equal_folders_a_letter_named_like_the_next_shortcut_is_never_replaced) {
    shell_link::target_facts facts;
    facts.file_size = 9;
    const std::string clerks_shortcut =
        shell_link::write(from_path(dir / "home" / "report.txt"), facts, std::nullopt, system_code_page());
    for (const std::string& letter : {std::string("the letter"), clerks_shortcut}) {
        SCOPED_TRACE(letter == clerks_shortcut ? "a shortcut filed as a letter" : "a letter");
        std::filesystem::remove_all(dir / "files");
        std::filesystem::create_directory(dir / "files");
        write_sett(files() + "\n", files() + "\n", "1\n");
        write_bytes(dir / "files" / "2.lnk", letter);
        write_bytes(dir / "files" / "1.lnk",
                    shell_link::write(filed_path(files(), "2.lnk"), facts, std::nullopt, system_code_page()));
        const std::string next = document("b.txt");
        const auto before = snapshot(dir.path);
        EXPECT_THROW(file_document(file, mas, next), failure);
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(read_bytes(dir / "files" / "2.lnk"), letter);
        EXPECT_EQ(target_of(dir / "files" / "1.lnk"), filed_path(files(), "2.lnk"));
        std::filesystem::remove(next);
    }
}

// A document still being written while it is copied to another filesystem: the source's size and time
// are checked again after the copy, and a changed source keeps its place while the copy goes.
struct changing_source {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
};

class copied_while_written : public test::register_fixture, public ::testing::WithParamInterface<changing_source> {};

TEST_P(copied_while_written, refuses_and_removes_the_copy) {
    fake.rename_across = true;
    const std::string doc = document("a.txt", std::string(20, 'l'));
    const auto stamp = std::filesystem::last_write_time(to_path(doc)) - std::chrono::hours(1);
    std::filesystem::last_write_time(to_path(doc), stamp);
    fake.after_copy = [&](const std::filesystem::path& from) {
        GetParam().change(from);
        fake.after_copy = nullptr;
    };
    const auto before = snapshot(dir.path);
    try {
        file_document(file, mas, doc);
        ADD_FAILURE() << "the filing went through";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("changed while it was being copied"), std::string::npos) << e.what();
    }
    auto after = snapshot(dir.path);
    const std::string source = from_path(std::filesystem::path("inbox") / "a.txt");
    EXPECT_NE(after.at(source), std::string(20, 'l'));  // what the writer made of it
    after[source] = before.at(source);
    EXPECT_EQ(after, before);
    EXPECT_EQ(mas[2], "0\n");
}

INSTANTIATE_TEST_SUITE_P(table, copied_while_written,
                         ::testing::Values(changing_source{"grown",
                                                           [](const std::filesystem::path& p) {
                                                               test::write_bytes(p, std::string(60, 'l'));
                                                           }},
                                           changing_source{"rewritten_at_the_same_size",
                                                           [](const std::filesystem::path& p) {
                                                               test::write_bytes(p, std::string(20, 'x'));
                                                           }}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(filing, a_copy_whose_source_cannot_be_removed_is_removed_again) {
    fake.locks_reach_the_server = true;
    fake.rename_across = true;
    fake.fail_at = "remove_file";
    const std::string doc = document("a.txt", "payload");
    const auto before = snapshot(dir.path);
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(snapshot(dir.path), before);
}

// Every OS call a filing makes fails in turn. After each, the folders, sett.txt and mas are as before,
// the sentence names the step, and the next filing hands out the number the failed one would have.
// Two kinds of call are let off: those with which recovery looks for a filing cut short, before the
// filing begins (nothing in the register can stop the register, so a record or a staged count that
// cannot be read or removed costs nothing), after which the filing must be whole; and, where the OS
// stages no shortcut and the filing keeps a record file, the last call, which removes that file of a
// filing that is whole by then, so that the next change of the register removes it, changing nothing
// else. Renaming, copying, and renaming where nothing is staged (as on Windows).
TEST_F(filing, a_fault_at_any_call_leaves_the_register_as_it_was) {
    // The server's lock lets a desk that failed be judged stale rather than undo itself: its own tests
    // (share_lock_test.cpp) cover it.
    fake.locks_reach_the_server = true;
    for (const int mode : {0, 1, 2}) {
        const bool across = mode == 1;
        if (mode == 2) fake.stage_nothing();
        const bool record_file = !fake.os.stages_shortcut;  // on Windows in every mode
        const std::string how = across ? " (copying)" : record_file ? " (with a record file)" : " (renaming)";
        fake.rename_across = across;
        fake.fail_at.clear();
        fake.calls.clear();
        const std::string probe = document("probe.txt");
        file_document(file, mas, probe);
        const std::vector<std::string> calls = fake.calls;
        ASSERT_GE(calls.size(), 6u);
        // Where the filing itself begins: the second read of sett.txt, which takes the settings.
        const auto filing_begins =
            std::find(std::find(calls.begin(), calls.end(), "read_settings") + 1, calls.end(), "read_settings") -
            calls.begin();
        // Reset the register to a count of 0 with the probe's traces gone.
        auto reset = [&] {
            std::filesystem::remove_all(dir / "files");
            std::filesystem::remove_all(dir / "links");
            SetUp();
        };
        reset();

        int injected = 0, not_restored = 0, let_off = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string& service = calls[i];
            int nth = 0;
            for (std::size_t j = 0; j <= i; ++j)
                nth += calls[j] == service;
            SCOPED_TRACE(service + " call " + std::to_string(nth) + how);
            const std::string doc = document("a.txt", "payload " + std::to_string(i));
            const auto before = snapshot(dir.path);
            const settings_list mas_before = mas;
            fake.calls.clear();
            fake.fail_at = service;
            fake.fail_on = nth;
            const std::string record = from_path(std::filesystem::relative(record_path(files()), dir.path));
            if (record_file && i + 1 == calls.size()) {
                ASSERT_EQ(service, "remove_file");
                EXPECT_EQ(file_document(file, mas, doc), "1");
                const auto filed = snapshot(dir.path);
                EXPECT_TRUE(std::filesystem::exists(record_path(files())));
                fake.fail_at.clear();
                finish_interrupted_filing(file);
                auto left = snapshot(dir.path);
                EXPECT_EQ(left.erase(record), 0u);
                auto expected = filed;
                EXPECT_EQ(expected.erase(record), 1u);
                EXPECT_EQ(left, expected);
                EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "a.txt"));
                reset();
                continue;
            }
            bool failed = false;
            try {
                file_document(file, mas, doc);
            } catch (const failure& e) {
                failed = true;
                EXPECT_NE(std::string(e.what()).find(service), std::string::npos) << e.what();
            }
            if (!failed) {
                // Only a look of recovery's may be shrugged off, and the filing is then whole.
                EXPECT_GT(static_cast<std::ptrdiff_t>(i), 0);
                EXPECT_LT(static_cast<std::ptrdiff_t>(i), filing_begins) << "the filing did not fail";
                ++let_off;
                EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(files(), "a.txt"));
                EXPECT_EQ(load(file)[2], "1\n");
                EXPECT_FALSE(std::filesystem::exists(doc));
                EXPECT_FALSE(std::filesystem::exists(record_path(files())));
                EXPECT_FALSE(std::filesystem::exists(staged_shortcut_path(files())));
                reset();
                continue;
            }
            ++injected;
            const bool restored = snapshot(dir.path) == before && mas == mas_before;
            not_restored += !restored;
            EXPECT_EQ(snapshot(dir.path), before);
            EXPECT_EQ(mas, mas_before);
            fake.fail_at.clear();
            EXPECT_EQ(file_document(file, mas, doc), "1");
            reset();
        }
        std::cout << "faults injected" << how << ": " << injected << ", states not restored: " << not_restored
                  << ", let off while looking for a filing cut short: " << let_off << "\n";
    }
}

}  // namespace
}  // namespace skrilon
