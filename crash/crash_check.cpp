// Kills crash_driver with SIGKILL at random moments while it files documents, restarts it, and after
// every kill checks that nothing of the register was lost or cut:
//   - sett.txt loads and holds three whole lines (links folder, files folder, a count);
//   - every document exists exactly once, whole (same size and checksum as before the first round),
//     either in the source folder or in the files folder, and nothing else lies in the files folder;
//   - every N.lnk in the links folder is a whole shortcut (our reader finds its target);
//   - every number from 1 to the count has a shortcut pointing at a filed, whole document, no two at
//     the same one, and there is none above count + 1.
// A kill can still leave a filed document without a number that counts. Two moments do that, and each
// is counted and printed, not hidden:
//   - the known window: the shortcut count + 1 is saved and points at the document, the count is not
//     yet written (the next filing hands out that number again);
//   - between the move of the document and the saving of its shortcut.
//
//   crash_check DRIVER [--rounds N] [--seconds S] [--seed X] [--documents N]
//
// Exit status 0 when no kill broke a rule above, 1 otherwise.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "os/shell_link.h"
#include "settings/sett.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::optional<std::string> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

struct document {
    std::uint64_t size = 0;
    std::uint64_t sum = 0;
};

struct tally {
    long rounds_killed = 0;
    long runs_finished = 0;  // the driver had filed everything before the kill came
    long documents_lost = 0;
    long documents_damaged = 0;
    long documents_doubled = 0;
    long settings_cut = 0;
    long half_written_shortcuts = 0;
    long numbers_without_document = 0;
    long shortcuts_beyond_count = 0;
    long stray_files = 0;  // anything in the files folder that is not a whole document
    long driver_failures = 0;
    long known_window_hits = 0;
    long moved_before_shortcut_hits = 0;
    long temporary_files_left = 0;  // at the end of the run, over all fixtures

    long violations() const {
        return documents_lost + documents_damaged + documents_doubled + settings_cut + half_written_shortcuts +
               numbers_without_document + shortcuts_beyond_count + stray_files + driver_failures;
    }
};

struct register_dir {
    fs::path root, src, links, files, sett;
    std::map<std::string, document> docs;  // recorded before any round touches them
    std::set<std::string> unnumbered;      // filed documents already counted as left without a number
    std::string links_text() const { return skrilon::from_path(links); }
    std::string files_text() const { return skrilon::from_path(files); }
};

// A fresh register with `n` documents of seeded random sizes (empty ones included) and contents.
void build_fixture(register_dir& r, std::mt19937_64& rng, int n) {
    for (const auto& e : fs::directory_iterator(r.root))
        fs::remove_all(e.path());
    fs::create_directory(r.src);
    fs::create_directory(r.links);
    fs::create_directory(r.files);
    r.docs.clear();
    r.unnumbered.clear();
    std::uniform_int_distribution<std::size_t> size_of(0, 96 * 1024);
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "doc_%03d.txt", i);
        std::size_t size = (i % 10 == 3) ? 0 : size_of(rng);
        std::string bytes(size, '\0');
        for (auto& c : bytes)
            c = static_cast<char>(rng());
        write_bytes(r.src / name, bytes);
        r.docs[name] = document{bytes.size(), fnv1a(bytes)};
    }
    write_bytes(r.sett, r.links_text() + "\r\n" + r.files_text() + "\r\n0\r\n");
}

