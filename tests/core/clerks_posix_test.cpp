// Registers as offices set them up for ordinary users: sett.txt in a folder the clerk may not write to,
// and one register shared by two clerks through a group. Root, who runs the tests, may do everything,
// so each clerk's action runs as an ordinary user (setpriv) through clerk_tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "filing/journal.h"
#include "filing/paths.h"
#include "os/codepage.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "shell_link/shell_link.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

// Users and groups by number: setpriv needs no account for them.
struct clerk {
    uid_t uid;
    gid_t own_group;
};
constexpr clerk clerk_1{40001, 40001};
constexpr clerk clerk_2{40002, 40002};
constexpr gid_t office = 40100;

struct clerks : ::testing::Test {
    test::temp_dir dir;
    std::filesystem::path reg = dir / "register";
    std::filesystem::path sett = reg / "sett.txt";

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "skipped: running the clerks as other users needs root";
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "skipped: setpriv (util-linux) is missing";
        std::filesystem::create_directory(reg);
    }

    static void own(const std::filesystem::path& p, uid_t uid, gid_t gid, mode_t mode) {
        ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    }
    void folder(const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
        std::filesystem::create_directory(reg / name);
        own(reg / name, uid, gid, mode);
    }
    // A document of the clerk's own, in an inbox of the clerk's own.
    std::string document(const clerk& c, const std::string& name) {
        const auto inbox = dir / ("inbox-" + std::to_string(c.uid));
        std::filesystem::create_directories(inbox);
        own(inbox, c.uid, c.own_group, 0755);
        write_bytes(inbox / name, name);
        own(inbox / name, c.uid, c.own_group, 0644);
        return from_path(inbox / name);
    }
    void write_sett(const std::string& count, uid_t uid, gid_t gid, mode_t mode) {
        write_bytes(sett, from_path(reg / "links") + "\r\n" + from_path(reg / "files") + "\r\n" + count + "\r\n");
        own(sett, uid, gid, mode);
    }

    // The register as the README sets it up for a group: clerk 1's, the folders 2770 and sett.txt 660 in
    // the office's group, with the count at 0.
    void office_register() {
        own(reg, clerk_1.uid, office, 02770);
        folder("links", clerk_1.uid, office, 02770);
        folder("files", clerk_1.uid, office, 02770);
        write_sett("0", clerk_1.uid, office, 0660);
    }

    // Runs clerk_tool as the clerk, in the office group, with the umask that the clerk's session gives it
    // (the test's own where none is given); "" when it succeeded, else what it said.
    static std::string as(const clerk& c, const std::vector<std::string>& args,
                          std::optional<mode_t> umask = std::nullopt) {
        std::vector<std::string> argv;
        if (umask) {
            // A fixed script: the clerk's arguments reach setpriv as "$@", never read by the shell.
            char octal[8];
            std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(*umask));
            argv = {"/bin/sh", "-c", std::string("umask ") + octal + " && exec \"$@\"", "sh"};
        }
        argv.insert(argv.end(),
                    {"/usr/bin/setpriv", "--reuid=" + std::to_string(c.uid), "--regid=" + std::to_string(c.own_group),
                     "--groups=" + std::to_string(office), "--", SKRILON_CLERK_TOOL});
        argv.insert(argv.end(), args.begin(), args.end());
        test::run_options o;
        o.capture_fd = 2;
        o.seconds = 30;
        const test::run_result r = test::run_program(argv, o);
        if (test::exit_status(r) == 0) return "";
        return r.out.empty() ? "exit status " + std::to_string(r.status) : r.out;
    }

    // As clerk c: `bytes` into `p` with `mode`, through clerk_tool.
    static void plant(const clerk& c, const std::filesystem::path& p, mode_t mode, const std::string& bytes) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
        ASSERT_EQ(as(c, {"put", from_path(p), octal, bytes}), "") << from_path(p);
    }

    // Every file and folder below the test's folder outside the register, with its owner, mode, size and
    // a hash of its bytes: two listings are equal only when nothing out there changed.
    std::map<std::string, std::string> outside_the_register() const {
        std::map<std::string, std::string> out;
        for (auto it = std::filesystem::recursive_directory_iterator(dir.path); it != decltype(it)(); ++it) {
            if (it->path() == reg) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            std::string facts =
                std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size);
            if (S_ISREG(st.st_mode)) facts += " " + std::to_string(std::hash<std::string>{}(read_bytes(it->path())));
            out[from_path(it->path())] = facts;
        }
        return out;
    }
    // The number whose shortcut leads to `filed`, or "".
    std::string number_of(const std::string& filed, int up_to) const {
        for (int n = 1; n <= up_to; ++n) {
            const auto link = reg / "links" / (std::to_string(n) + ".lnk");
            if (!std::filesystem::exists(link)) continue;
            const auto target = shell_link::read_target(read_bytes(link), system_code_page(), from_path(reg / "links"));
            if (target == filed) return std::to_string(n);
        }
        return "";
    }

    struct stat stat_of(const std::filesystem::path& p) const {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st;
    }
};

