#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/platform.h"

namespace skrilon::test {

// The real OS services with a log of every call and a switch that makes one chosen call fail, so a
// test can break a filing at any step and look at what it left. The fault comes before the call, which
// then does nothing; or, with `fail_after`, once the real call has done its work (the file replaced, and
// still "failed"), as an OS does whose last step reports an error.
struct fake_platform {
    platform os;                     // hand this to the code under test
    std::vector<std::string> calls;  // the services called, in order ("rename_noreplace", ...)
    std::string fail_at;             // the service that fails...
    int fail_on = 1;                 // ...on its n-th call
    bool fail_after = false;         // ...after doing its work
    bool rename_across = false;      // rename_noreplace answers "another filesystem", forcing a copy
    // locks_stay_local answers "no", as where the desk's locks reach the server: a test of the filing's
    // own calls then sees none of the server's lock, which the real service asks for under Wine.
    bool locks_reach_the_server = false;
    std::vector<std::filesystem::path> opened;  // what shell_open was asked to open
    // copy_noreplace's copy comes out this many bytes short (its end lost), and the copy reports success.
    std::uintmax_t copy_short_by = 0;
    std::vector<std::filesystem::path> flushed;  // the folders flush_folder was asked to flush, in order
    // Runs after each copy_noreplace has copied (a writer still at work on the source, say).
    std::function<void(const std::filesystem::path& from)> after_copy;

    fake_platform();
    int count(const std::string& service) const;
    // The OS stages no shortcut before the move, as on Windows: stage_shortcut gives an empty path, and a
    // filing records itself in a record file instead.
    void stage_nothing();
};

}  // namespace skrilon::test
