// Filing onto another filesystem for real: /dev/shm (tmpfs) beside the temporary folder. And a register
// whose links folder is its files folder, where the shortcut staged beside the document (as this side
// stages it) shares the folder with the number's shortcut.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "shell_link/shell_link.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;
using test::write_bytes;

struct across_filesystems : test::register_fixture {
    std::filesystem::path shm;
    void SetUp() override {
        test::register_fixture::SetUp();
        struct stat a {
        }, b{};
        if (::stat("/dev/shm", &b) != 0 || ::stat(dir.path.c_str(), &a) != 0 || a.st_dev == b.st_dev)
            GTEST_SKIP() << "/dev/shm is not another filesystem here";
        shm = "/dev/shm/skrilon-test-" + std::to_string(::getpid()) + "-" + dir.path.filename().string();
        std::filesystem::create_directory(shm);
        write_sett(links() + "\n", from_path(shm) + "\n", "0\n");
    }
    void TearDown() override {
        if (!shm.empty()) std::filesystem::remove_all(shm);
    }
};

// On Linux the shortcut is written beside its place before the document moves, so a links folder that
// cannot take it stops the filing with the document untouched.
using staged_shortcut = test::register_fixture;

TEST_F(staged_shortcut, a_missing_links_folder_stops_the_filing_before_the_document_moves) {
    write_sett(links() + "-gone\n", files() + "\n", "0\n");
    const std::string doc = document("a.txt");
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_EQ(fake.count("rename_noreplace") + fake.count("copy_noreplace"), 0);
    EXPECT_TRUE(std::filesystem::exists(to_path(doc)));
}

// A name on Linux may hold a line break: what a clerk sees of a filing refused for it is one line.
TEST_F(staged_shortcut, a_name_with_a_line_break_gives_a_sentence_of_one_line) {
    test::write_bytes(dir / "files" / "two\nlines.txt", "already filed");
    try {
        file_document(file, mas, document("two\nlines.txt"));
        ADD_FAILURE() << "filed over a document of the same name";
    } catch (const failure& e) {
        const std::string why = e.what();
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_NE(why.find("two\\x0Alines.txt"), std::string::npos) << why;
    }
}

TEST_F(across_filesystems, the_document_is_copied_whole_with_its_times_and_mode_and_removed) {
    const std::string doc = document("счёт.pdf", std::string(1 << 20, 'p'));
    ::chmod(doc.c_str(), 0640);
    const auto stamp = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::hours(24 * 30));
    std::filesystem::last_write_time(to_path(doc), stamp);
    EXPECT_EQ(file_document(file, mas, doc), "1");
    const auto filed = shm / "счёт.pdf";
    EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
    EXPECT_EQ(read_bytes(filed), std::string(1 << 20, 'p'));
    EXPECT_EQ(std::filesystem::last_write_time(filed), stamp);
    struct stat st {};
    ASSERT_EQ(::stat(filed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // All of it was kept, so the clerk is told nothing.
    EXPECT_EQ(notes, std::vector<std::string>{});
    // Nothing else is left in the files folder: no temporary copy.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shm), {}), 1);
    EXPECT_EQ(fake.count("copy_noreplace"), 1);
}

// Folders reached through symbolic links, written without a slash at the end, are folders; a document
// that is a symbolic link is not filed.
using linked = test::register_fixture;

TEST_F(linked, files_and_links_folders_reached_through_symbolic_links_are_folders) {
    std::filesystem::create_directory_symlink(dir / "files", dir / "files-link");
    std::filesystem::create_directory_symlink(dir / "links", dir / "links-link");
    write_sett(from_path(dir / "links-link") + "\n", from_path(dir / "files-link") + "\n", "0\n");
    const std::string doc = document("a.txt", "through a link");
    EXPECT_EQ(file_document(file, mas, doc), "1");
    EXPECT_EQ(read_bytes(dir / "files" / "a.txt"), "through a link");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(from_path(dir / "files-link"), "a.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "files-link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "links-link"));
    EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
}

TEST_F(linked, a_symbolic_link_to_a_file_or_to_nothing_is_no_folder) {
    test::write_bytes(dir / "plain", "x");
    std::filesystem::create_symlink(dir / "plain", dir / "to-a-file");
    std::filesystem::create_symlink(dir / "gone", dir / "to-nothing");
    for (const char* name : {"to-a-file", "to-nothing"}) {
        SCOPED_TRACE(name);
        write_sett(links() + "\n", from_path(dir / name) + "\n", "0\n");
        const std::string doc = document("a.txt");
        const auto before = snapshot(dir.path);
        try {
            file_document(file, mas, doc);
            ADD_FAILURE() << "filed";
        } catch (const failure& e) {
            EXPECT_NE(std::string(e.what()).find("is not an existing folder"), std::string::npos) << e.what();
        }
        EXPECT_EQ(snapshot(dir.path), before);
    }
}

