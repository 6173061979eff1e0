// One filing at register sizes 0, 10,000 and 100,000, beside the bare system calls that a filing
// cannot avoid (the floor): the register's lock (sett.txt opened, locked, and checked to be still the
// file at the path), one rename of the document and the flush of the two folders it changed, one small
// file written and renamed into place (the
// shortcut), one read and one atomic rewrite of a three-line file (sett.txt: the count is read under
// the lock, since another desk may have changed it). A filing must cost the same at any size and stay
// close to the floor. A last case has four desks file in a loop at once and reports the longest wait for
// the register's lock.
//
//   cmake --preset bench && cmake --build --preset bench     (optimized; build/dev has a debug one)
//   build/bench/bench/filing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   SKRILON_BENCH_DIR=/dev/shm build/bench/bench/filing_bench ...   (the same without the disk's fsync)
//   build/dev/tests/share/share_run env SKRILON_BENCH_DIR={desk1} build/bench/bench/filing_bench
//       --benchmark_filter=filing_over_floor/0     (one command line; as root: the register and the floor
//       on a real Samba share through one smbnetfs mount, where every move is a copy and the lock is the
//       server's too)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/platform.h"

namespace fs = std::filesystem;
using namespace skrilon;

namespace {

constexpr int documents_per_run = 4000;

// The register's folder: SKRILON_BENCH_DIR, else the temporary folder. On a tmpfs (/dev/shm) fsync costs
// nothing, which leaves the program's own work to be seen; on a disk the fsyncs dominate and vary.
fs::path where() {
    const char* dir = std::getenv("SKRILON_BENCH_DIR");
    return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// A register of `size` filed documents (each with its shortcut), its count at `size`, and a supply of
// documents waiting to be filed.
struct bench_register {
    fs::path root = where() / ("skrilon-bench-" + std::to_string(::getpid()));
    sett_file file{root / "sett.txt", cp1251(), &real_platform()};
    settings_list mas;
    int next = 0;

    explicit bench_register(int size) {
        fs::remove_all(root);
        for (const char* d : {"links", "files", "inbox"})
            fs::create_directories(root / d);
        const std::string link_bytes = [&] {
            real_platform().save_shortcut(root / "links" / "model.lnk", from_path(root / "files" / "model"), {});
            std::ifstream in(root / "links" / "model.lnk", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        for (int i = 1; i <= size; ++i) {
            put(root / "files" / ("old" + std::to_string(i) + ".txt"), "an older letter");
            put(root / "links" / (std::to_string(i) + ".lnk"), link_bytes);
        }
        put(file.path,
            from_path(root / "links") + "\r\n" + from_path(root / "files") + "\r\n" + std::to_string(size) + "\r\n");
        mas = load(file);
        refill();
    }
    ~bench_register() { fs::remove_all(root); }

    void refill() {
        for (int i = 0; i < documents_per_run; ++i)
            put(root / "inbox" / ("new" + std::to_string(next + i) + ".txt"), std::string(2048, 'x'));
    }
    std::string take() {
        if (next > 0 && next % documents_per_run == 0) refill();
        return from_path(root / "inbox" / ("new" + std::to_string(next++) + ".txt"));
    }
};

void filing(benchmark::State& state) {
    bench_register reg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string doc = reg.take();
        state.ResumeTiming();
        benchmark::DoNotOptimize(file_document(reg.file, reg.mas, doc));
    }
}
BENCHMARK(filing)->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: what any filing that keeps the data safe must do, with nothing else around it (a move is
// durable only once both folders it changed are flushed).
void write_synced(const fs::path& tmp, const fs::path& to, const std::string& bytes) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(tmp.c_str(), to.c_str());
    int dir = ::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
}

// The floor's calls for one document of `reg`, on a shortcut and a three-line file of its own.
void floor_once(bench_register& reg, const std::string& doc, int n) {
    static const std::string link(220, 'L');
    const fs::path filed = reg.root / "files" / to_path(doc).filename();
    const fs::path lnk = reg.root / "links" / ("floor" + std::to_string(n) + ".lnk");
    const fs::path sett = reg.root / "floor-sett.txt";
    const int lock = ::open(sett.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ::flock(lock, LOCK_EX);
    struct stat locked {};
    struct stat at_path {};
    ::fstat(lock, &locked);
    ::stat(sett.c_str(), &at_path);
    ::renameat2(AT_FDCWD, doc.c_str(), AT_FDCWD, filed.c_str(), RENAME_NOREPLACE);
    // The move on the disk before anything relies on it: the files folder, then the folder it left.
    for (const fs::path& folder : {filed.parent_path(), fs::path(doc).parent_path()}) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dir);
        ::close(dir);
    }
    write_synced(reg.root / "links" / ".tmp", lnk, link);
    char buf[512];
    int fd = ::open(sett.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    const auto got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    write_synced(reg.root / ".sett.tmp", sett, std::string(buf, static_cast<std::size_t>(got > 0 ? got : 0)) + "1\r\n");
    ::close(lock);
}

void floor_calls(benchmark::State& state) {
    bench_register reg(0);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string doc = reg.take();
        state.ResumeTiming();
        floor_once(reg, doc, ++n);
    }
}
BENCHMARK(floor_calls)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A filing and the floor taken in turns, one right after the other, so that both meet the disk in the
// same mood: the ratio of their sums holds still where a disk's fsync time drifts from run to run.
void filing_over_floor(benchmark::State& state) {
    bench_register reg(static_cast<int>(state.range(0)));
    using clock = std::chrono::steady_clock;
    clock::duration in_filing{}, in_floor{};
    int n = 0;
    for (auto _ : state) {
        const std::string a = reg.take(), b = reg.take();
        const auto t0 = clock::now();
        benchmark::DoNotOptimize(file_document(reg.file, reg.mas, a));
        const auto t1 = clock::now();
        floor_once(reg, b, ++n);
        in_filing += t1 - t0;
        in_floor += clock::now() - t1;
    }
    state.counters["filing_over_floor"] =
        std::chrono::duration<double>(in_filing).count() / std::chrono::duration<double>(in_floor).count();
}
BENCHMARK(filing_over_floor)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Four desks filing in a loop on one register, each a process of its own, as clerks sharing a register
// do: every wait for the register's lock is timed, and the longest of all is reported (the goal is under
// half a second; a waiting desk's window is frozen that long). The wall time is that of all filings.
void four_desks(benchmark::State& state) {
    constexpr int desks = 4;
    const int per_desk = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bench_register reg(0);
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
