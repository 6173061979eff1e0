// One filing at register sizes 0 and 100,000, beside the floors (floor.h): the system calls that the
// register's guarantee needs and nothing else, written without the program's code (the floor of the
// guarantee as first set, and the floor of the one the register gives now). A filing must cost
// the same at any size and stay close to the floor. A last case has four desks file in a loop at once and
// reports the longest wait for the register's lock.
//
//   cmake --preset bench && cmake --build --preset bench     (optimized; build/dev has a debug one)
//   build/bench/bench/filing_bench --benchmark_filter=interleaved --benchmark_repetitions=7
//       --benchmark_report_aggregates_only=true                        (on the disk: the temporary folder)
//   SKRILON_BENCH_DIR=/dev/shm build/bench/bench/filing_bench ...      (the same without the disk's fsync)
//
// `interleaved` is the one to read: a filing at 0, both floors and a filing at 100,000 taken in turns,
// so that all four meet the disk in the same mood; its counters are the ratios of their times within one
// repetition (over_floor: filing at 0 / floor_file, the first goal's figure; over_floor_now: filing at 0 /
// floor_now_file; flat: filing at 100,000 / filing at 0), and the median of the repetitions is the
// figure.
//
//   build/dev/tests/share/share_run env SKRILON_BENCH_DIR={desk1} build/bench/bench/filing_bench
//       --benchmark_filter=interleaved     (one command line; as root: the register and the floor
//       on a real Samba share through one smbnetfs mount, where every move is a copy and the lock is the
//       server's too)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "filing/filing.h"
#include "floor.h"
#include "os/path_text.h"
#include "os/platform.h"

namespace fs = std::filesystem;
using namespace skrilon;
using skrilon::bench::put;
using skrilon::bench::where;

