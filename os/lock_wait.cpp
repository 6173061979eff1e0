#include "os/lock_wait.h"

#include <cstdio>
#include <thread>

#include "os/failure.h"
#include "os/path_text.h"

namespace skrilon {

lock_wait::lock_wait(std::filesystem::path file, std::chrono::milliseconds wait)
    : file_(std::move(file)),
      wait_(wait),
      deadline_(std::chrono::steady_clock::now() + wait),
      jitter_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

void lock_wait::before_next_try() {
    if (std::chrono::steady_clock::now() >= deadline_) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(wait_.count()) / 1000.0);
        throw failure("Waiting for the register's lock on \"" + from_path(file_) +
                      "\" failed: another copy of the program (at this desk or another) has held it for more than " +
                      seconds + " seconds, so nothing was changed. Try again when it has finished.");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + jitter_() % 1500));
}

}  // namespace skrilon