bool whole(const fs::path& p, const document& d) {
    std::optional<std::string> bytes = read_bytes(p);
    return bytes && bytes->size() == d.size && fnv1a(*bytes) == d.sum;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks every rule after a kill (or a finished run); returns how many were broken this time and adds
// them, and the window hits, to `t`. `what` names the moment for the messages.
long check(register_dir& r, tally& t, const std::string& what) {
    const long before = t.violations();
    auto report = [&](const std::string& s) { std::fprintf(stderr, "crash check: %s: %s\n", what.c_str(), s.c_str()); };

    // sett.txt: exactly the three lines as written, with a decimal count.
    long count = -1;
    const std::optional<std::string> sett = read_bytes(r.sett);
    const std::string head = r.links_text() + "\r\n" + r.files_text() + "\r\n";
    if (sett && sett->size() > head.size() + 2 && sett->compare(0, head.size(), head) == 0 &&
        sett->compare(sett->size() - 2, 2, "\r\n") == 0 &&
        all_digits(sett->substr(head.size(), sett->size() - head.size() - 2))) {
        count = std::stol(sett->substr(head.size(), sett->size() - head.size() - 2));
    }
    try {
        const skrilon::sett_file file{r.sett, skrilon::system_code_page(), &skrilon::real_platform()};
        if (skrilon::load(file).size() != 3) count = -1;
    } catch (const skrilon::failure& e) {
        report(e.what());
        count = -1;
    }
    if (count < 0) {
        ++t.settings_cut;
        report("sett.txt is not three whole lines: \"" + sett.value_or("<missing>") + "\"");
    }

    // Every document once, whole, in one of its two places.
    std::set<std::string> filed;
    for (const auto& [name, d] : r.docs) {
        const bool in_src = fs::exists(r.src / name), in_files = fs::exists(r.files / name);
        if (!in_src && !in_files) {
            ++t.documents_lost;
            report(name + " is in neither folder");
            continue;
        }
        if (in_src && in_files) {
            ++t.documents_doubled;
            report(name + " is in both folders");
        }
        if ((in_src && !whole(r.src / name, d)) || (in_files && !whole(r.files / name, d))) {
            ++t.documents_damaged;
            report(name + " is not whole");
        }
        if (in_files && !in_src) filed.insert(name);
    }
    for (const auto& e : fs::directory_iterator(r.files)) {
        const std::string name = skrilon::from_path(e.path().filename());
        if (!r.docs.count(name)) {
            ++t.stray_files;
            report("the files folder holds " + name);
        }
    }

    // Every shortcut whole; the numbers up to the count all lead to distinct filed documents.
    std::map<long, std::string> targets;
    for (const auto& e : fs::directory_iterator(r.links)) {
        const std::string name = skrilon::from_path(e.path().filename());
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lnk") == 0 &&
            all_digits(name.substr(0, name.size() - 4))) {
            const std::optional<std::string> bytes = read_bytes(e.path());
            std::optional<std::string> target;
            if (bytes && skrilon::shell_link::is_shell_link(*bytes))
                target = skrilon::shell_link::read_target(*bytes, skrilon::system_code_page(), r.links_text());
            if (!target) {
                ++t.half_written_shortcuts;
                report(name + " is not a whole shortcut (" + std::to_string(bytes ? bytes->size() : 0) + " bytes)");
                continue;
            }
            targets[std::stol(name.substr(0, name.size() - 4))] = *target;
        } else if (name.front() != '.' || name.size() < 5 || name.compare(name.size() - 4, 4, ".tmp") != 0) {
            ++t.stray_files;
            report("the links folder holds " + name);
        }
    }
    if (count < 0) return t.violations() - before;

    std::set<std::string> numbered;
    for (long k = 1; k <= count; ++k) {
        auto it = targets.find(k);
        const std::string prefix = r.files_text() + "/";
        std::string name;
        if (it != targets.end() && it->second.compare(0, prefix.size(), prefix) == 0)
            name = it->second.substr(prefix.size());
        if (!filed.count(name) || !numbered.insert(name).second) {
            ++t.numbers_without_document;
            report("number " + std::to_string(k) + " leads to no filed document of its own (" +
                   (it == targets.end() ? std::string("no shortcut") : it->second) + ")");
        }
    }
    for (const auto& [k, target] : targets)
        if (k > count + 1) {
            ++t.shortcuts_beyond_count;
            report("shortcut " + std::to_string(k) + " lies beyond the count " + std::to_string(count));
        }

    // Filed documents that no number up to the count reaches: new ones are window hits.
    auto next = targets.find(count + 1);
    for (const std::string& name : filed) {
        if (numbered.count(name) || !r.unnumbered.insert(name).second) continue;
        if (next != targets.end() && next->second == r.files_text() + "/" + name)
            ++t.known_window_hits;
        else
            ++t.moved_before_shortcut_hits;
    }
    return t.violations() - before;
}

long temporary_files(const register_dir& r) {
    long n = 0;
    for (const fs::path& folder : {r.root, r.links, r.files})
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = skrilon::from_path(e.path().filename());
            n += name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
        }
    return n;
}

pid_t start_driver(const std::string& driver, const register_dir& r) {
    std::string sett = skrilon::from_path(r.sett), src = skrilon::from_path(r.src);
    char* argv[] = {const_cast<char*>(driver.c_str()), sett.data(), src.data(), nullptr};
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, driver.c_str(), nullptr, nullptr, argv, environ);
    if (err != 0) {
        std::fprintf(stderr, "crash check: cannot start %s: %s\n", driver.c_str(), std::strerror(err));
        std::exit(1);
    }
    return pid;
}

// Waits for the driver, for 60 seconds at most: one that is still running then has hung, which fails
// the check.
int wait_for(pid_t pid) {
    int status = 0;
    for (int waited_ms = 0;; waited_ms += 5) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) {
            std::perror("crash check: waitpid");
            std::exit(1);
        }
        if (waited_ms >= 60000) {
            std::fprintf(stderr, "crash check: the driver did not end within 60 seconds\n");
            ::kill(pid, SIGKILL);
            std::exit(1);
        }
        ::usleep(5000);
    }
}

