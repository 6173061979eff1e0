// The lock that a file server keeps, as Windows removes files: a file removed while another desk has it
// open goes only once that desk closes it, and the folder it lies in is not empty until then.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "filing/share_lock.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "support/temp_dir.h"

namespace skrilon::test {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// A waiting desk looks at the holder's file many times a second, and each look opens it for a moment. The
// holder letting go during one such look still leaves no lock behind: without that, the empty folder
// would keep every desk out until it is stale.
TEST(share_lock_win, a_lock_let_go_while_another_desk_looks_at_its_file_is_gone) {
    temp_dir dir;
    const std::filesystem::path lock = dir.path / to_path(temp_names::lock);
    auto held = std::make_unique<share_lock>(real_platform(), dir.path, clock_type::now() + 1s, 1s);
    // As a look at the file opens it: for its attributes, sharing everything.
    const HANDLE look =
        ::CreateFileW((lock / "holder").c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(look, INVALID_HANDLE_VALUE) << ::GetLastError();
    std::thread closer([look] {
        std::this_thread::sleep_for(30ms);
        ::CloseHandle(look);
    });
    held.reset();
    closer.join();
    EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock let go was left standing";
    try {
        share_lock again(real_platform(), dir.path, clock_type::now(), 0ms);
    } catch (const failure& e) {
        ADD_FAILURE() << "the lock let go was not free at once: " << e.what();
    }
}

}  // namespace
}  // namespace skrilon::test
