// 10,000 filings and 10,000 openings through the core in one process, with the real OS services and a
// stand-in desktop opener, and no resource of the process growing with them: the open file descriptors
// and the heap in use at the end are those after the first hundred of each.
//
//   soak [--count N]
//
// Prints "soak: N filings, N openings, fd growth F, heap growth H bytes"; exit status 0 when F is 0, H
// is within the slack below, every filing and opening succeeded and every opening started the opener.
#include <dirent.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"

namespace {

namespace fs = std::filesystem;

long open_fds() {
    long n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n - 1;  // the descriptor of the listing itself
}

long heap_in_use() {
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

// The openers that have ended. This process is their subreaper: each opening's opener is handed to
// it once the short-lived middle process ends, so every one is reaped and counted here.
long reap() {
    long n = 0;
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0)
        ++n;
    return n;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
    long count = 10000;
    if (argc == 3 && std::string(argv[1]) == "--count") count = std::strtol(argv[2], nullptr, 10);
    if (count < 200) count = 200;
    std::setlocale(LC_CTYPE, "");

    // The register lies in memory where /dev/shm is a tmpfs: the soak is about what the process
    // keeps, not about the speed of a disk's fsync.
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string root_template = (base / "skrilon-soak-XXXXXX").string();
    if (!::mkdtemp(root_template.data())) {
        std::perror("soak: mkdtemp");
        return 1;
    }
    const fs::path root = root_template;
    for (const char* d : {"links", "files", "inbox", "bin"})
        fs::create_directory(root / d);
    // The stand-in opener does nothing and ends; it is started exactly as xdg-open would be.
    fs::create_symlink("/bin/true", root / "bin" / "xdg-open");
    const char* old_path = std::getenv("PATH");
    ::setenv("PATH", ((root / "bin").string() + ":" + (old_path ? old_path : "")).c_str(), 1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    write_bytes(root / "sett.txt", (root / "links").string() + "\r\n" + (root / "files").string() + "\r\n0\r\n");
    const skrilon::sett_file file{root / "sett.txt", skrilon::system_code_page(), &skrilon::real_platform()};

    long filings = 0, openings = 0, started = 0, failures = 0;
    long fds_at_100 = 0, heap_at_100 = 0;
    std::mt19937 rng(7);
    try {
        skrilon::settings_list mas = skrilon::load(file);
        for (long i = 1; i <= count; ++i) {
            const fs::path doc = root / "inbox" / ("letter_" + std::to_string(i) + ".txt");
            write_bytes(doc, "letter " + std::to_string(i) + "\n");
            try {
                skrilon::file_document(file, mas, skrilon::from_path(doc));
                ++filings;
                skrilon::open_by_number(skrilon::real_platform(), mas,
                                        std::to_string(std::uniform_int_distribution<long>(1, i)(rng)));
                ++openings;
            } catch (const skrilon::failure& e) {
                ++failures;
                std::fprintf(stderr, "soak: %s\n", e.what());
            }
            started += reap();
            if (i == 100) {
                // Let the hundred openers end, so none of them is counted as an open descriptor.
                while (started < openings && ::usleep(1000) == 0)
                    started += reap();
                fds_at_100 = open_fds();
                heap_at_100 = heap_in_use();
            }
        }
    } catch (const skrilon::failure& e) {
        ++failures;
        std::fprintf(stderr, "soak: %s\n", e.what());
    }
    for (int wait = 0; started < openings && wait < 10000; ++wait) {
        ::usleep(1000);
        started += reap();
    }
    const long fd_growth = open_fds() - fds_at_100;
    const long heap_growth = heap_in_use() - heap_at_100;

    std::error_code ec;
    fs::remove_all(root, ec);

    std::printf("soak: %ld filings, %ld openings, fd growth %ld, heap growth %ld bytes\n", filings, openings, fd_growth,
                heap_growth);
    // Slack for the heap: nothing a filing or an opening allocates may outlive it, so in a steady state
    // the bytes in use come back to the same figure. What may still differ is libc's own bookkeeping
    // done once on a later first use and the exact moment a reused buffer grows; 16 KiB covers that.
    // A leak of one allocation a filing (a malloc chunk is at least 32 bytes) over the 9,900 measured
    // ones is 300 KiB or more, far beyond it.
    constexpr long heap_slack = 16 * 1024;
    bool ok = true;
    if (failures) ok = false, std::fprintf(stderr, "soak: %ld filings or openings failed\n", failures);
    if (started != openings)
        ok = false, std::fprintf(stderr, "soak: %ld openings but %ld openers started and ended\n", openings, started);
    if (fd_growth != 0) ok = false, std::fprintf(stderr, "soak: file descriptors grew by %ld\n", fd_growth);
    if (heap_growth > heap_slack)
        ok = false, std::fprintf(stderr, "soak: the heap grew by %ld bytes, more than %ld\n", heap_growth, heap_slack);
    return ok ? 0 : 1;
}