TEST_F(linked, a_document_that_is_a_symbolic_link_is_refused_naming_the_link) {
    const std::string real = document("real.txt", "the letter");
    const auto link = inbox("link.txt");
    std::filesystem::create_symlink(to_path(real), link);
    const auto before = snapshot(dir.path);
    try {
        file_document(file, mas, from_path(link));
        ADD_FAILURE() << "a symbolic link was filed";
    } catch (const failure& e) {
        const std::string why = e.what();
        EXPECT_NE(why.find("\"" + from_path(link) + "\" is a symbolic link"), std::string::npos) << why;
        EXPECT_NE(why.find("file the document that it points to"), std::string::npos) << why;
    }
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(fake.count("rename_noreplace") + fake.count("copy_noreplace"), 0);
}

TEST_F(linked, a_symbolic_link_under_the_document_name_takes_the_name_even_leading_nowhere) {
    std::filesystem::create_symlink(dir / "gone", dir / "files" / "a.txt");
    const std::string doc = document("a.txt");
    EXPECT_THROW(file_document(file, mas, doc), failure);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "files" / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(to_path(doc)));
}

// The copy goes under a fixed, short temporary name, so any name that fits the folder (ext4 and tmpfs
// take 255 bytes) files across filesystems too.
TEST_F(across_filesystems, a_name_as_long_as_the_filesystem_allows_is_filed) {
    for (const std::size_t length : {237u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".txt";
        const std::string doc = document(name, "long");
        file_document(file, mas, doc);
        EXPECT_EQ(read_bytes(shm / name), "long");
        EXPECT_FALSE(std::filesystem::exists(to_path(doc)));
    }
    EXPECT_EQ(mas[2], "2");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shm), {}), 2) << "no temporary file is left";
}

// A shortcut rewritten under its number (the count was set back) keeps its mode and owner, and so does
// one put back when the filing is undone.
struct kept_shortcut : test::register_fixture {
    std::filesystem::path link() const { return dir / "links" / "1.lnk"; }
    struct stat facts() const {
        struct stat st {};
        EXPECT_EQ(::stat(link().c_str(), &st), 0);
        return st;
    }
    void SetUp() override {
        test::register_fixture::SetUp();
        file_document(file, mas, document("first.txt"));
        ASSERT_EQ(::chmod(link().c_str(), 0604), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(link().c_str(), 4321, 4322), 0);
        }
        write_sett(links() + "\n", files() + "\n", "0\n");
    }
    void expect_kept() const {
        const struct stat st = facts();
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        if (::geteuid() == 0) {
            EXPECT_EQ(st.st_uid, 4321u);
            EXPECT_EQ(st.st_gid, 4322u);
        }
    }
};

TEST_F(kept_shortcut, when_rewritten) {
    file_document(file, mas, document("second.txt"));
    EXPECT_EQ(target_of(link()), filed_path(files(), "second.txt"));
    expect_kept();
}

TEST_F(kept_shortcut, when_put_back) {
    const std::string old_bytes = read_bytes(link());
    fake.calls.clear();
    fake.fail_at = "commit_settings";
    EXPECT_THROW(file_document(file, mas, document("second.txt")), failure);
    EXPECT_EQ(read_bytes(link()), old_bytes);
    expect_kept();
}

// A register whose links folder is the files folder.
struct one_folder : test::register_fixture {
    // An empty register, and a filing of `name` in it stopped right after its move (the process killed).
    void filing_stopped_after_its_move(const char* name) {
        struct stopped {};
        std::filesystem::remove_all(dir / "links");
        std::filesystem::create_directory(dir / "links");
        write_sett(links() + "\n", links() + "\n", "0\n");
        const std::string doc = document(name);
        const auto rename = fake.os.rename_noreplace;
        fake.os.rename_noreplace = [&](const platform::path& from, const platform::path& to) -> bool {
            rename(from, to);
            throw stopped{};
        };
        EXPECT_THROW(file_document(file, mas, doc), stopped);
        fake.os.rename_noreplace = rename;
    }
};

