// Start-up of the program against a bare Qt window (bare_window.cpp): the time from starting the process
// to its main window being mapped on the X server, and the process's peak memory then (VmHWM), the two
// programs started in turns. Needs an X server of its own, so that no other window is mapped meanwhile:
//
//   cmake --preset bench && cmake --build --preset bench
//   xvfb-run -a build/bench/bench/startup_bench [--repetitions 15]
//       (the program and the bare window as built beside it; or give the two paths after the options)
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
start measure(xcb_connection_t* x, const std::string& program, const fs::path& folder, const fs::path& runtime) {
    const auto t0 = clock_type::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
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
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc)
            repetitions = std::atoi(argv[++i]);
        else
            programs.emplace_back(argv[i]);
    }
    if (programs.empty()) programs = {SKRILON_PROGRAM, SKRILON_BARE_WINDOW};
    if (programs.size() != 2) {
        std::fprintf(stderr, "usage: startup_bench [--repetitions N] [PROGRAM BARE_WINDOW]\n");
        return 2;
    }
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
    measure(x, programs[0], folder, runtime);
    measure(x, programs[1], folder, runtime);
    std::vector<double> time_ratio, memory_ratio, program_s, bare_s, program_mib, bare_mib;
    for (int rep = 0; rep < repetitions; ++rep) {
        const start a = measure(x, programs[0], folder, runtime), b = measure(x, programs[1], folder, runtime);
        program_s.push_back(a.seconds);
        bare_s.push_back(b.seconds);
        program_mib.push_back(static_cast<double>(a.peak_kib) / 1024);
        bare_mib.push_back(static_cast<double>(b.peak_kib) / 1024);
        time_ratio.push_back(a.seconds / b.seconds);
        memory_ratio.push_back(static_cast<double>(a.peak_kib) / static_cast<double>(b.peak_kib));
    }
    std::printf("%d starts of each in turns, medians:\n", repetitions);
    std::printf("  program     %.1f ms to its window, peak memory %.1f MiB (%s)\n", median(program_s) * 1000,
                median(program_mib), programs[0].c_str());
    std::printf("  bare window %.1f ms to its window, peak memory %.1f MiB (%s)\n", median(bare_s) * 1000,
                median(bare_mib), programs[1].c_str());
    std::printf("  start-up %.3fx the bare window's, peak memory %.3fx\n", median(time_ratio), median(memory_ratio));
    fs::remove_all(folder);
    xcb_disconnect(x);
    return 0;
}
