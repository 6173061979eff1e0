/*
 * Turns the wait into one fixed end time at construction, so repeated calls of left() count down
 * together instead of starting the wait afresh.
 */
#include "os/lock_wait.h"

#include <cstdio>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"

namespace skrilon {

// The steady clock is not moved by changes to the system time.
lock_wait::lock_wait(std::filesystem::path file, std::chrono::milliseconds wait)
    : file_(std::move(file)), wait_(wait), deadline_(std::chrono::steady_clock::now() + wait) {}

std::chrono::steady_clock::duration lock_wait::left() const {
    return deadline_ - std::chrono::steady_clock::now();
}

void lock_wait::refuse() const {
    char seconds[32];
    // %g drops trailing zeros: 10000 ms gives 10, 2500 ms gives 2.5.
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait_.count()) / 1000.0);
    throw failure("Waiting for the register's lock on " + in_quotes(from_path(file_)) +
                  " failed: another copy of the program (at this desk or another) has held it for more than " +
                  seconds + " seconds, so nothing was changed. Try again when it has finished.");
}

}  // namespace skrilon
