#pragma once
// Starting another program from a test (POSIX): argv only, never a shell, and never an unbounded wait.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace skrilon::test {

struct run_options {
    std::filesystem::path folder;                 // its working folder; empty: ours
    std::optional<std::vector<std::string>> env;  // its whole environment; none: ours
    int capture_fd = 1;                           // which of its outputs is collected (1 or 2)
    int seconds = 60;                             // how long it may run before it is killed
};

struct run_result {
    int status = -1;  // as waitpid gives it; -1 when it could not be started
    bool timed_out = false;
    std::string out;  // what it wrote to the collected output
};

// Runs argv[0] (looked up on PATH when it has no slash) with `argv`, collecting one of its outputs.
run_result run_program(const std::vector<std::string>& argv, const run_options& options = {});

// The exit status of a program that ended by itself, or -1.
int exit_status(const run_result& r);

}  // namespace skrilon::test