TEST_F(clerks, a_clerk_who_may_not_write_the_folder_of_sett_txt_files_and_changes_settings) {
    own(reg, 0, 0, 0755);
    folder("links", clerk_1.uid, clerk_1.own_group, 0755);
    folder("files", clerk_1.uid, clerk_1.own_group, 0755);
    write_sett("0", clerk_1.uid, clerk_1.own_group, 0644);
    const ino_t inode = stat_of(sett).st_ino;

    EXPECT_EQ(as(clerk_1, {"file", from_path(sett), document(clerk_1, "a.txt")}), "");
    EXPECT_EQ(as(clerk_1, {"change", from_path(sett), "2", "41"}), "");
    EXPECT_EQ(read_bytes(sett), from_path(reg / "links") + "\r\n" + from_path(reg / "files") + "\r\n41\r\n");
    EXPECT_TRUE(std::filesystem::exists(reg / "files" / "a.txt"));
    EXPECT_TRUE(std::filesystem::exists(reg / "links" / "1.lnk"));
    const struct stat st = stat_of(sett);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(st.st_uid, clerk_1.uid);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Nothing was left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reg), {}), 3);
}

TEST_F(clerks, two_clerks_of_one_group_file_in_turns_and_sett_txt_keeps_its_owner_group_and_mode) {
    // Folders 775 without set-group-id; sett.txt 664, clerk 1's, in the office group.
    own(reg, clerk_1.uid, office, 0775);
    folder("links", clerk_1.uid, office, 0775);
    folder("files", clerk_1.uid, office, 0775);
    write_sett("0", clerk_1.uid, office, 0664);

    EXPECT_EQ(as(clerk_2, {"file", from_path(sett), document(clerk_2, "from-2.txt")}), "");
    struct stat st = stat_of(sett);
    EXPECT_EQ(st.st_uid, clerk_1.uid);
    EXPECT_EQ(st.st_gid, office);
    EXPECT_EQ(st.st_mode & 07777, 0664u);

    EXPECT_EQ(as(clerk_1, {"file", from_path(sett), document(clerk_1, "from-1.txt")}), "");
    EXPECT_EQ(as(clerk_2, {"change", from_path(sett), "2", "7"}), "");
    EXPECT_EQ(as(clerk_1, {"change", from_path(sett), "2", "2"}), "");
    st = stat_of(sett);
    EXPECT_EQ(st.st_uid, clerk_1.uid);
    EXPECT_EQ(st.st_gid, office);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_bytes(sett), from_path(reg / "links") + "\r\n" + from_path(reg / "files") + "\r\n2\r\n");
    EXPECT_TRUE(std::filesystem::exists(reg / "links" / "1.lnk"));
    EXPECT_TRUE(std::filesystem::exists(reg / "links" / "2.lnk"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(reg), {}), 3);
}

