// Opening by number on Windows hands N.lnk to ShellExecuteW, which resolves the shortcut and starts
// what it names without the request waiting for it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using std::filesystem::path;

bool appears(const path& p, std::chrono::seconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
        if (std::filesystem::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(p);
}

TEST(shell_open_win, a_missing_shortcut_fails_with_file_not_found) {
    temp_dir dir;
    const settings_list mas{from_path(dir.path), from_path(dir.path), "3"};
    try {
        open_by_number(real_platform(), mas, "3");
        ADD_FAILURE() << "a missing shortcut was opened";
    } catch (const failure& e) {
        EXPECT_STREQ(e.what(),
                     ("Opening the shortcut \"" + from_path(dir / "3.lnk") + "\" failed: file not found.").c_str());
    }
}

TEST(shell_open_win, a_shortcut_to_a_program_starts_it_without_waiting_for_it) {
    temp_dir dir;
    const path tool = exe_folder() / "marker_tool.exe";
    ASSERT_TRUE(std::filesystem::exists(tool)) << from_path(tool);
    real_platform().save_shortcut(dir / "12.lnk", from_path(tool), {});

    // The program inherits the environment and learns from it where to leave its marks.
    const path marker = dir / "marker";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SKRILON_MARKER", marker.c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"SKRILON_MARKER_WAIT_MS", L"3000"));
    open_by_number(real_platform(), {from_path(dir.path), from_path(dir.path), "12"}, "12");
    const bool finished_already = std::filesystem::exists(to_path(from_path(marker) + ".done"));
    ::SetEnvironmentVariableW(L"SKRILON_MARKER", nullptr);
    ::SetEnvironmentVariableW(L"SKRILON_MARKER_WAIT_MS", nullptr);

    EXPECT_FALSE(finished_already) << "the request waited for the program it started";
    EXPECT_TRUE(appears(marker, std::chrono::seconds(30))) << "the program was not started";
    // It is let finish before its folder goes.
    EXPECT_TRUE(appears(to_path(from_path(marker) + ".done"), std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace skrilon::test
