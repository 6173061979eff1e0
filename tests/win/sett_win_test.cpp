// sett.txt on Windows: read and written in the ANSI code page, refused untouched when it cannot be
// opened for writing, replaced through ReplaceFileW.
#include <gtest/gtest.h>
#include <windows.h>

#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

struct sett_win : ::testing::Test {
    temp_dir dir;
    sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};
    // "C:\Письма\Ссылки", "D:\Архив" and 41, in code page 1251 with CR LF.
    const std::string original =
        "C:\\\xCF\xE8\xF1\xFC\xEC\xE0\\\xD1\xF1\xFB\xEB\xEA\xE8\r\n"
        "D:\\\xC0\xF0\xF5\xE8\xE2\r\n41";
    void SetUp() override { write_bytes(file.path, original); }

    // The update is refused with a sentence that names the file and the reason.
    void expect_refused(const std::string& value, const std::string& reason) {
        try {
            change_in_sett(file, 1, value);
            ADD_FAILURE() << "the update went through";
        } catch (const failure& e) {
            EXPECT_NE(std::string(e.what()).find(from_path(file.path)), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        }
    }
    // sett.txt has its old bytes and is alone in its folder.
    void expect_unchanged() {
        EXPECT_EQ(read_bytes(file.path), original);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "a temporary file was left";
    }
};

TEST_F(sett_win, russian_folders_are_read_and_written_in_the_ansi_code_page) {
    const settings_list mas = load(file);
    ASSERT_EQ(mas.size(), 3u);
    EXPECT_EQ(mas[0], "C:\\Письма\\Ссылки");
    EXPECT_EQ(mas[1], "D:\\Архив");
    EXPECT_EQ(mas[2], "41");

    change_in_sett(file, 1, "E:\\Новый «архив» №2");
    EXPECT_EQ(read_bytes(file.path),
              "C:\\\xCF\xE8\xF1\xFC\xEC\xE0\\\xD1\xF1\xFB\xEB\xEA\xE8\r\n"
              "E:\\\xCD\xEE\xE2\xFB\xE9 \xAB\xE0\xF0\xF5\xE8\xE2\xBB \xB9"
              "2\r\n41");
    EXPECT_EQ(load(file)[1], "E:\\Новый «архив» №2");
}

TEST_F(sett_win, a_character_outside_the_code_page_is_refused_with_the_file_unchanged) {
    expect_refused("D:\\Archiv\xC4\x80", "U+0100");  // A with macron: Windows would best-fit it to 'A'
    expect_unchanged();
    expect_refused("D:\\\xE6\x96\x87\xE4\xBB\xB6", "U+6587");
    expect_unchanged();
}

TEST_F(sett_win, a_read_only_file_refuses_the_update_and_stays_as_it_was) {
    write_refused guard(file.path);
    ASSERT_TRUE(guard.ok) << "the file could not be made to refuse writing";
    expect_refused("D:\\Другой", "Opening the settings file for writing");
    expect_unchanged();
    EXPECT_EQ(load(file)[1], "D:\\Архив") << "a read-only file is still read";
}

TEST_F(sett_win, a_file_another_program_holds_open_refuses_the_update_and_stays_as_it_was) {
    // The update shares the file with readers only: a program that writes it, or that lets no one else
    // write it, refuses the update.
    struct held {
        DWORD access, share;
    };
    for (const held h : {held{GENERIC_READ, 0}, held{GENERIC_READ, FILE_SHARE_READ},
                         held{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
                         held{DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        HANDLE other = ::CreateFileW(file.path.c_str(), h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        SCOPED_TRACE("the other program asks " + std::to_string(h.access) + " and shares " + std::to_string(h.share));
        expect_refused("D:\\Другой", "Opening the settings file for writing");
        ::CloseHandle(other);
        expect_unchanged();
    }
    change_in_sett(file, 1, "D:\\Другой");
    EXPECT_EQ(load(file)[1], "D:\\Другой") << "once the other program lets go, the update goes through";
}

TEST_F(sett_win, a_reader_that_shares_everything_does_not_stop_the_update) {
    // Such as the register's lock of another copy of the program waiting for its turn.
    HANDLE reader =
        ::CreateFileW(file.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    change_in_sett(file, 1, "D:\\Другой");
    ::CloseHandle(reader);
    EXPECT_EQ(load(file)[1], "D:\\Другой");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "a temporary file was left";
}

TEST_F(sett_win, the_replacement_keeps_the_hidden_attribute_and_leaves_no_temporary_file) {
    ASSERT_TRUE(::SetFileAttributesW(file.path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    change_in_sett(file, 2, "42");
    EXPECT_EQ(load(file)[2], "42");
    const DWORD attrs = ::GetFileAttributesW(file.path.c_str());
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_HIDDEN) << std::hex << attrs;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// ReplaceFileW would give the name a new file and leave the other name with the old text: a file with
// more than one hard link is rewritten in place.
TEST_F(sett_win, a_hard_linked_file_is_rewritten_in_place_and_keeps_its_links) {
    const auto other = dir / "the-same-register.txt";
    if (!::CreateHardLinkW(other.c_str(), file.path.c_str(), nullptr))
        GTEST_SKIP() << "skipped: this system made no hard link (error " << ::GetLastError() << ")";
    change_in_sett(file, 2, "42");
    change_in_sett(file, 1, "D:\\");
    const std::string expected = "C:\\\xCF\xE8\xF1\xFC\xEC\xE0\\\xD1\xF1\xFB\xEB\xEA\xE8\r\nD:\\\r\n42";
    EXPECT_EQ(read_bytes(file.path), expected);
    EXPECT_EQ(read_bytes(other), expected);
    HANDLE h =
        ::CreateFileW(file.path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(::GetFileInformationByHandle(h, &info));
    ::CloseHandle(h);
    EXPECT_EQ(info.nNumberOfLinks, 2u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2);
}

TEST_F(sett_win, a_missing_file_is_refused_and_never_created) {
    std::filesystem::remove(file.path);
    EXPECT_THROW(change_in_sett(file, 1, "D:\\"), failure);
    EXPECT_THROW(load(file), failure);
    EXPECT_FALSE(std::filesystem::exists(file.path));
}

}  // namespace
}  // namespace skrilon::test
