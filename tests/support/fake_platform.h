#pragma once
#include <functional>
#include <string>
#include <vector>

#include "os/platform.h"

namespace skrilon::test {

// The real OS services with a log of every call and a switch that makes one chosen call fail, so a
// test can break a filing at any step and look at what it left.
struct fake_platform {
    platform os;                                // hand this to the code under test
    std::vector<std::string> calls;             // the services called, in order ("rename_noreplace", ...)
    std::string fail_at;                        // the service that fails...
    int fail_on = 1;                            // ...on its n-th call
    bool rename_across = false;                 // rename_noreplace answers "another filesystem", forcing a copy
    std::vector<std::filesystem::path> opened;  // what shell_open was asked to open
    // Runs after each copy_noreplace has copied (a writer still at work on the source, say).
    std::function<void(const std::filesystem::path& from)> after_copy;

    fake_platform();
    int count(const std::string& service) const;
};

}  // namespace skrilon::test
