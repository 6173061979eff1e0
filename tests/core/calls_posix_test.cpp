// What one filing asks of the kernel, counted by strace between the marks that filing_trace sets around
// each filing, with the register on one filesystem, against the floor of the guarantee the register gives
// now (bench/floor.h: floor_now_file, traced in the same way through floor_trace): as many flushes as that
// floor, sett.txt opened once, and no call more than the floor's and the questions named below. The order
// of what is flushed is the power-cut model's to prove (crash/).
//
// Calls that only the memory allocator makes (strace's %memory class) are left out of the trace: they are
// no part of the filing, and a sanitizer's allocator makes them now and then. The first filing of the
// process is not judged: it also pays what a process pays once (under the sanitizers, their probes of
// memory through a pipe).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "bench/floor.h"
#include "os/path_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

// What a filing asks beyond the floor, each for a rule of its own: the kind of filesystem sett.txt is on
// (whether its locks reach the server); what a write of sett.txt or a filing of a previous version cut
// short may have left (the mark, the previous version's journal: what a filing left under the names of
// its staged count and shortcut, its own staging finds); the document (what it is, and whether it can be
// read), the files and the links folders, the document's name in the one and the number's in the other,
// each before anything moves; and the staged shortcut's rename into the links folder, where the floor
// writes the shortcut in place. A call beyond these is one too many.
constexpr int asked_beyond_floor = 1 + 2 + 2 + 2 + 2 + 1;

using std::filesystem::path;

// The calls of one filing between the marks, by name, and how often sett.txt was opened in it.
struct filing_calls {
    std::map<std::string, int> by_name;
    int total = 0;
    int flushes = 0;
    int sett_opens = 0;
};

std::vector<filing_calls> calls_of(const std::string& trace, const std::string& sett) {
    std::vector<filing_calls> out;
    std::istringstream in(trace);
    std::string line;
    bool on = false;
    while (std::getline(in, line)) {
        if (line.find("/skrilon-trace-begin") != std::string::npos) {
            on = true;
            out.emplace_back();
            continue;
        }
        if (line.find("/skrilon-trace-end") != std::string::npos) {
            on = false;
            continue;
        }
        // "PID name(args) = result": the name runs from after the first space to the parenthesis.
        const std::size_t space = line.find(' '), paren = line.find('(');
        if (!on || space == std::string::npos || paren == std::string::npos || paren < space) continue;
        const std::string name =
            line.substr(line.find_first_not_of(' ', space), paren - line.find_first_not_of(' ', space));
        filing_calls& c = out.back();
        ++c.by_name[name];
        ++c.total;
        if (name == "fsync" || name == "fdatasync" || name == "sync_file_range" || name == "syncfs" || name == "sync")
            ++c.flushes;
        if (name.rfind("open", 0) == 0 && line.find("\"" + sett + "\"") != std::string::npos) ++c.sett_opens;
    }
    return out;
}

std::string listing(const filing_calls& c) {
    std::string s;
    for (const auto& [name, n] : c.by_name)
        s += " " + name + " " + std::to_string(n);
    return s;
}

// Runs argv under strace and returns the calls of each filing between the marks.
std::vector<filing_calls> traced(const path& trace, std::vector<std::string> argv, const std::string& sett) {
    // The leak check of a sanitizer build cannot run under a tracer and would fail the program at its
    // end; the filings themselves are what is counted.
    const char* asan = std::getenv("ASAN_OPTIONS");
    argv.insert(argv.begin(),
                {"env", "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0",
                 "strace", "-f", "-qq", "-e", "trace=!%memory", "-o", from_path(trace)});
    test::run_options options;
    options.capture_fd = 2;
    const test::run_result r = test::run_program(argv, options);
    EXPECT_EQ(test::exit_status(r), 0) << r.out;
    return calls_of(test::read_bytes(trace), sett);
}

TEST(calls, a_filing_flushes_as_often_as_the_floor_and_makes_few_calls_more) {
    if (test::exit_status(test::run_program({"strace", "-V"})) != 0)
        GTEST_SKIP() << "skipped: strace is not installed (scripts/install-deps test installs it)";
    test::temp_dir dir;
    const int filings = 11;  // the first is not judged

    // The floor, traced as the program is: it must be what floor.h says it is.
    const std::vector<filing_calls> floor =
        traced(dir / "floor.trace", {SKRILON_FLOOR_TRACE, from_path(dir / "floor"), std::to_string(filings), "now"},
               from_path(dir / "floor" / "sett.txt"));
    ASSERT_EQ(floor.size(), static_cast<std::size_t>(filings));
    for (const filing_calls& c : floor) {
        SCOPED_TRACE("the floor:" + listing(c));
        EXPECT_EQ(c.total, FLOOR_NOW_CALLS);
        EXPECT_EQ(c.flushes, FLOOR_NOW_FLUSHES);
    }

    for (const char* d : {"links", "files", "inbox"})
        std::filesystem::create_directories(dir / "register" / d);
    const path sett = dir / "register" / "sett.txt";
    test::write_bytes(
        sett, from_path(dir / "register" / "links") + "\r\n" + from_path(dir / "register" / "files") + "\r\n0\r\n");
    const std::vector<filing_calls> each =
        traced(dir / "program.trace",
               {SKRILON_FILING_TRACE, from_path(sett), from_path(dir / "register" / "inbox"), std::to_string(filings)},
               from_path(sett));
    ASSERT_EQ(each.size(), static_cast<std::size_t>(filings));
    for (std::size_t i = 1; i < each.size(); ++i) {
        const filing_calls& c = each[i];
        SCOPED_TRACE("filing " + std::to_string(i + 1) + ":" + listing(c));
        EXPECT_EQ(c.flushes, FLOOR_NOW_FLUSHES);
        EXPECT_LE(c.total, FLOOR_NOW_CALLS + asked_beyond_floor);
        EXPECT_EQ(c.sett_opens, 1);
    }
}

}  // namespace
}  // namespace skrilon
