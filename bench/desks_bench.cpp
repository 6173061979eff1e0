// Desks sharing one register: four desks filing 250 documents each at once against one desk filing
// 1,000, taken in turns, each desk a process of its own as a second program or a second clerk is. The
// throughput ratio (four desks' filings a second over one desk's) shows what the register's lock costs
// when desks meet; the longest lock wait is what a clerk at a window would feel.
//
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/bench/desks_bench [--repetitions 7] [--desks 4] [--filings 1000]     (on the disk)
//   SKRILON_BENCH_DIR=/dev/shm build/bench/bench/desks_bench                          (on a tmpfs)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "filing/filing.h"
#include "os/path_text.h"
#include "os/platform.h"

namespace fs = std::filesystem;
using namespace skrilon;
using skrilon::bench::median;
using skrilon::bench::put;
using skrilon::bench::where;
using clock_type = std::chrono::steady_clock;

namespace {

// Each desk's documents have names of their own: the files folder holds one of each name.
std::string document_name(int desk, int i) {
    return "desk" + std::to_string(desk) + "-" + std::to_string(i) + ".txt";
}

struct desk_result {
    double longest_wait_s = 0;
    int filed = 0;
};

// One desk: waits for the start, files every document of its inbox and reports its longest wait for
// the register's lock (the whole call that takes it) through `out`.
[[noreturn]] void desk(const fs::path& sett, const fs::path& inbox, int number, int filings, int go, int out) {
    platform timed = real_platform();
    double longest = 0;
    timed.lock_register = [&longest](const fs::path& p, std::chrono::milliseconds wait) {
        const auto t0 = clock_type::now();
        auto lock = real_platform().lock_register(p, wait);
        longest = std::max(longest, std::chrono::duration<double>(clock_type::now() - t0).count());
        return lock;
    };
    desk_result r;
    try {
        const sett_file file{sett, system_code_page(), &timed};
        settings_list mas = load(file);
        char byte = 0;
        if (::read(go, &byte, 1) != 1) ::_exit(1);
        for (int i = 0; i < filings; ++i) {
            file_document(file, mas, from_path(inbox / document_name(number, i)));
            ++r.filed;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a desk stopped: %s\n", e.what());
    }
    r.longest_wait_s = longest;
    if (::write(out, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) ::_exit(1);
    ::_exit(0);
}

struct run_result {
    double seconds = 0;
    double longest_wait_s = 0;
    int filed = 0;
};

// `desks` desks file `filings` documents between them into a fresh register.
run_result run(int desks, int filings, int repetition) {
    const fs::path root = where() / ("skrilon-desks-" + std::to_string(::getpid()) + "-" + std::to_string(repetition) +
                                     "-" + std::to_string(desks));
    fs::remove_all(root);
    for (const char* d : {"links", "files"})
        fs::create_directories(root / d);
    put(root / "sett.txt", from_path(root / "links") + "\r\n" + from_path(root / "files") + "\r\n0\r\n");
    const int each = filings / desks;
    for (int d = 0; d < desks; ++d) {
        const fs::path inbox = root / ("inbox" + std::to_string(d));
        fs::create_directories(inbox);
        for (int i = 0; i < each; ++i)
            put(inbox / document_name(d, i), "desk " + std::to_string(d) + " letter " + std::to_string(i));
    }
    int go[2], back[2];
    if (::pipe(go) != 0 || ::pipe(back) != 0) std::exit(1);
    std::vector<pid_t> children;
    for (int d = 0; d < desks; ++d) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(back[0]);
            desk(root / "sett.txt", root / ("inbox" + std::to_string(d)), d, each, go[0], back[1]);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(back[1]);
    // Every desk has loaded its settings and waits; they start together.
    ::usleep(100000);
    const auto t0 = clock_type::now();
    const std::string start(static_cast<std::size_t>(desks), 'g');
    if (::write(go[1], start.data(), start.size()) != static_cast<ssize_t>(start.size())) std::exit(1);
    run_result r;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    r.seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    desk_result d;
    while (::read(back[0], &d, sizeof d) == static_cast<ssize_t>(sizeof d)) {
        r.longest_wait_s = std::max(r.longest_wait_s, d.longest_wait_s);
        r.filed += d.filed;
    }
    ::close(go[1]);
    ::close(back[0]);
    fs::remove_all(root);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 7, desks = 4, filings = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--repetitions")
            repetitions = v;
        else if (a == "--desks")
            desks = v;
        else if (a == "--filings")
            filings = v;
        else {
            std::fprintf(stderr, "usage: desks_bench [--repetitions N] [--desks N] [--filings N]\n");
            return 2;
        }
    }
    std::printf("in %s: %d desk(s) x %d filings against 1 desk x %d, %d repetitions in turns\n", where().c_str(), desks,
                filings / desks, filings, repetitions);
    std::vector<double> ratio, longest, one_rate, many_rate;
    bool whole = true;
    for (int rep = 0; rep < repetitions; ++rep) {
        const run_result one = run(1, filings, rep), many = run(desks, filings, rep);
        whole = whole && one.filed == filings && many.filed == filings / desks * desks;
        one_rate.push_back(one.filed / one.seconds);
        many_rate.push_back(many.filed / many.seconds);
        ratio.push_back(many_rate.back() / one_rate.back());
        longest.push_back(many.longest_wait_s);
        std::printf(
            "  %d: one desk %.0f filings/s, %d desks %.0f filings/s, ratio %.3f, longest lock wait %.3f s "
            "(one desk alone: %.4f s)\n",
            rep + 1, one_rate.back(), desks, many_rate.back(), ratio.back(), longest.back(), one.longest_wait_s);
    }
    std::printf(
        "median: one desk %.0f filings/s, %d desks %.0f filings/s, throughput ratio %.3f, longest lock "
        "wait %.3f s (the longest of all: %.3f s)\n",
        median(one_rate), desks, median(many_rate), median(ratio), median(longest),
        *std::max_element(longest.begin(), longest.end()));
    if (!whole) std::printf("some filings were refused (see above)\n");
    return whole ? 0 : 1;
}