TEST_F(clerks, a_clerk_who_may_not_write_sett_txt_changes_nothing) {
    own(reg, clerk_1.uid, office, 0775);
    folder("links", clerk_1.uid, office, 0775);
    folder("files", clerk_1.uid, office, 0775);
    write_sett("5", clerk_1.uid, clerk_1.own_group, 0644);
    const std::string before = read_bytes(sett);
    const std::string doc = document(clerk_2, "b.txt");
    EXPECT_NE(as(clerk_2, {"change", from_path(sett), "2", "9"}).find("Permission denied"), std::string::npos);
    EXPECT_NE(as(clerk_2, {"file", from_path(sett), doc}).find("Permission denied"), std::string::npos);
    EXPECT_EQ(read_bytes(sett), before);
    EXPECT_TRUE(std::filesystem::exists(doc));
    EXPECT_TRUE(std::filesystem::is_empty(reg / "files"));
}

// Another clerk of the group plants in the register whatever its folders can hold: a record of a filing
// cut short naming a file in clerk 1's home (the staged shortcut this program writes, and the journals of
// its earlier versions), an identical
// copy of it in the files folder, files under every temporary name, a staged count clerk 1 may not even
// read. Clerk 1 then files a letter from home: it gets its number, and nothing outside the register, the
// home files first of all, changes by a byte.
TEST_F(clerks, what_another_clerk_plants_in_the_register_changes_nothing_outside_it) {
    // A group register as README sets it up: folders 2770 and sett.txt 660 of the office group.
    office_register();
    const auto home = dir / "home-1";
    std::filesystem::create_directory(home);
    own(home, clerk_1.uid, clerk_1.own_group, 0700);
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"report.txt", "the quarterly report"},
                                      {".bashrc", "export PS1='$ '\n"}}) {
        write_bytes(home / name, bytes);
        own(home / name, clerk_1.uid, clerk_1.own_group, 0644);
    }
    const std::string links = from_path(reg / "links"), files = from_path(reg / "files");
    auto field = [](const std::string& key, const std::string& value) {
        return key + " " + std::to_string(value.size()) + "\n" + value + "\n";
    };
    auto shortcut = [](const std::string& target, std::uint32_t size) {
        shell_link::target_facts facts;
        facts.file_size = size;
        return shell_link::write(target, facts, std::nullopt, system_code_page());
    };
    const auto journal = reg / "links" / std::string(temp_names::journal);
    const auto staged = reg / "files" / std::string(temp_names::shortcut);
    struct round {
        std::string victim;           // in clerk 1's home
        std::filesystem::path where;  // what clerk 2 writes as the record
        std::string record;           //
        int numbers;                  // how many numbers the record and the letter get
    };
    const round rounds[] = {
        // The staged shortcut, as a filing now records itself: leading into the files folder, where the
        // copy lies, it is finished there; leading into the home, it is set aside.
        {"report.txt", staged, shortcut(filed_path(files, "report.txt"), 20), 2},
        {"report.txt", staged, shortcut(from_path(home / "report.txt"), 20), 1},
        // The journals of the program's earlier versions.
        {".bashrc", journal,
         write_record({.links_folder = links,
                       .files_folder = files,
                       .name = ".bashrc",
                       .serial = "4",
                       .size = 16,
                       .source = from_path(home / ".bashrc")}),
         2},
        {".bashrc", journal,
         "skrilon filing 1\n" + field("sett", from_path(sett)) + field("links", links) + field("files", files) +
             field("source", from_path(home / ".bashrc")) + field("filed", filed_path(files, ".bashrc")) +
             field("link", shortcut_path(links, "3")) + field("serial", "6") + field("size", "16") +
             field("time", "1") + "end\n",
         2}};
    int count = 0;
    for (const round& r : rounds) {
        SCOPED_TRACE(r.victim + " in " + from_path(r.where));
        // A shortcut's bytes hold NULs, which no argument of clerk_tool can: written here, then made clerk 2's.
        write_bytes(r.where, r.record);
        own(r.where, clerk_2.uid, office, 0664);
        plant(clerk_2, reg / "files" / r.victim, 0664, read_bytes(home / r.victim));
        plant(clerk_2, reg / "links" / std::string(temp_names::shortcut), 0664, "not a shortcut");
        plant(clerk_2, reg / "files" / std::string(temp_names::copy), 0664, read_bytes(home / r.victim));
        plant(clerk_2, reg / std::string(temp_names::count), 0600, "/elsewhere\r\n/elsewhere\r\n99\r\n");
        const std::string letter = "letter-" + std::to_string(count) + ".txt";
        write_bytes(home / letter, "a letter of clerk 1");
        own(home / letter, clerk_1.uid, clerk_1.own_group, 0644);
        auto before = outside_the_register();

        EXPECT_EQ(as(clerk_1, {"file", from_path(sett), from_path(home / letter)}), "");
        auto after = outside_the_register();
        EXPECT_EQ(before.erase(from_path(home / letter)), 1u) << "the letter left clerk 1's home";
        EXPECT_EQ(after, before);
        count += r.numbers;  // the planted record's number, then the letter's
        EXPECT_EQ(read_bytes(sett), links + "\r\n" + files + "\r\n" + std::to_string(count) + "\r\n");
        EXPECT_EQ(number_of(filed_path(files, letter), count), std::to_string(count));
        EXPECT_EQ(stat_of(sett).st_uid, clerk_1.uid);
        EXPECT_EQ(stat_of(sett).st_mode & 07777, 0660u);
        for (const std::string_view t : {temp_names::journal, temp_names::shortcut}) {
            EXPECT_FALSE(std::filesystem::exists(reg / "links" / std::string(t)));
            EXPECT_FALSE(std::filesystem::exists(reg / "files" / std::string(t)));
        }
    }
    EXPECT_EQ(read_bytes(home / "report.txt"), "the quarterly report");
    EXPECT_EQ(read_bytes(home / ".bashrc"), "export PS1='$ '\n");
}

