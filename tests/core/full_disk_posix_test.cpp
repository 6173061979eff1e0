// A full disk: the files folder on a small filesystem that the document does not fit. The filing is
// refused, the document stays where it was, whole, and no partial copy is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;

// The files folder is a 64 KiB tmpfs mounted for the test. Where mounting is not permitted, the copy
// is a stand-in that fails as a full disk does, and every message of the test says so.
struct full_disk : test::register_fixture {
    std::filesystem::path small;
    bool mounted = false;
    std::string how;

    void SetUp() override {
        test::register_fixture::SetUp();
        small = dir / "small";
        std::filesystem::create_directory(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") == 0) {
            mounted = true;
            how = "files folder on a 64 KiB tmpfs";
        } else {
            ASSERT_EQ(errno, EPERM) << "mounting a tmpfs failed: " << std::strerror(errno);
            how = "NO MOUNT PERMITTED: a stand-in copy that fails with ENOSPC";
            fake.rename_across = true;
            fake.os.copy_noreplace = [](const platform::path&, const platform::path& to) -> std::string {
                throw failure("Copying the document to \"" + from_path(to) + "\" failed: " + std::strerror(ENOSPC) +
                              ".");
            };
        }
        write_sett(links() + "\n", from_path(small) + "\n", "0\n");
    }
    void TearDown() override {
        if (mounted) ::umount2(small.c_str(), MNT_DETACH);
    }

    // Files `doc` and expects the refusal to leave everything as it was and to say why.
    void expect_refused(const std::string& doc) {
        SCOPED_TRACE(how);
        const auto before = snapshot(dir.path);
        const settings_list mas_before = mas;
        try {
            file_document(file, mas, doc);
            ADD_FAILURE() << "a document larger than the free space was filed";
        } catch (const failure& e) {
            EXPECT_NE(std::string(e.what()).find(std::strerror(ENOSPC)), std::string::npos) << e.what();
        }
        EXPECT_EQ(snapshot(dir.path), before);
        EXPECT_EQ(mas, mas_before);
    }
};

TEST_F(full_disk, a_document_larger_than_the_whole_filesystem_stays_where_it_was) {
    const std::string bytes(1 << 20, 'a');
    const std::string doc = document("big.bin", bytes);
    expect_refused(doc);
    EXPECT_EQ(read_bytes(doc), bytes) << how;
    EXPECT_TRUE(std::filesystem::is_empty(small)) << how;
}

TEST_F(full_disk, a_document_larger_than_what_is_left_stays_where_it_was_and_the_earlier_one_is_kept) {
    if (!mounted) {
        // The stand-in has no free space to share between two documents; the case above covers it.
        GTEST_SKIP() << "skipped: mounting the small filesystem needs root (" << how << ")";
    }
    file_document(file, mas, document("small.txt", std::string(16 * 1024, 's')));
    const std::string bytes(60 * 1024, 'b');
    const std::string doc = document("second.bin", bytes);
    expect_refused(doc);
    EXPECT_EQ(read_bytes(doc), bytes);
    EXPECT_EQ(mas[2], "1");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed_path(from_path(small), "small.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "links" / "2.lnk"));
}

// Needs no privilege: a file size limit makes the real copy's writes fail part-way (EFBIG), as a disk
// filling up during the copy would, so the clean-up of the partial copy is the real one.
using copy_cut_short = test::register_fixture;

TEST_F(copy_cut_short, a_copy_that_fails_part_way_leaves_no_partial_file) {
    fake.rename_across = true;
    const std::string bytes(256 * 1024, 'c');
    const std::string doc = document("a.bin", bytes);
    const auto before = snapshot(dir.path);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool refused = false;
    std::string why;
    try {
        file_document(file, mas, doc);
    } catch (const failure& e) {
        refused = true;
        why = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(refused) << "a copy past the file size limit succeeded";
    EXPECT_NE(why.find(std::strerror(EFBIG)), std::string::npos) << why;
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(read_bytes(doc), bytes);
}

}  // namespace
}  // namespace skrilon