// Where the links folder is the files folder, a filing stopped after its move is settled by the next one
// without its record ever leaving the disk before the count's staged text is on it: the count is staged
// and its folder flushed first, and the staged shortcut itself then takes the number (a shortcut written
// anew would go in place through the staged shortcut's own name, removing it first). Where that count
// then fails, the record is staged again, and the filing after that settles it.
TEST_F(one_folder, a_filing_settled_keeps_its_record_until_the_staged_count_is_on_the_disk) {
    for (const bool count_fails : {false, true}) {
        SCOPED_TRACE(count_fails ? "the count fails once" : "the count goes in");
        filing_stopped_after_its_move("a.txt");
        // The staged shortcut, told apart from one written anew by the times in its header.
        const auto record = dir / "links" / std::string(temp_names::shortcut);
        shell_link::target_facts facts;
        facts.file_size = static_cast<std::uint32_t>(read_bytes(dir / "links" / "a.txt").size());
        facts.write_time = 126000000000000000ull;
        const std::string staged = shell_link::write(filed_path(links(), "a.txt"), facts, std::nullopt, cp1251());
        write_bytes(record, staged);

        fake.calls.clear();
        fake.flushed.clear();
        if (count_fails) {
            fake.fail_at = "commit_settings";
            EXPECT_THROW(file_document(file, mas, document("b.txt")), failure);
            fake.fail_at.clear();
            EXPECT_TRUE(std::filesystem::exists(record));
            // The staged count, the record until then, goes only once the record is written again.
            const auto commit = std::find(fake.calls.begin(), fake.calls.end(), "commit_settings");
            EXPECT_LT(std::find(commit, fake.calls.end(), "write_new_file"),
                      std::find(commit, fake.calls.end(), "remove_file"));
            EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
        } else {
            EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
            EXPECT_EQ(read_bytes(dir / "links" / "1.lnk"), staged) << "the number's shortcut is not the staged one";
            const auto save = std::find(fake.calls.begin(), fake.calls.end(), "save_shortcut");
            const auto flushes = std::count(fake.calls.begin(), save, "flush_folder");
            ASSERT_GT(flushes, 0);
            EXPECT_EQ(fake.flushed.at(static_cast<std::size_t>(flushes - 1)), dir.path)
                << "the folder of sett.txt was not flushed right before the shortcut took its number";
        }
        EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(links(), "a.txt"));
        EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(links(), "b.txt"));
        EXPECT_FALSE(std::filesystem::exists(record));
    }
}

// A settling in one folder that fails once the staged shortcut has taken the number (its folder not
// flushed, or the count not written) keeps a record of the filing all the same: the staged shortcut
// again, written from the number's shortcut, or, where the folder takes no new file, the staged count,
// which with that shortcut records the filing. The filing after that settles it.
TEST_F(one_folder, a_settling_that_failed_after_the_shortcut_took_the_number_keeps_a_record) {
    const auto staged_link = dir / "links" / std::string(temp_names::shortcut);
    const auto staged_count = fake.os.settings_staged(file.path, nullptr);
    const struct {
        const char* step;
        bool after;  // the step fails once it has done its work
        bool restaging_fails;
    } cases[] = {{"save_shortcut", true, false}, {"save_shortcut", true, true}, {"commit_settings", false, true}};
    for (const auto& c : cases) {
        const bool restaging_fails = c.restaging_fails;
        SCOPED_TRACE(std::string(c.step) + (restaging_fails ? ", the folder takes no new file" : ""));
        filing_stopped_after_its_move("a.txt");
        ASSERT_TRUE(std::filesystem::exists(staged_link));

        const auto write_new_file = fake.os.write_new_file;
        if (restaging_fails)
            fake.os.write_new_file = [](const platform::path& p, const std::string&) {
                throw failure("Writing " + from_path(p) + " failed: No space left on device.");
            };
        fake.calls.clear();
        fake.fail_at = c.step;
        fake.fail_after = c.after;
        EXPECT_THROW(file_document(file, mas, document("b.txt")), failure);
        fake.fail_at.clear();
        fake.fail_after = false;
        fake.os.write_new_file = write_new_file;
        EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(links(), "a.txt"));
        EXPECT_EQ(std::filesystem::exists(staged_link), !restaging_fails);
        EXPECT_EQ(std::filesystem::exists(staged_count), restaging_fails);

        EXPECT_EQ(file_document(file, mas, document("b.txt")), "2");
        EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(links(), "a.txt"));
        EXPECT_EQ(target_of(dir / "links" / "2.lnk"), filed_path(links(), "b.txt"));
        EXPECT_FALSE(std::filesystem::exists(staged_link));
        EXPECT_FALSE(std::filesystem::exists(staged_count));
    }
}

}  // namespace
}  // namespace skrilon