// A filing of clerk 1 was cut short after its move, leaving its staged count beside sett.txt, in a
// folder that only clerk 1 may write to. Clerk 2, who can neither put that file in place nor remove it,
// files next: the filing cut short is finished, clerk 2's letter gets the next number, and sett.txt is
// rewritten in place.
TEST_F(clerks, a_staged_count_another_clerk_left_stops_no_one) {
    own(reg, clerk_1.uid, office, 0755);
    folder("links", clerk_1.uid, office, 02770);
    folder("files", clerk_1.uid, office, 02770);
    write_sett("0", clerk_1.uid, office, 0660);
    const std::string links = from_path(reg / "links"), files = from_path(reg / "files");
    const std::string first = document(clerk_1, "first.txt");
    std::filesystem::rename(first, reg / "files" / "first.txt");
    // Its record: the shortcut it staged in the files folder.
    shell_link::target_facts facts;
    facts.file_size = 9;
    const auto staged = reg / "files" / std::string(temp_names::shortcut);
    write_bytes(staged, shell_link::write(filed_path(files, "first.txt"), facts, std::nullopt, system_code_page()));
    own(staged, clerk_1.uid, office, 0644);
    write_bytes(reg / std::string(temp_names::count), links + "\r\n" + files + "\r\n1\r\n");
    own(reg / std::string(temp_names::count), clerk_1.uid, office, 0660);
    const ino_t inode = stat_of(sett).st_ino;

    EXPECT_EQ(as(clerk_2, {"file", from_path(sett), document(clerk_2, "second.txt")}), "");
    EXPECT_EQ(read_bytes(sett), links + "\r\n" + files + "\r\n2\r\n");
    EXPECT_EQ(stat_of(sett).st_ino, inode);
    EXPECT_EQ(number_of(filed_path(files, "first.txt"), 2), "1");
    EXPECT_EQ(number_of(filed_path(files, "second.txt"), 2), "2");
    // And the next one too, though the staged count is still there.
    EXPECT_EQ(as(clerk_2, {"file", from_path(sett), document(clerk_2, "third.txt")}), "");
    EXPECT_EQ(number_of(filed_path(files, "third.txt"), 3), "3");
}

