// The register's lock on Windows between two processes: win_tests and a second program beside it,
// lock_holder.exe, each taking LockFileEx through the real services. While one holds it, a change of the
// other waits and is refused after its wait with nothing changed, and sett.txt still opens for writing
// and is replaced by the holder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/register.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using namespace std::chrono_literals;
using std::filesystem::path;

// lock_holder.exe started on a sett.txt; it is ended (and waited for) when the guard goes.
struct holder {
    path marker, release;
    PROCESS_INFORMATION pi{};
    bool started = false;

    holder(const path& sett, const path& folder)
        : marker(folder / "holder.marker"), release(folder / "holder.release") {
        ::SetEnvironmentVariableW(L"SKRILON_LOCK_SETT", sett.c_str());
        ::SetEnvironmentVariableW(L"SKRILON_LOCK_MARKER", marker.c_str());
        ::SetEnvironmentVariableW(L"SKRILON_LOCK_RELEASE", release.c_str());
        const path exe = exe_folder() / "lock_holder.exe";
        std::wstring cmd = L"lock_holder.exe";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started = ::CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    }
    ~holder() {
        if (!started) return;
        let_go();
        if (::WaitForSingleObject(pi.hProcess, 30000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 9);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;

    // What the marker says within `wait` ("" when nothing yet).
    std::string says(std::chrono::milliseconds wait) const {
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;) {
            if (std::filesystem::exists(marker)) {
                const std::string text = read_bytes(marker);
                if (!text.empty()) return text;
            }
            if (std::chrono::steady_clock::now() >= end) return {};
            std::this_thread::sleep_for(20ms);
        }
    }
    void let_go() const { write_bytes(release, "go"); }
    // Its exit status once it has ended by itself.
    DWORD end() const {
        DWORD code = 99;
        if (::WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0) ::GetExitCodeProcess(pi.hProcess, &code);
        return code;
    }
};

struct lock_win : ::testing::Test {
    temp_dir dir;
    temp_dir elsewhere;  // the holder's marker files, outside the register
    sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};
    settings_list mas;

    void SetUp() override {
        std::filesystem::create_directories(dir / "links");
        std::filesystem::create_directories(dir / "files");
        std::filesystem::create_directories(dir / "inbox");
        write_bytes(file.path,
                    encode(file.cp, from_path(dir / "links") + "\r\n" + from_path(dir / "files") + "\r\n0\r\n"));
        mas = load(file);
    }
    std::string document(const std::string& name) {
        write_bytes(dir / "inbox" / name, "letter");
        return from_path(dir / "inbox" / name);
    }
};

// Under Wine, LockFileEx is kept by the wineserver of one prefix alone (measured with Wine 8: a program of
// another prefix takes the same byte of the same file at the same time, on a local disk as on a share),
// so the register takes the server's lock too; on Windows the system or the file server keeps it for all.
TEST(register_lock_win, stays_on_the_desk_under_wine_alone) {
    temp_dir dir;
    EXPECT_EQ(real_platform().locks_stay_local(dir.path), under_wine());
}

TEST_F(lock_win, a_lock_held_by_another_process_refuses_a_change_after_the_wait_with_nothing_changed) {
    holder other(file.path, elsewhere.path);
    ASSERT_TRUE(other.started) << "lock_holder.exe did not start";
    ASSERT_EQ(other.says(30s), "locked");

    file.lock_wait = 300ms;
    const std::string doc = document("a.txt");
    expect_refused_by_the_lock(file, mas, doc, dir.path);

    other.let_go();
    EXPECT_EQ(other.end(), 0u);
    EXPECT_EQ(file_document(file, mas, doc), "1") << "once the lock is free, the filing goes through";
}

TEST_F(lock_win, while_this_process_holds_the_lock_sett_txt_is_written_and_the_other_process_waits) {
    auto lock = real_platform().lock_register(file.path, 5s);
    // Our own lock handle does not stop the update's open for writing.
    change_in_sett(file, setting::files_folder, "D:\\Архив");
    EXPECT_EQ(load(file)[1], "D:\\Архив");

    holder other(file.path, elsewhere.path);
    ASSERT_TRUE(other.started) << "lock_holder.exe did not start";
    EXPECT_EQ(other.says(700ms), "") << "the other process took the lock of sett.txt while we held it";
    lock.reset();
    EXPECT_EQ(other.says(10s), "locked") << "the other process did not get the lock once we let go";
    // And now ours waits for it in turn.
    EXPECT_THROW(real_platform().lock_register(file.path, 200ms), failure);
    other.let_go();
    EXPECT_EQ(other.end(), 0u);
    // The wait refused a moment ago may not have left the system's queue (Wine does not end it), and is
    // then granted the lock as the other lets go, and lets it go at once: a wait of its own gets it.
    EXPECT_NO_THROW(real_platform().lock_register(file.path, 5s));
}

// The other process waits on the sett.txt it opened; this one, holding the lock, changes sett.txt, which
// stays the same file: the other holds the lock only once this process lets go.
TEST_F(lock_win, a_process_waiting_for_the_lock_through_a_change_of_sett_txt_gets_it_once_let_go) {
    auto lock = real_platform().lock_register(file.path, 5s);
    holder other(file.path, elsewhere.path);
    ASSERT_TRUE(other.started) << "lock_holder.exe did not start";
    EXPECT_EQ(other.says(700ms), "") << "the other process took the lock while we held it";
    change_in_sett(file, setting::count, "5");
    EXPECT_EQ(load(file)[2], "5\n");
    EXPECT_EQ(other.says(1500ms), "") << "the other process took the lock while we still held it";
    const auto t0 = std::chrono::steady_clock::now();
    lock.reset();
    EXPECT_EQ(other.says(10s), "locked") << "the other process did not get the lock once we let go";
    std::cout << "the waiting process had the lock "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
              << " s after it was let go\n";
    other.let_go();
    EXPECT_EQ(other.end(), 0u);
}

}  // namespace
}  // namespace skrilon::test
