// A document filed onto another drive (under Wine, S: on another filesystem) is copied, not renamed:
// it must arrive with its times and read-only attribute, and go back the same way when the filing is
// taken back.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <random>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "settings/sett.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using std::filesystem::path;

// What a move must keep besides the bytes. It is taken without reading the file, since a read moves
// the access time (Linux under Wine updates an old one).
struct file_state {
    DWORD attributes = 0;
    std::uint64_t created = 0, accessed = 0, written = 0;
    bool operator==(const file_state&) const = default;
};

std::uint64_t ticks(const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
FILETIME filetime(std::uint64_t t) {
    return {static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

file_state state_of(const path& p) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) return {};
    return {d.dwFileAttributes, ticks(d.ftCreationTime), ticks(d.ftLastAccessTime), ticks(d.ftLastWriteTime)};
}

std::ostream& operator<<(std::ostream& o, const file_state& s) {
    return o << "{attributes " << std::hex << s.attributes << std::dec << ", created " << s.created << ", accessed "
             << s.accessed << ", written " << s.written << "}";
}

// A folder of its own on the second drive, removed at the end.
struct other_drive_dir {
    path path_;
    other_drive_dir() {
        const char* drive = std::getenv("SKRILON_OTHER_DRIVE");
        if (!drive) return;
        path_ = to_path(std::string(drive) + "\\skrilon-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directory(path_);
    }
    ~other_drive_dir() {
        std::error_code ec;
        if (!path_.empty()) {
            for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
                ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
            std::filesystem::remove_all(path_, ec);
        }
    }
};

struct move_across : ::testing::Test {
    temp_dir dir;
    other_drive_dir other;
    fake_platform fake;
    sett_file file{dir / "sett.txt", system_code_page(), &fake.os};
    settings_list mas;
    path document = dir / "Письмо №7.txt";
    const std::string content = std::string(100000, 'x') + "конец";

    void SetUp() override {
        if (other.path_.empty())
            GTEST_SKIP() << "no second volume: SKRILON_OTHER_DRIVE names none (cmake/wine-run.sh sets it)";
        std::filesystem::create_directory(dir / "links");
        write_bytes(file.path, encode(file.cp, from_path(dir / "links")) + "\r\n" +
                                   encode(file.cp, from_path(other.path_)) + "\r\n9\r\n");
        mas = load(file);
        write_bytes(document, content);
        // Times far from now, so that a copy given fresh times cannot match by chance.
        HANDLE h = ::CreateFileW(document.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const FILETIME created = filetime(125000000000000000ull), accessed = filetime(127000000000000000ull),
                       written = filetime(126000000000000000ull);
        ASSERT_TRUE(::SetFileTime(h, &created, &accessed, &written));
        ::CloseHandle(h);
        ASSERT_TRUE(::SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    }
    void TearDown() override { ::SetFileAttributesW(document.c_str(), FILE_ATTRIBUTE_NORMAL); }
};

TEST_F(move_across, a_document_filed_onto_another_drive_keeps_its_times_and_read_only_attribute) {
    fake.locks_reach_the_server = true;  // every removal counted below is the filing's own
    const file_state before = state_of(document);
    EXPECT_EQ(file_document(file, mas, from_path(document)), "10");
    const path filed = other.path_ / document.filename();
    EXPECT_EQ(state_of(filed), before);
    EXPECT_EQ(read_bytes(filed), content);
    EXPECT_FALSE(std::filesystem::exists(document));
    // The rename was refused as another volume, so what arrived is a copy.
    EXPECT_EQ(fake.count("copy_noreplace"), 1);
    // The source once, and the filing's record file (nothing is staged on Windows) at its end.
    EXPECT_EQ(fake.count("remove_file"), 2);
}

TEST_F(move_across, a_filing_taken_back_brings_the_document_back_across_with_its_times_and_attribute) {
    const file_state before = state_of(document);
    fake.fail_at = "commit_settings";
    EXPECT_THROW(file_document(file, mas, from_path(document)), failure);
    EXPECT_EQ(state_of(document), before);
    EXPECT_EQ(read_bytes(document), content);
    EXPECT_TRUE(std::filesystem::is_empty(other.path_));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "links"));
    EXPECT_EQ(load(file), mas) << "the count is as it was";
}

TEST_F(move_across, a_copy_never_replaces_what_lies_at_the_target) {
    const path taken = other.path_ / "taken.txt";
    write_bytes(taken, "someone else's");
    const platform& os = real_platform();
    EXPECT_THROW(os.rename_noreplace(document, taken), failure) << "a rename refuses a taken name first";
    try {
        os.copy_noreplace(document, taken);
        ADD_FAILURE() << "the copy replaced the file";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find(from_path(taken)), std::string::npos) << e.what();
    }
    EXPECT_EQ(read_bytes(taken), "someone else's");
    // On one volume the rename refuses too, and says so.
    const path beside = dir / "beside.txt";
    write_bytes(beside, "mine");
    EXPECT_THROW(os.rename_noreplace(document, beside), failure);
    EXPECT_EQ(read_bytes(beside), "mine");
    EXPECT_TRUE(std::filesystem::exists(document));
}

}  // namespace
}  // namespace skrilon::test