// A clerk whose umask keeps every new file private (077) files into a group register. What the register
// makes for itself may still be read by the office, as sett.txt may: its shortcuts, and the staged
// shortcut and count of a filing cut short, which another clerk's desk then finishes. The documents keep
// the mode they had.
TEST_F(clerks, a_clerk_whose_umask_keeps_files_private_leaves_what_the_office_can_read_and_finish) {
    office_register();
    const std::string files = from_path(reg / "files");
    const std::string first = document(clerk_1, "first.txt"), second = document(clerk_1, "second.txt");
    EXPECT_EQ(as(clerk_1, {"file", from_path(sett), first}, 077), "");
    EXPECT_EQ(stat_of(reg / "links" / "1.lnk").st_mode & 0777, 0640u);
    EXPECT_EQ(stat_of(reg / "files" / "first.txt").st_mode & 0777, 0644u);

    // Killed once the document has moved: its staged shortcut is the record, its staged count beside it.
    EXPECT_NE(as(clerk_1, {"file", from_path(sett), second, "--die-after", "rename_noreplace"}, 077), "");
    ASSERT_TRUE(std::filesystem::exists(reg / "files" / "second.txt"));
    EXPECT_EQ(stat_of(reg / "files" / std::string(temp_names::shortcut)).st_mode & 0777, 0640u);
    EXPECT_EQ(stat_of(reg / std::string(temp_names::count)).st_mode & 0777, 0640u);  // sett.txt's 0660 less 077

    EXPECT_EQ(as(clerk_2, {"file", from_path(sett), document(clerk_2, "third.txt")}, 077), "");
    EXPECT_EQ(number_of(filed_path(files, "first.txt"), 3), "1");
    EXPECT_EQ(number_of(filed_path(files, "second.txt"), 3), "2");
    EXPECT_EQ(number_of(filed_path(files, "third.txt"), 3), "3");
    EXPECT_EQ(read_bytes(sett), from_path(reg / "links") + "\r\n" + files + "\r\n3\r\n");
    for (const char* link : {"2.lnk", "3.lnk"})
        EXPECT_EQ(stat_of(reg / "links" / link).st_mode & 0777, 0640u) << link;

    // Killed once its shortcut has its number, the count not yet written. Clerk 2's desk, settling that,
    // stages the shortcut anew as the record of the settling and is killed there: that record too may
    // be read by the office, and clerk 1's next filing finishes it.
    const std::string fourth = document(clerk_1, "fourth.txt");
    EXPECT_NE(as(clerk_1, {"file", from_path(sett), fourth, "--die-after", "save_shortcut"}, 077), "");
    const std::string fifth = document(clerk_2, "fifth.txt");
    EXPECT_NE(as(clerk_2, {"file", from_path(sett), fifth, "--die-after", "write_new_file"}, 077), "");
    const auto restaged = reg / "files" / std::string(temp_names::shortcut);
    ASSERT_TRUE(std::filesystem::exists(restaged));
    EXPECT_EQ(stat_of(restaged).st_uid, clerk_2.uid);
    EXPECT_EQ(stat_of(restaged).st_mode & 0777, 0640u);
    EXPECT_EQ(as(clerk_1, {"file", from_path(sett), document(clerk_1, "sixth.txt")}, 077), "");
    EXPECT_EQ(number_of(filed_path(files, "fourth.txt"), 5), "4");
    EXPECT_EQ(number_of(filed_path(files, "sixth.txt"), 5), "5");
    EXPECT_TRUE(std::filesystem::exists(fifth));
}