namespace {

constexpr int documents_per_refill = 4000;
constexpr int large = 100000;

// The bytes of a shortcut as the program writes one, made once; the floor writes the same bytes.
const std::string& model_link() {
    static const std::string bytes = [] {
        const fs::path dir = where() / ("skrilon-bench-model-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        real_platform().save_shortcut(dir / "model.lnk", from_path(where() / "files" / "model.txt"), {});
        const std::optional<std::string> b = real_platform().read_file(dir / "model.lnk");
        fs::remove_all(dir);
        return b.value();
    }();
    return bytes;
}

// Documents waiting to be filed, written ahead outside any timing and put on the disk, so that no timed
// flush pays for writing them.
struct inbox {
    fs::path folder;
    int next = 0;
    explicit inbox(fs::path f) : folder(std::move(f)) {}
    void refill() {
        fs::create_directories(folder);
        for (int i = 0; i < documents_per_refill; ++i)
            put(folder / ("new" + std::to_string(next + i) + ".txt"), std::string(2048, 'x'));
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::syncfs(fd);
        ::close(fd);
    }
    std::string take() {
        if (next % documents_per_refill == 0) refill();
        return from_path(folder / ("new" + std::to_string(next++) + ".txt"));
    }
};

// A register of `size` filed documents (each with its shortcut, written directly), its count at `size`.
struct bench_register {
    fs::path root;
    sett_file file;
    settings_list mas;
    inbox in;

    bench_register(const std::string& name, int size)
        : root(where() / ("skrilon-bench-" + std::to_string(::getpid()) + "-" + name)),
          file{root / "sett.txt", cp1251(), &real_platform()},
          in(root / "inbox") {
        fs::remove_all(root);
        for (const char* d : {"links", "files"})
            fs::create_directories(root / d);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 1; i <= size; ++i) {
            put(root / "files" / ("old" + std::to_string(i) + ".txt"), "an older letter");
            put(root / "links" / (std::to_string(i) + ".lnk"), model_link());
        }
        if (size > 0)
            std::fprintf(stderr, "a register of %d made in %.1f s\n", size,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        put(file.path,
            from_path(root / "links") + "\r\n" + from_path(root / "files") + "\r\n" + std::to_string(size) + "\r\n");
        mas = load(file);
    }
    ~bench_register() { fs::remove_all(root); }
    bench_register(const bench_register&) = delete;
    bench_register& operator=(const bench_register&) = delete;

    void file_one() {
        const std::string doc = in.take();
        benchmark::DoNotOptimize(file_document(file, mas, doc));
    }
};

// The large register is made once for the process and reused by every run that needs it.
bench_register& register_of_size(int size) {
    static std::map<int, std::unique_ptr<bench_register>> made;
    std::unique_ptr<bench_register>& r = made[size];
    if (!r) r = std::make_unique<bench_register>(std::to_string(size), size);
    return *r;
}

// A floor's own register beside the program's, on the same filesystem: floor_file's, or floor_now_file's
// with `now`.
struct floor_of_register {
    bool now;
    fs::path root;
    std::string sett = from_path(root / "sett.txt"), sett_new = from_path(root / "sett.new"),
                sett_dir = from_path(root), links = from_path(root / "links"), files = from_path(root / "files"),
                mark = from_path(root / "sett.mark"), inbox_dir = from_path(root / "inbox");
    floor_register paths{sett.c_str(), sett_new.c_str(), sett_dir.c_str(), links.c_str(), files.c_str(), mark.c_str()};
    inbox in{root / "inbox"};
    int count = 0;

    explicit floor_of_register(bool now_ = false)
        : now(now_), root(where() / ("skrilon-bench-" + std::to_string(::getpid()) + (now ? "-floor-now" : "-floor"))) {
        for (const char* d : {"links", "files"})
            fs::create_directories(root / d);
        put(root / "sett.txt", links + "\r\n" + files + "\r\n0\r\n");
    }
    ~floor_of_register() { fs::remove_all(root); }
    floor_of_register(const floor_of_register&) = delete;
    floor_of_register& operator=(const floor_of_register&) = delete;

    // What the floor is given is prepared before it runs, as a filing's plan is part of the filing.
    struct job {
        std::string doc, filed, link;
    };
    job next_job() {
        const std::string doc = in.take();
        return {doc, files + "/" + fs::path(doc).filename().string(), links + "/" + std::to_string(++count) + ".lnk"};
    }
    void run(const job& j) {
        const std::string& bytes = model_link();
        if ((now ? floor_now_file(&paths, j.doc.c_str(), inbox_dir.c_str(), j.filed.c_str(), j.link.c_str(),
                                  bytes.data(), bytes.size())
                 : floor_file(&paths, j.doc.c_str(), j.filed.c_str(), j.link.c_str(), bytes.data(), bytes.size())) !=
            0) {
            std::perror("the floor");
            std::exit(1);
        }
    }
};

void filing(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::unique_ptr<bench_register> small;
    if (size == 0) small = std::make_unique<bench_register>("0", 0);
    bench_register& reg = size == 0 ? *small : register_of_size(size);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string doc = reg.in.take();
        state.ResumeTiming();
        benchmark::DoNotOptimize(file_document(reg.file, reg.mas, doc));
    }
}
BENCHMARK(filing)->Arg(0)->Arg(large)->Unit(benchmark::kMicrosecond)->UseRealTime();

void floor_alone(benchmark::State& state) {
    floor_of_register fl(state.range(0) != 0);
    for (auto _ : state) {
        state.PauseTiming();
        const floor_of_register::job j = fl.next_job();
        state.ResumeTiming();
        fl.run(j);
    }
}
BENCHMARK(floor_alone)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A filing at 0, both floors and a filing at 100,000 in turns, one right after the other; which comes
// first turns round, since on a disk the first flush after a pause costs more than the next ones.
void interleaved(benchmark::State& state) {
    bench_register small("0", 0);
    bench_register& big = register_of_size(large);
    floor_of_register fl, fl_now(true);
    using clock = std::chrono::steady_clock;
    clock::duration in_small{}, in_floor{}, in_floor_now{}, in_big{};
    int turn = 0;
    for (auto _ : state) {
        const std::string a = small.in.take(), c = big.in.take();
        const floor_of_register::job b = fl.next_job(), b_now = fl_now.next_job();
        clock::duration took[4];
        for (int k = 0; k < 4; ++k) {
            const int which = (k + turn) % 4;
            const auto t0 = clock::now();
            if (which == 0) benchmark::DoNotOptimize(file_document(small.file, small.mas, a));
            if (which == 1) fl.run(b);
            if (which == 2) fl_now.run(b_now);
            if (which == 3) benchmark::DoNotOptimize(file_document(big.file, big.mas, c));
            took[which] = clock::now() - t0;
        }
        turn = (turn + 1) % 4;
        in_small += took[0];
        in_floor += took[1];
        in_floor_now += took[2];
        in_big += took[3];
        // Only the four timed parts count, not the writing of the next documents.
        state.SetIterationTime(std::chrono::duration<double>(took[0] + took[1] + took[2] + took[3]).count());
    }
    auto us = [&](clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["filing_us"] = us(in_small);
    state.counters["floor_us"] = us(in_floor);
    state.counters["floor_now_us"] = us(in_floor_now);
    state.counters["filing_100k_us"] = us(in_big);
    state.counters["over_floor"] = us(in_small) / us(in_floor);
    state.counters["over_floor_now"] = us(in_small) / us(in_floor_now);
    state.counters["flat"] = us(in_big) / us(in_small);
}
BENCHMARK(interleaved)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

// Four desks filing in a loop on one register, each a process of its own, as clerks sharing a register
// do: every wait for the register's lock is timed, and the longest of all is reported (the goal is under
// half a second; a waiting desk's window is frozen that long). The wall time is that of all filings.
void four_desks(benchmark::State& state) {
    constexpr int desks = 4;
    const int per_desk = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bench_register reg("desks", 0);
        fs::create_directories(reg.root / "inbox");
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::pair<pid_t, int>> children;
        for (int d = 0; d < desks; ++d) {
            int out[2];
            if (::pipe(out) != 0) state.SkipWithError("pipe");
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(out[0]);
                platform os = real_platform();
                long long longest_us = 0;
                os.lock_register = [&longest_us](const platform::path& p, std::chrono::milliseconds wait) {
                    const auto start = std::chrono::steady_clock::now();
                    auto lock = real_platform().lock_register(p, wait);
                    longest_us = std::max<long long>(longest_us, std::chrono::duration_cast<std::chrono::microseconds>(
                                                                     std::chrono::steady_clock::now() - start)
                                                                     .count());
                    return lock;
                };
                const sett_file file{reg.file.path, reg.file.cp, &os};
                settings_list mas = load(file);
                int refused = 0;
                for (int i = 0; i < per_desk; ++i) {
                    const fs::path doc = reg.root / "inbox" / ("desk" + std::to_string(d) + "-" + std::to_string(i));
                    put(doc, std::string(2048, 'x'));
                    try {
                        file_document(file, mas, from_path(doc));
                    } catch (const std::exception&) {
                        ++refused;
                    }
                }
                const long long report[2] = {longest_us, refused};
                benchmark::DoNotOptimize(::write(out[1], report, sizeof report));
                ::_exit(0);
            }
            ::close(out[1]);
            children.emplace_back(pid, out[0]);
        }
        long long longest_us = 0, refused = 0;
        for (const auto& [pid, fd] : children) {
            long long report[2] = {0, 0};
            if (::read(fd, report, sizeof report) != static_cast<ssize_t>(sizeof report)) ++refused;
            ::close(fd);
            ::waitpid(pid, nullptr, 0);
            longest_us = std::max(longest_us, report[0]);
            refused += report[1];
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        state.counters["longest_lock_wait_ms"] = static_cast<double>(longest_us) / 1000.0;
        state.counters["refused"] = static_cast<double>(refused);
        std::printf("four desks, %d filings each: the longest wait for the lock was %.1f ms, %lld refused\n", per_desk,
                    static_cast<double>(longest_us) / 1000.0, refused);
    }
}
BENCHMARK(four_desks)->Arg(250)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
