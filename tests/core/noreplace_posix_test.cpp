// Moves that never replace, on filesystems without rename-without-replacing and hard links: the calls
// made to refuse as such filesystems do (one errno at a time), and a real exFAT drive through FUSE.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/posix/moves.h"
#include "shell_link/shell_link.h"
#include "support/register_fixture.h"
#include "support/run_program.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

// The real calls, with renameat2 and link refusing as the case says.
posix::rename_calls refusing(int rename_errno, int link_errno) {
    posix::rename_calls c = posix::real_rename_calls();
    if (rename_errno)
        c.rename_noreplace = [rename_errno](const char*, const char*) {
            errno = rename_errno;
            return -1;
        };
    if (link_errno)
        c.link = [link_errno](const char*, const char*) {
            errno = link_errno;
            return -1;
        };
    return c;
}

struct missing_calls {
    const char* name;
    int rename_errno;
    int link_errno;
};

class without_the_two_calls : public ::testing::TestWithParam<missing_calls> {
protected:
    test::temp_dir dir;
    std::filesystem::path from = dir / "whole.tmp";
    std::filesystem::path to = dir / "letter.txt";
    posix::rename_calls calls = refusing(GetParam().rename_errno, GetParam().link_errno);
};

TEST_P(without_the_two_calls, the_file_takes_a_free_name_whole) {
    write_bytes(from, "whole copy");
    EXPECT_EQ(posix::place_without_replacing(from, to, calls), 0);
    EXPECT_EQ(read_bytes(to), "whole copy");
    EXPECT_FALSE(std::filesystem::exists(from));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST_P(without_the_two_calls, a_taken_name_is_refused_and_nothing_is_replaced) {
    write_bytes(from, "whole copy");
    write_bytes(to, "a letter already filed");
    EXPECT_EQ(posix::place_without_replacing(from, to, calls), EEXIST);
    EXPECT_EQ(read_bytes(to), "a letter already filed");
    EXPECT_EQ(read_bytes(from), "whole copy");
    // A name taken by a symbolic link (even one that leads nowhere) or a folder is refused too.
    std::filesystem::remove(to);
    std::filesystem::create_symlink(dir / "nowhere", to);
    EXPECT_EQ(posix::place_without_replacing(from, to, calls), EEXIST);
    EXPECT_TRUE(std::filesystem::is_symlink(to));
    std::filesystem::remove(to);
    std::filesystem::create_directory(to);
    EXPECT_EQ(posix::place_without_replacing(from, to, calls), EEXIST);
    EXPECT_TRUE(std::filesystem::is_empty(to));
    EXPECT_EQ(read_bytes(from), "whole copy");
}

TEST_P(without_the_two_calls, a_rename_that_fails_leaves_the_name_free) {
    write_bytes(from, "whole copy");
    calls.rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    EXPECT_EQ(posix::place_without_replacing(from, to, calls), EIO);
    EXPECT_FALSE(std::filesystem::exists(to));
    EXPECT_EQ(read_bytes(from), "whole copy");
}

INSTANTIATE_TEST_SUITE_P(table, without_the_two_calls,
                         ::testing::Values(missing_calls{"EINVAL_and_EPERM_as_exfat_fuse", EINVAL, EPERM},
                                           missing_calls{"ENOSYS_and_ENOSYS", ENOSYS, ENOSYS},
                                           missing_calls{"EOPNOTSUPP_and_EOPNOTSUPP", EOPNOTSUPP, EOPNOTSUPP},
                                           missing_calls{"EPERM_and_EINVAL", EPERM, EINVAL},
                                           missing_calls{"EINVAL_and_EOPNOTSUPP", EINVAL, EOPNOTSUPP}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(rename_without_replacing, goes_by_a_hard_link_where_only_renameat2_is_missing) {
    test::temp_dir dir;
    write_bytes(dir / "a", "a");
    int links = 0;
    posix::rename_calls calls = refusing(EINVAL, 0);
    calls.link = [&links](const char* f, const char* t) {
        ++links;
        return ::link(f, t);
    };
    EXPECT_EQ(posix::place_without_replacing(dir / "a", dir / "b", calls), 0);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(read_bytes(dir / "b"), "a");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(rename_without_replacing, a_reason_about_the_paths_is_returned_as_it_is) {
    // EACCES or EXDEV is not a missing call: nothing else is tried and nothing is made.
    test::temp_dir dir;
    write_bytes(dir / "a", "a");
    for (int e : {EACCES, EXDEV, EIO}) {
        const posix::rename_calls calls = refusing(e, EPERM);
        EXPECT_EQ(posix::place_without_replacing(dir / "a", dir / "b", calls), e) << std::strerror(e);
        EXPECT_FALSE(std::filesystem::exists(dir / "b"));
    }
    EXPECT_EQ(posix::rename_without_replacing(dir / "a", dir / "b", refusing(EINVAL, EPERM)), EPERM);
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

// An exFAT image on a loop device, mounted through exfat-fuse (with `options`, as for "-o") for the life
// of the guard; `why_not` says what was missing where it could not be mounted.
struct exfat_drive {
    test::temp_dir dir;
    std::filesystem::path mount = dir / "drive";
    std::string loop;
    bool mounted = false;
    std::string why_not;

    static test::run_options bounded(int capture_fd) {
        test::run_options o;
        o.capture_fd = capture_fd;
        o.seconds = 30;
        return o;
    }
    static std::string program(const std::string& name) {
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
            if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
        return {};
    }

    explicit exfat_drive(const std::string& options = "") {
        const std::string mkfs = program("mkfs.exfat"), fuse = program("mount.exfat-fuse"),
                          losetup = program("losetup");
        if (::geteuid() != 0) {
            why_not = "mounting a filesystem needs root";
            return;
        }
        if (mkfs.empty() || fuse.empty() || losetup.empty()) {
            why_not = "mkfs.exfat, mount.exfat-fuse or losetup is missing (Debian exfatprogs, exfat-fuse, mount)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not = "/dev/fuse is not there";
            return;
        }
        const std::string image = from_path(dir / "exfat.img");
        std::filesystem::create_directory(mount);
        write_bytes(dir / "exfat.img", "");
        std::filesystem::resize_file(dir / "exfat.img", 32u << 20);
        test::run_result r = test::run_program({mkfs, image}, bounded(1));
        if (test::exit_status(r) != 0) {
            why_not = "mkfs.exfat failed: " + r.out;
            return;
        }
        r = test::run_program({losetup, "--find", "--show", image}, bounded(1));
        if (test::exit_status(r) != 0) {
            why_not = "no loop device could be set up";
            return;
        }
        loop = r.out.substr(0, r.out.find('\n'));
        std::vector<std::string> argv{fuse, loop, from_path(mount)};
        if (!options.empty()) argv.insert(argv.end(), {"-o", options});
        r = test::run_program(argv, bounded(2));
        if (test::exit_status(r) != 0) {
            why_not = "mount.exfat-fuse failed: " + r.out;
            return;
        }
        mounted = true;
    }
    ~exfat_drive() {
        if (mounted) ::umount2(mount.c_str(), MNT_DETACH);
        if (!loop.empty()) test::run_program({program("losetup"), "--detach", loop}, bounded(1));
    }
    exfat_drive(const exfat_drive&) = delete;
    exfat_drive& operator=(const exfat_drive&) = delete;
};

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(from_path(e.path().filename()));
    std::sort(out.begin(), out.end());
    return out;
}

struct on_exfat : test::register_fixture {
    std::unique_ptr<exfat_drive> drive;
    std::filesystem::path on_drive(const std::string& name) const { return drive->mount / name; }

    void SetUp() override {
        test::register_fixture::SetUp();
        drive = std::make_unique<exfat_drive>();
        if (!drive->mounted) GTEST_SKIP() << "skipped: no exFAT drive could be mounted here: " << drive->why_not;
        // The drive really lacks both calls; were it to gain them, this test would prove nothing more.
        write_bytes(on_drive("probe"), "p");
        ASSERT_NE(::link(on_drive("probe").c_str(), on_drive("probe2").c_str()), 0);
        std::filesystem::remove(on_drive("probe"));
        for (const char* folder : {"links", "files", "inbox"})
            std::filesystem::create_directory(on_drive(folder));
        file.path = on_drive("sett.txt");
        write_sett(from_path(on_drive("links")) + "\n", from_path(on_drive("files")) + "\n", "0\n");
    }
    void TearDown() override { drive.reset(); }

    std::string drive_document(const std::string& name, const std::string& bytes) {
        write_bytes(on_drive("inbox") / name, bytes);
        return from_path(on_drive("inbox") / name);
    }
};

TEST_F(on_exfat, documents_from_the_same_drive_and_from_another_disk_are_filed) {
    const std::string same = drive_document("с флешки.txt", "from the drive");
    const std::string other = document("с диска.txt", std::string(200000, 'd'));
    const auto stamp = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now() -
                                                                std::chrono::hours(24 * 10));
    std::filesystem::last_write_time(to_path(other), stamp);

    EXPECT_EQ(file_document(file, mas, same), "1");
    EXPECT_EQ(file_document(file, mas, other), "2");
    // Within the drive too, the document went by a copy: the drive cannot rename without replacing.
    EXPECT_EQ(fake.count("copy_noreplace"), 2);

    EXPECT_FALSE(std::filesystem::exists(to_path(same)));
    EXPECT_FALSE(std::filesystem::exists(to_path(other)));
    EXPECT_EQ(read_bytes(on_drive("files") / "с флешки.txt"), "from the drive");
    EXPECT_EQ(read_bytes(on_drive("files") / "с диска.txt"), std::string(200000, 'd'));
    EXPECT_EQ(std::filesystem::last_write_time(on_drive("files") / "с диска.txt"), stamp);
    EXPECT_EQ(target_of(on_drive("links") / "1.lnk"), from_path(on_drive("files") / "с флешки.txt"));
    EXPECT_EQ(target_of(on_drive("links") / "2.lnk"), from_path(on_drive("files") / "с диска.txt"));
    EXPECT_EQ(load(file)[2], "2\n");
    // No temporary file is left anywhere on the drive.
    EXPECT_EQ(names_in(on_drive("files")), (std::vector<std::string>{"с диска.txt", "с флешки.txt"}));
    EXPECT_EQ(names_in(on_drive("links")), (std::vector<std::string>{"1.lnk", "2.lnk"}));
    EXPECT_EQ(names_in(drive->mount), (std::vector<std::string>{"files", "inbox", "links", "sett.txt"}));
}

TEST_F(on_exfat, a_name_taken_on_the_drive_is_refused_and_the_filed_letter_is_kept) {
    write_bytes(on_drive("files") / "a.txt", "filed before");
    const std::string same = drive_document("a.txt", "newer, same drive");
    const std::string other = document("a.txt", "newer, other disk");
    const auto before = test::snapshot(drive->mount);
    EXPECT_THROW(file_document(file, mas, same), failure);
    EXPECT_THROW(file_document(file, mas, other), failure);
    EXPECT_EQ(test::snapshot(drive->mount), before);
    EXPECT_EQ(read_bytes(to_path(other)), "newer, other disk");
    EXPECT_EQ(mas[2], "0\n");
}

TEST_F(on_exfat, a_shortcut_under_a_number_set_back_is_rewritten_on_the_drive) {
    file_document(file, mas, drive_document("first.txt", "1"));
    write_sett(from_path(on_drive("links")) + "\n", from_path(on_drive("files")) + "\n", "0\n");
    EXPECT_EQ(file_document(file, mas, document("second.txt", "2")), "1");
    EXPECT_EQ(target_of(on_drive("links") / "1.lnk"), from_path(on_drive("files") / "second.txt"));
    EXPECT_EQ(names_in(on_drive("links")), (std::vector<std::string>{"1.lnk"}));
}

// A drive mounted for one user, as a desktop mounts a stick for whoever is logged in (exfat-fuse with
// uid=): every file on it belongs to that user, and another user, clerk 2, may make files there but not
// change their mode or their times. Clerk 2's umask takes away read bits that sett.txt has.
struct exfat_for_one_user : ::testing::Test {
    std::unique_ptr<exfat_drive> drive;
    std::filesystem::path sett;
    std::string links, files;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "skipped: running a clerk as another user needs root";
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "skipped: setpriv (util-linux) is missing";
        drive = std::make_unique<exfat_drive>("uid=40001,gid=40001");
        if (!drive->mounted) GTEST_SKIP() << "skipped: no exFAT drive could be mounted here: " << drive->why_not;
        for (const char* folder : {"links", "files"})
            std::filesystem::create_directory(drive->mount / folder);
        sett = drive->mount / "sett.txt";
        links = from_path(drive->mount / "links");
        files = from_path(drive->mount / "files");
        write_bytes(sett, links + "\r\n" + files + "\r\n0\r\n");
        // The drive refuses clerk 2 a change of mode and of times, which is what the cases are about.
        write_bytes(drive->mount / "probe", "p");
        const std::string probe = from_path(drive->mount / "probe");
        ASSERT_NE(test::exit_status(as_clerk_2({"/bin/chmod", "644", probe})), 0);
        ASSERT_NE(test::exit_status(as_clerk_2({"/usr/bin/touch", "-d", "@86400", probe})), 0);
        std::filesystem::remove(drive->mount / "probe");
    }

    static test::run_result as_clerk_2(const std::vector<std::string>& args) {
        // A fixed script: the arguments reach setpriv as "$@", never read by the shell.
        std::vector<std::string> argv{"/bin/sh",
                                      "-c",
                                      "umask 077 && exec \"$@\"",
                                      "sh",
                                      "/usr/bin/setpriv",
                                      "--reuid=40002",
                                      "--regid=40002",
                                      "--clear-groups",
                                      "--"};
        argv.insert(argv.end(), args.begin(), args.end());
        test::run_options o;
        o.capture_fd = 2;
        o.seconds = 30;
        return test::run_program(argv, o);
    }
};

// Clerk 2 changes the settings there under the register's lock and the lock kept in the links folder
// (FUSE): the register's files keep the mode they were made with.
TEST_F(exfat_for_one_user, another_user_changes_the_settings_though_no_mode_can_be_changed) {
    const test::run_result r = as_clerk_2({SKRILON_CLERK_TOOL, "set", from_path(sett), "2", "7"});
    EXPECT_EQ(test::exit_status(r), 0) << r.out;
    EXPECT_EQ(read_bytes(sett), links + "\r\n" + files + "\r\n7\r\n");
}

// Clerk 2 files a letter from another disk, then one from the drive itself, which goes by the copy too
// (exFAT has neither rename-without-replacing nor hard links): each is copied with the mode and the
// times the drive gives it, filed, and the clerk is told what the copy could not keep.
TEST_F(exfat_for_one_user, another_user_files_letters_from_another_disk_and_the_drive_with_the_drives_mode_and_times) {
    const std::filesystem::path from_disk = drive->dir / "inbox", from_drive = drive->mount / "inbox";
    std::filesystem::create_directory(from_disk);
    ASSERT_EQ(::chown(from_disk.c_str(), 40002, 40002), 0);
    std::filesystem::create_directory(from_drive);
    int number = 0;
    for (const std::filesystem::path& letter : {from_disk / "letter.txt", from_drive / "note.txt"}) {
        SCOPED_TRACE(from_path(letter));
        const std::string name = from_path(letter.filename()), serial = std::to_string(++number);
        const test::run_result made =
            as_clerk_2({"/bin/sh", "-c", "printf %s \"$0\" >\"$1\"", name, from_path(letter)});
        ASSERT_EQ(test::exit_status(made), 0) << made.out;

        const test::run_result r = as_clerk_2({SKRILON_CLERK_TOOL, "file", from_path(sett), from_path(letter)});
        ASSERT_EQ(test::exit_status(r), 0) << r.out;
        EXPECT_EQ(read_bytes(drive->mount / "files" / name), name);
        EXPECT_FALSE(std::filesystem::exists(letter));
        EXPECT_EQ(read_bytes(sett), links + "\r\n" + files + "\r\n" + serial + "\r\n");
        EXPECT_EQ(
            shell_link::read_target(read_bytes(drive->mount / "links" / (serial + ".lnk")), system_code_page(), links),
            files + "/" + name);
        EXPECT_NE(r.out.find("\"" + from_path(letter) + "\" was filed as number " + serial + ", copied to \"" + files +
                             "/" + name +
                             "\", but the copy could not keep its permissions and its access and modification times ("),
                  std::string::npos)
            << r.out;
    }
}

// With the count set back, clerk 2's next filing writes the shortcut under that number anew, over one
// whose mode the drive lets clerk 2 not keep.
TEST_F(exfat_for_one_user, another_user_rewrites_a_shortcut_under_a_number_set_back) {
    std::filesystem::create_directory(drive->mount / "inbox");
    for (const char* name : {"first.txt", "second.txt"}) {
        const std::string letter = from_path(drive->mount / "inbox" / name);
        write_bytes(letter, name);
        const test::run_result r = as_clerk_2({SKRILON_CLERK_TOOL, "file", from_path(sett), letter});
        ASSERT_EQ(test::exit_status(r), 0) << r.out;
        const test::run_result back = as_clerk_2({SKRILON_CLERK_TOOL, "set", from_path(sett), "2", "0"});
        ASSERT_EQ(test::exit_status(back), 0) << back.out;
    }
    EXPECT_EQ(shell_link::read_target(read_bytes(drive->mount / "links" / "1.lnk"), system_code_page(), links),
              files + "/second.txt");
    EXPECT_EQ(names_in(drive->mount / "links"), (std::vector<std::string>{"1.lnk"}));
    EXPECT_EQ(names_in(drive->mount / "files"), (std::vector<std::string>{"first.txt", "second.txt"}));
}

}  // namespace
}  // namespace skrilon
