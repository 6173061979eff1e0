// Start-up of the program against a bare Qt window (bare_window.cpp), empty and with one line of text:
// the time from starting the process to its main window being mapped on the X server, and the
// process's peak memory then (VmHWM), the three started in turns. Needs an X server of its own, so that
// no other window is mapped meanwhile:
//
//   cmake --preset bench && cmake --build --preset bench
//   xvfb-run -a build/bench/bench/startup_bench [--repetitions 15] [PROGRAM [BARE_WINDOW]]
//       (by default the program and the bare window built beside it)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;
using skrilon::bench::median;
using clock_type = std::chrono::steady_clock;

namespace {

struct start {
    double seconds = 0;
    long peak_kib = 0;
};

long peak_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Starts `program` in `folder` and waits for the first window that it maps.
start measure(xcb_connection_t* x, const std::vector<std::string>& command, const fs::path& folder,
              const fs::path& runtime) {
    const std::string& program = command.front();
    const auto t0 = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    start s;
    bool mapped = false;
    while (!mapped) {
        pollfd p{xcb_get_file_descriptor(x), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) {
            std::fprintf(stderr, "%s showed no window within 20 s\n", program.c_str());
            std::exit(1);
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && !mapped) {
                s.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
                mapped = true;
            }
            std::free(e);
        }
        if (xcb_connection_has_error(x)) std::exit(1);
    }
    s.peak_kib = peak_kib(pid);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // What the ended program's windows still report is read and dropped before the next start.
    ::usleep(50000);
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(x))
        std::free(e);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 15;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc)
            repetitions = std::atoi(argv[++i]);
        else
            paths.push_back(fs::absolute(argv[i]).string());
    }
    if (paths.size() > 2) {
        std::fprintf(stderr, "usage: startup_bench [--repetitions N] [PROGRAM [BARE_WINDOW]]\n");
        return 2;
    }
    if (paths.size() < 1) paths.emplace_back(SKRILON_PROGRAM);
    if (paths.size() < 2) paths.emplace_back(SKRILON_BARE_WINDOW);
    const std::vector<std::vector<std::string>> commands = {{paths[0]}, {paths[1]}, {paths[1], "--text"}};
    const char* names[] = {"program", "bare window", "bare window with a line of text"};

    int screen_number = 0;
    xcb_connection_t* x = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X server (run it under xvfb-run -a)\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screen_number; ++i)
        xcb_screen_next(&it);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, it.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    // A register of its own for the program to load: three lines, two empty folders.
    const fs::path folder = fs::temp_directory_path() / ("skrilon-startup-" + std::to_string(::getpid()));
    fs::create_directories(folder / "links");
    fs::create_directories(folder / "files");
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    std::ofstream(folder / "sett.txt", std::ios::binary) << (folder / "links").string() << "\r\n"
                                                         << (folder / "files").string() << "\r\n0\r\n";

    // One start of each first, not counted: the libraries come into the page cache.
    for (const auto& c : commands)
        measure(x, c, folder, runtime);
    std::vector<double> seconds[3], mib[3], time_ratio[3], memory_ratio[3];
    for (int rep = 0; rep < repetitions; ++rep) {
        start s[3];
        for (int k = 0; k < 3; ++k) {
            s[k] = measure(x, commands[static_cast<std::size_t>(k)], folder, runtime);
            seconds[k].push_back(s[k].seconds);
            mib[k].push_back(static_cast<double>(s[k].peak_kib) / 1024);
        }
        for (int k = 1; k < 3; ++k) {
            time_ratio[k].push_back(s[0].seconds / s[k].seconds);
            memory_ratio[k].push_back(static_cast<double>(s[0].peak_kib) / static_cast<double>(s[k].peak_kib));
        }
    }
    std::printf("%d starts of each in turns, medians:\n", repetitions);
    for (int k = 0; k < 3; ++k)
        std::printf("  %-32s %6.1f ms to its window, peak memory %5.1f MiB\n", names[k], median(seconds[k]) * 1000,
                    median(mib[k]));
    for (int k = 1; k < 3; ++k)
        std::printf("  the program against the %s: start-up %.3fx, peak memory %.3fx\n", names[k],
                    median(time_ratio[k]), median(memory_ratio[k]));
    fs::remove_all(folder);
    xcb_disconnect(x);
    return 0;
}
