// The system these tests stand on: a Russian Windows (ANSI code page 1251) and a second drive on
// another filesystem. When either is missing, the other tests here would prove less than they claim.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

#include "os/codepage.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

TEST(the_system, has_the_russian_ansi_code_page_and_reports_it_as_sett_txt_s) {
    EXPECT_EQ(::GetACP(), 1251u);
    const code_page cp = system_code_page();
    EXPECT_EQ(cp.id, 0u) << "0 stands for CP_ACP, the code page of whichever system runs the program";
    EXPECT_EQ(cp.name, "CP1251");
}

TEST(the_system, has_a_second_drive_on_another_volume_under_wine) {
    if (!under_wine()) GTEST_SKIP() << "the second drive is made by cmake/wine-run.sh for Wine";
    const char* drive = std::getenv("SKRILON_OTHER_DRIVE");
    ASSERT_NE(drive, nullptr) << "cmake/wine-run.sh maps S: to /dev/shm when that is another filesystem";
    const std::wstring root = wide(drive) + L"\\";
    EXPECT_NE(::GetFileAttributesW(root.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(::MoveFileExW(L"C:\\windows\\win.ini", (root + L"win.ini").c_str(), 0));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
}

}  // namespace
}  // namespace skrilon::test
