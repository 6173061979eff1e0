// Start-up of the real program: a settings file that cannot be loaded ends it with one line on stderr
// and status 1, before any window is shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace skrilon {
namespace {

struct run_result {
    int status = -1;
    std::string err;
};

// Runs the program in `folder` on the offscreen platform and collects its stderr.
run_result run_program(const std::filesystem::path& folder) {
    test::temp_dir runtime;
    std::filesystem::permissions(runtime.path, std::filesystem::perms::owner_all);
    const std::string err_file = (folder / "stderr.txt").string();
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.path.string(),
                                    "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = SKRILON_PROGRAM;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    run_result r;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = test::read_bytes(err_file);
    return r;
}

TEST(startup, a_settings_file_that_cannot_be_loaded_ends_the_program_with_one_line) {
    const struct {
        const char* name;
        const char* bytes;  // nullptr: no sett.txt at all
        const char* says;
    } cases[] = {
        {"missing", nullptr, "No such file"},
        {"empty", "", "no lines"},
        {"one line", "C:\\links\r\n", "only one line"},
        {"undecodable", "L\xff\nF\n0\n", "0xFF"},
    };
    for (const auto& c : cases) {
        test::temp_dir dir;
        if (c.bytes) test::write_bytes(dir / "sett.txt", c.bytes);
        const run_result r = run_program(dir.path);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("sett.txt"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "sett.txt") && !c.bytes) << "the program never creates sett.txt";
    }
}

}  // namespace
}  // namespace skrilon
