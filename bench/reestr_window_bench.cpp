// The window «Реестр писем» on a register of 100,000 numbers (warm): the time from making the window to
// its first rows in the table (goal: within a second), and to the last (the whole register read while
// the window answers). Offscreen, so no display is needed.
//
//   build/bench/bench/reestr_window_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTableView>

#include "reestr/gui/register_window.h"
#include "reestr_bench_register.h"

namespace {

using namespace skrilon;

void window_100000(benchmark::State& state) {
    const bench::big_register& reg = bench::big_register::get();
    double first_ms = 0, all_ms = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QWidget* win = reestr::gui::make_register_window(reg.file);
        win->show();
        auto* table = win->findChild<QTableView*>(QStringLiteral("table"));
        auto* status = win->findChild<QLabel*>(QStringLiteral("lab_status"));
        while (table->model()->rowCount() == 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        first_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        while (!status->text().startsWith(QStringLiteral("Номеров:")))
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        all_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(first_ms / 1000.0);
        delete win;
        QApplication::processEvents();
    }
    state.counters["first_rows_ms"] = first_ms;
    state.counters["all_rows_ms"] = all_ms;
}

BENCHMARK(window_100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
