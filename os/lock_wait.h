#pragma once
#include <chrono>
#include <filesystem>

namespace skrilon {

// The deadline of a wait for the register's lock, shared by both sides of the seam. Each side waits in
// the OS's own queue for the lock (woken as soon as it is let go) until the deadline; once it has passed,
// the change is refused with the one sentence that says so.
class lock_wait {
public:
    lock_wait(std::filesystem::path file, std::chrono::milliseconds wait);
    // How long is left until the deadline; zero or less once it has passed.
    std::chrono::steady_clock::duration left() const;
    // Throws `failure` with the refusal sentence.
    [[noreturn]] void refuse() const;

private:
    std::filesystem::path file_;
    std::chrono::milliseconds wait_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace skrilon