void sleep_us(long us) {
    struct timespec ts {
        us / 1000000, (us % 1000000) * 1000
    };
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

long remaining(const register_dir& r) {
    return static_cast<long>(std::distance(fs::directory_iterator(r.src), fs::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: crash_check DRIVER [--rounds N] [--seconds S] [--seed X] [--documents N]\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    const std::string driver = fs::absolute(argv[1]).string();
    long rounds = 200, seconds = 120, documents = 40;
    unsigned long long seed = 20240611;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const long long v = std::strtoll(argv[i + 1], nullptr, 10);
        if (opt == "--rounds")
            rounds = static_cast<long>(v);
        else if (opt == "--seconds")
            seconds = static_cast<long>(v);
        else if (opt == "--seed")
            seed = static_cast<unsigned long long>(v);
        else if (opt == "--documents")
            documents = static_cast<long>(v);
        else {
            std::fprintf(stderr, "crash check: unknown option %s\n", opt.c_str());
            return 2;
        }
    }

    char root_template[] = "/tmp/skrilon-crash-XXXXXX";
    if (!::mkdtemp(root_template)) {
        std::perror("crash check: mkdtemp");
        return 1;
    }
    register_dir r;
    r.root = root_template;
    r.src = r.root / "source";
    r.links = r.root / "links";
    r.files = r.root / "files";
    r.sett = r.root / "sett.txt";
    std::mt19937_64 rng(seed);
    tally t;
    const int n = static_cast<int>(documents);

    // One undisturbed run first: it must file everything, and it tells how long a filing takes, so the
    // kills can be spread over the whole run.
    build_fixture(r, rng, n);
    auto t0 = clock_type::now();
    int status = wait_for(start_driver(driver, r));
    const long full_us = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++t.driver_failures;
    check(r, t, "undisturbed run");
    if (remaining(r) != 0) {
        ++t.driver_failures;
        std::fprintf(stderr, "crash check: the undisturbed run left documents unfiled\n");
    }
    // Adjusted as the rounds go: a run that ended before its kill makes the next delays shorter.
    double per_document_us = std::max(1.0, static_cast<double>(full_us) / n);

    t.temporary_files_left += temporary_files(r);
    build_fixture(r, rng, n);
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    long round = 0;
    while (t.rounds_killed < rounds && clock_type::now() < deadline) {
        if (remaining(r) < 3) {
            t.temporary_files_left += temporary_files(r);
            build_fixture(r, rng, n);
        }
        ++round;
        // From the start of the process to about the end of the last document left.
        std::uniform_int_distribution<long> delay(
            0, static_cast<long>(per_document_us * (static_cast<double>(remaining(r)) + 0.5)));
        const long us = delay(rng);
        const pid_t pid = start_driver(driver, r);
        sleep_us(us);
        ::kill(pid, SIGKILL);
        status = wait_for(pid);
        const std::string what = "round " + std::to_string(round) + " (kill after " + std::to_string(us) + " us)";
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
            ++t.rounds_killed;
            per_document_us *= 1.02;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++t.runs_finished;
            per_document_us *= 0.85;
        } else {
            ++t.driver_failures;
            std::fprintf(stderr, "crash check: %s: the driver ended with status %d\n", what.c_str(), status);
        }
        if (check(r, t, what) != 0) std::fprintf(stderr, "crash check: seed %llu\n", seed);
    }

    // The last register, restarted once more without a kill, must be filed completely.
    status = wait_for(start_driver(driver, r));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++t.driver_failures;
    check(r, t, "final run");
    if (remaining(r) != 0) {
        ++t.driver_failures;
        std::fprintf(stderr, "crash check: the final run left documents unfiled\n");
    }
    t.temporary_files_left += temporary_files(r);
    std::error_code ec;
    fs::remove_all(r.root, ec);

    const long lost = t.documents_lost + t.documents_damaged + t.documents_doubled;
    std::printf(
        "crash check: %ld rounds killed, %ld documents lost, %ld settings files cut, %ld half-written shortcuts, "
        "%ld hits of the known window\n",
        t.rounds_killed, lost, t.settings_cut, t.half_written_shortcuts, t.known_window_hits);
    std::printf(
        "crash check: seed %llu, %d documents a register, %ld us a filing undisturbed, %ld runs finished "
        "before their kill; %ld documents missing, %ld damaged, %ld in both places; %ld numbers without "
        "a document, %ld shortcuts beyond the count, %ld stray files, %ld driver failures; %ld documents "
        "moved before their shortcut was saved; %ld temporary files left by kills\n",
        seed, n, full_us / n, t.runs_finished, t.documents_lost, t.documents_damaged, t.documents_doubled,
        t.numbers_without_document, t.shortcuts_beyond_count, t.stray_files, t.driver_failures,
        t.moved_before_shortcut_hits, t.temporary_files_left);
    return t.violations() == 0 && t.rounds_killed > 0 ? 0 : 1;
}