// The record of a filing cut short that this clerk may not read (left so by an earlier version, or
// made private since) may be whole: the document it names may have moved. In each place where a filing
// records itself it is kept with its bytes under a new name, never removed, and the clerk's own filing
// goes on.
TEST_F(clerks, a_record_this_clerk_may_not_read_is_kept_aside_and_the_filing_goes_on) {
    const std::string links = from_path(reg / "links"), files = from_path(reg / "files");
    shell_link::target_facts facts;
    facts.file_size = 9;
    const std::pair<std::filesystem::path, std::string> records[] = {
        {reg / "files" / std::string(temp_names::shortcut),
         shell_link::write(filed_path(files, "first.txt"), facts, std::nullopt, system_code_page())},
        // The journal of an earlier version, in the links folder.
        {reg / "links" / std::string(temp_names::journal),
         write_record({.links_folder = links,
                       .files_folder = files,
                       .name = "first.txt",
                       .serial = "1",
                       .size = 9,
                       .source = from_path(dir / "inbox-40001" / "first.txt")})},
        {reg / std::string(temp_names::count), links + "\r\n" + files + "\r\n1\r\n"}};
    for (const auto& [record, bytes] : records) {
        SCOPED_TRACE(from_path(record));
        std::filesystem::remove_all(reg);
        std::filesystem::create_directory(reg);
        office_register();
        std::filesystem::rename(document(clerk_1, "first.txt"), reg / "files" / "first.txt");
        write_bytes(record, bytes);
        own(record, clerk_1.uid, office, 0600);

        EXPECT_EQ(as(clerk_2, {"file", from_path(sett), document(clerk_2, "second.txt")}), "");
        EXPECT_EQ(number_of(filed_path(files, "second.txt"), 1), "1");
        EXPECT_EQ(read_bytes(sett), links + "\r\n" + files + "\r\n1\r\n");
        auto aside = record;
        aside += " set aside 1";
        ASSERT_TRUE(std::filesystem::exists(aside));
        EXPECT_EQ(read_bytes(aside), bytes);
        EXPECT_EQ(stat_of(aside).st_uid, clerk_1.uid);
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_EQ(read_bytes(reg / "files" / "first.txt"), "first.txt");
    }
}

// In a folder with the sticky bit, what another clerk's change cut short left there may be removed by
// that clerk only, and the register cannot go on at another desk until then. The refusal says why, so
// that the office can take the bit off; nothing moves. So it is where a change makes that name anew (the
// staged count) and where recovery removes it (the mark of a write of sett.txt, once written in).
TEST_F(clerks, a_sticky_folder_that_keeps_another_clerks_leftover_is_named_as_the_cause) {
    const std::string text = from_path(reg / "links") + "\r\n" + from_path(reg / "files") + "\r\n0\r\n";
    for (const std::string_view name : {temp_names::count, temp_names::writing}) {
        SCOPED_TRACE(std::string(name));
        std::filesystem::remove_all(reg);
        std::filesystem::create_directory(reg);
        office_register();
        own(reg, clerk_1.uid, office, 03770);
        plant(clerk_1, reg / std::string(name), 0644, text);
        const std::string doc = document(clerk_2, "second.txt");
        const std::string said = as(clerk_2, {"file", from_path(sett), doc});
        EXPECT_NE(said.find("was left by another user's change cut short, and the sticky bit of its folder"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(std::filesystem::exists(doc));
        EXPECT_EQ(read_bytes(sett), text);
        // Without the bit, the same leftover gives way.
        own(reg, clerk_1.uid, office, 02770);
        EXPECT_EQ(as(clerk_2, {"file", from_path(sett), doc}), "");
        EXPECT_EQ(number_of(filed_path(from_path(reg / "files"), "second.txt"), 1), "1");
    }
}

}  // namespace
}  // namespace skrilon
