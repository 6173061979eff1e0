// skrilon-reestr on a register of 100,000 numbers, each with its shortcut and its document: `list` and
// `check` as the command line runs them (their output counted, not printed), and, in
// reestr_window_bench, the window's first rows. Timed warm: the register is made once and read once
// before the timing starts, so the figures are the program's own work on a cached filesystem (the
// check's goal: at most 3 s).
//
//   cmake --preset bench && cmake --build --preset bench
//   build/bench/bench/reestr_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "reestr_bench_register.h"

namespace {

using namespace skrilon;

void run(benchmark::State& state, const char* command) {
    const bench::big_register& reg = bench::big_register::get();
    std::size_t bytes = 0;
    int status = -1;
    for (auto _ : state) {
        bytes = 0;
        status = reg.run(command, bytes);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["numbers"] = static_cast<double>(bench::big_register::numbers);
    state.counters["output_bytes"] = static_cast<double>(bytes);
    if (status != 0) state.SkipWithError("the command did not end with status 0");
}

void list_100000(benchmark::State& state) {
    run(state, "list");
}
void check_100000(benchmark::State& state) {
    run(state, "check");
}

BENCHMARK(list_100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(check_100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
