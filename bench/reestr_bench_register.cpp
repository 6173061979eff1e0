/*
 * Lays a whole register out on disk and runs commands on it inside the benchmark's own process, so
 * no process start is timed. The first get() constructs it: settings, then a document and a
 * shortcut for each number, then one `check` through the same run() that the benchmarks call.
 * Output goes to a byte counter instead of a stream.
 */
#include "reestr_bench_register.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "filing/paths.h"
#include "os/codepage.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "reestr/core/command_line.h"
#include "shell_link/shell_link.h"

namespace skrilon::bench {
namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset.
fs::path where() {
    const char* dir = std::getenv("SKRILON_BENCH_DIR");
    return dir && *dir ? fs::path(dir) : fs::temp_directory_path();
}

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

// The process id in the name keeps benchmarks running side by side out of each other's folders.
big_register::big_register()
    : root(where() / ("skrilon-reestr-bench-" + std::to_string(::getpid()))),
      file{root / "sett.txt", system_code_page(), &real_platform()} {
    fs::remove_all(root);
    fs::create_directories(root / "links");
    fs::create_directories(root / "files");
    put(file.path, encode(file.cp, from_path(root / "links") + "\r\n" + from_path(root / "files") + "\r\n" +
                                       std::to_string(numbers) + "\r\n"));
    // Documents of a few dozen bytes each, all different, of sizes that repeat (so the check compares
    // the bytes of those of one size, as it would with real letters).
    for (int n = 1; n <= numbers; ++n) {
        const std::string name = "Письмо " + std::to_string(n) + ".pdf";
        const std::string filed = filed_path(from_path(root / "files"), name);
        // In UTF-8 a text takes 25 bytes plus its digits, so the 90,000 five-digit numbers all
        // give 30 bytes.
        put(to_path(filed), "письмо номер " + std::to_string(n) + "\n");
        put(root / "links" / (std::to_string(n) + ".lnk"),
            shell_link::write(filed, shell_link::target_facts{}, std::nullopt, file.cp));
    }
    std::size_t ignored = 0;
    run("check", ignored);  // warm: every file read once
}

big_register::~big_register() {
    std::error_code ec;
    // With `ec` a failed removal is ignored, not thrown out of the destructor.
    fs::remove_all(root, ec);
}

const big_register& big_register::get() {
    static const big_register reg;
    return reg;
}

// Adds to `printed` without resetting it, so the caller sets it to zero first.
int big_register::run(const char* command, std::size_t& printed) const {
    const reestr::request r = reestr::parse_arguments({command, "--settings", from_path(file.path)});
    return reestr::run_command(r, *file.os,
                               reestr::command_output{[&](std::string_view s) { printed += s.size(); },
                                                      [&](std::string_view s) { printed += s.size(); }});
}

}  // namespace skrilon::bench
