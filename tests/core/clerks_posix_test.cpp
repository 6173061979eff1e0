// Registers as offices set them up for ordinary users: sett.txt in a folder the clerk may not write to,
// and one register shared by two clerks through a group. Root, who runs the tests, may do everything,
// so each clerk's action runs as an ordinary user (setpriv) through clerk_tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/path_text.h"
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

    // Runs clerk_tool as the clerk, in the office group; "" when it succeeded, else what it said.
    static std::string as(const clerk& c, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(c.uid),
                                      "--regid=" + std::to_string(c.own_group),
                                      "--groups=" + std::to_string(office),
                                      "--",
                                      SKRILON_CLERK_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        test::run_options o;
        o.capture_fd = 2;
        o.seconds = 30;
        const test::run_result r = test::run_program(argv, o);
        if (test::exit_status(r) == 0) return "";
        return r.out.empty() ? "exit status " + std::to_string(r.status) : r.out;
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

}  // namespace
}  // namespace skrilon
