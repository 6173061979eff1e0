/*
 * Spawns a program with one output tied to a pipe, collects that output until it closes or the
 * deadline passes, then waits for the program to end. Both loops share one deadline, and a program
 * that outlives it is killed and reaped. A failed start returns the untouched result, with status
 * -1.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace skrilon::test {

run_result run_program(const std::vector<std::string>& argv, const run_options& options) {
    run_result r;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copy made by dup2
    // lacks the flag and survives. A stray write end left open would keep the end of output from
    // being seen.
    if (::pipe2(fds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], options.capture_fd);
    if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
    // These pointers borrow from argv and options, which outlive the spawn.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (options.env) {
        for (const auto& e : *options.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), options.env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return r;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Whole milliseconds are counted, so less than one left is already a timeout and poll gets
        // at least 1.
        if (left.count() <= 0) {
            r.timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Nothing ready: the check at the top of the loop decides whether time is up.
        if (ready <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    // Its output has closed; it ends within the time left, or is killed.
    for (;;) {
        // Does not block, so the deadline also holds for a program that closed its output and runs
        // on.
        const pid_t done = ::waitpid(pid, &r.status, WNOHANG);
        if (done == pid) return r;
        if (done < 0 && errno != EINTR) return r;
        if (r.timed_out || std::chrono::steady_clock::now() >= deadline) {
            r.timed_out = true;
            ::kill(pid, SIGKILL);
            // Reaps the killed program so that no zombie stays behind.
            while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
            }
            return r;
        }
        ::usleep(10000);
    }
}

int exit_status(const run_result& r) {
    // The starting -1 is ruled out before the wait macros see it; death by a signal gives -1 too.
    return !r.timed_out && r.status >= 0 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

}  // namespace skrilon::test
