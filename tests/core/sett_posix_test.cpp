// The settings file on Linux: what the real replacement keeps and what refuses it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include "core/linux_fs.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

struct sett_posix : ::testing::Test {
    test::temp_dir dir;
    sett_file file{dir / "sett.txt", cp1251(), &real_platform()};
};

TEST_F(sett_posix, a_read_only_file_refuses_the_update_and_stays_as_it_was) {
    write_bytes(file.path, "L\nF\n0\n");
    test::read_only_file guard(file.path);
    ASSERT_TRUE(guard.ok) << "this filesystem cannot make a file read-only for root (chattr +i)";
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    EXPECT_EQ(read_bytes(file.path), "L\nF\n0\n");
    // The load only reads, so a read-only register still starts.
    EXPECT_EQ(load(file), (settings_list{"L", "F", "0\n"}));
}

// A replacement would leave the other name with the old text: the file is rewritten in place.
TEST_F(sett_posix, a_hard_linked_file_is_rewritten_in_place_and_keeps_its_links) {
    write_bytes(file.path, "L\nF\n0\n");
    ::chmod(file.path.c_str(), 0640);
    const auto other = dir / "the-same-register.txt";
    std::filesystem::create_hard_link(file.path, other);
    struct stat before {};
    ASSERT_EQ(::stat(file.path.c_str(), &before), 0);
    change_in_sett(file, 2, "1");
    change_in_sett(file, 0, "C:\\L");
    EXPECT_EQ(read_bytes(file.path), "C:\\L\r\nF\r\n1\r\n");
    EXPECT_EQ(read_bytes(other), "C:\\L\r\nF\r\n1\r\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

// A write into sett.txt that fails part-way (past the file size limit here, as on a disk that fills up)
// puts the old text back, cut to its length, and removes the mark: the change is not made. Under the
// register's lock the old text is the one the lock read, and the next change under the same lock reads
// the file again.
TEST_F(sett_posix, a_write_in_place_that_fails_part_way_puts_the_old_text_back) {
    const std::string before = "L\r\nF\r\n7\r\n";
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "under the lock" : "without the lock");
        write_bytes(file.path, before);
        std::unique_ptr<register_lock> held;
        if (locked) held = real_platform().lock_register(file.path, std::chrono::milliseconds(200));
        const sett_change change = prepare_change_in_sett(file, 0, std::string(64, 'x'), held.get());
        ASSERT_FALSE(change.staged.empty());

        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        small.rlim_cur = before.size() + 3;  // the new text goes in for 3 bytes past the old end
        auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        bool refused = false;
        try {
            commit_change(file, change, held.get());
        } catch (const failure& e) {
            refused = true;
            EXPECT_NE(std::string(e.what()).find(std::strerror(EFBIG)), std::string::npos) << e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);

        EXPECT_TRUE(refused) << "a write past the file size limit succeeded";
        EXPECT_EQ(read_bytes(file.path), before);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
        change_in_sett(file, 2, "8", held.get());
        EXPECT_EQ(read_bytes(file.path), "L\r\nF\r\n8\r\n");
    }
}

TEST_F(sett_posix, the_replacement_keeps_the_mode_and_a_symbolic_link) {
    const auto real = dir / "real-sett.txt";
    write_bytes(real, "L\nF\n0\n");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, file.path);
    change_in_sett(file, 2, "1");
    EXPECT_TRUE(std::filesystem::is_symlink(file.path));
    EXPECT_EQ(read_bytes(real), "L\r\nF\r\n1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace skrilon

namespace skrilon {
namespace {

TEST_F(sett_posix, a_fifo_or_a_device_in_place_of_sett_txt_is_refused_without_waiting) {
    ASSERT_EQ(::mkfifo(file.path.c_str(), 0644), 0);
    EXPECT_THROW(load(file), failure);
    EXPECT_THROW(change_in_sett(file, 2, "1"), failure);
    std::filesystem::remove(file.path);
    std::filesystem::create_symlink("/dev/zero", file.path);
    EXPECT_THROW(load(file), failure);
}

}  // namespace
}  // namespace skrilon
