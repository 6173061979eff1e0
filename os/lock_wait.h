#pragma once
#include <chrono>
#include <filesystem>
#include <random>

namespace skrilon {

// The wait for the register's lock, shared by both sides of the seam: the lock is tried without
// blocking, and between tries the caller sleeps a millisecond or two (a little at random, so that
// waiting instances do not keep missing the moment it is free in step), until the wait is over.
class lock_wait {
public:
    lock_wait(std::filesystem::path file, std::chrono::milliseconds wait);
    // Sleeps before the next try; throws `failure` with the refusal sentence once the wait is over.
    void before_next_try();

private:
    std::filesystem::path file_;
    std::chrono::milliseconds wait_;
    std::chrono::steady_clock::time_point deadline_;
    std::minstd_rand jitter_;
};

}  // namespace skrilon
