// Opening through the desktop on POSIX: the shortcut is read with the project's own reader, and its
// target is handed to xdg-open, found on PATH and started detached with argv only, never a shell.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "os/codepage.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/posix/files.h"
#include "os/quote.h"
#include "os/services.h"
#include "shell_link/shell_link.h"

extern char** environ;

namespace skrilon::side {

using namespace posix;

namespace {

// The full path of a program found on PATH, as the shell would find it, without a shell.
std::string find_on_path(const std::string& name) {
    const char* env = std::getenv("PATH");
    std::string dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) return {};
        start = colon + 1;
    }
}

// Starts `program target` detached: a short-lived child starts the opener and ends at once, so the
// opener belongs to init and never becomes our zombie. A pipe closed on exec tells whether it started.
void start_detached(const std::string& program, const std::string& target) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) os_fail("Starting", program, errno);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        int e = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        os_fail("Starting", program, e);
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        pid_t opener = ::fork();
        if (opener == 0) {
            ::execve(program.c_str(), argv, environ);
            int e = errno;
            (void)!::write(pipefd[1], &e, sizeof e);
            ::_exit(127);
        }
        if (opener < 0) {
            int e = errno;
            (void)!::write(pipefd[1], &e, sizeof e);
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    if (n == static_cast<ssize_t>(sizeof err)) os_fail("Starting", program, err);
}

}  // namespace

void shell_open(const path& link) {
    const std::string doing = "Opening the shortcut";
    std::optional<std::string> bytes = read_file(link);
    if (!bytes) os_fail(doing, link, ENOENT);
    if (!shell_link::is_shell_link(*bytes))
        throw failure(doing + " " + q(link) + " failed: it is not a Windows shortcut.");
    std::optional<std::string> target =
        shell_link::read_target(*bytes, system_code_page(), from_path(link.parent_path()));
    if (!target) throw failure(doing + " " + q(link) + " failed: it names no target.");
    if (kind_of(to_path(*target)) == file_kind::none)
        throw failure(doing + " " + q(link) + " failed: its target " + in_quotes(*target) + " no longer exists.");
    const std::string opener = find_on_path("xdg-open");
    if (opener.empty()) throw failure(doing + " " + q(link) + " failed: the desktop opener xdg-open is not on PATH.");
    start_detached(opener, *target);
}

}  // namespace skrilon::side
