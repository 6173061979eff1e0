// Kills crash_driver with SIGKILL at random moments while it files documents, then makes the next
// filing itself through the real filing code (which first finishes or undoes a filing cut short), and
// after every such filing checks the register:
//   - numbers re-pointed: a shortcut seen before now leads elsewhere, or is gone;
//   - documents without a number: a document in the files folder that no number up to the count reaches;
//   - temporary files left: any of the register's temporary files in the register's folders;
// and, as before, that sett.txt holds three whole lines, every document exists whole, every N.lnk is a
// whole shortcut, every number up to the count leads to a filed document of its own and none lies
// beyond the count. The three counts above are printed; any of them, or any broken rule, fails.
// Documents in two places (in the source folder and in the files folder) are counted and printed: a
// kill between a copy taking its name in the files folder and the removal of its source leaves the
// document in both, and recovery, which never touches anything outside the register, finishes the
// filed copy and leaves the other where it is, naming it in its sentence. Such a document must be whole
// in both places and its filed copy must have its number; the check then removes the source copy, as
// the clerk would, so that the run goes on.
//
//   crash_check DRIVER [--kills N] [--seconds S] [--seed X] [--documents N] [--files-on FOLDER] [--in FOLDER]
//               [--one-folder]
//
// --in makes the register (sett.txt and its folders) in FOLDER instead of the temporary folder: on an
// office share, for one.
// --files-on puts the files folder on another filesystem (a tmpfs such as /dev/shm), so that every move
// is a copy; exit status 77 when FOLDER is not another filesystem than /tmp. --one-folder makes the
// links folder the files folder, where documents and their shortcuts lie side by side. --seconds only
// bounds a run that cannot reach its kills (it then fails). Exit status 0 when nothing was broken, 1
// otherwise.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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
#include <string_view>
#include <vector>

#include "crash/common.h"
#include "filing/filing.h"
#include "filing/paths.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"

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
    long next_filings = 0;
    long second_kills = 0;  // kills of a driver started on a register that a kill had cut short
    // What the kills left for the next filing to finish or undo.
    long records_found = 0;
    long sentences = 0;  // what the next filings told of the filings cut short
    long doubled_before = 0;
    long staged_before = 0;
    // The four that a kill must never cost.
    long numbers_repointed = 0;
    long documents_without_number = 0;
    long temporary_files_left = 0;
    long kept_in_two_places = 0;  // counted and printed, not a fault (see above)
    // The rest of what a register must always be.
    long documents_lost = 0;
    long documents_damaged = 0;
    long settings_cut = 0;
    long half_written_shortcuts = 0;
    long numbers_without_document = 0;
    long shortcuts_beyond_count = 0;
    long stray_files = 0;  // anything in the register's folders that is neither a document nor a shortcut
    long driver_failures = 0;

    long violations() const {
        return numbers_repointed + documents_without_number + temporary_files_left + documents_lost +
               documents_damaged + settings_cut + half_written_shortcuts + numbers_without_document +
               shortcuts_beyond_count + stray_files + driver_failures;
    }
};

struct register_dir : skrilon::crash::register_paths {
    std::map<std::string, document> docs;  // recorded before any round touches them
    std::map<long, std::string> seen;      // every shortcut's target as last checked
    std::string links_text() const { return skrilon::from_path(links); }
    std::string files_text() const { return skrilon::from_path(files); }
};

// A fresh register with `n` documents of seeded random sizes (empty ones included) and contents.
void build_fixture(register_dir& r, std::mt19937_64& rng, int n) {
    for (const auto& e : fs::directory_iterator(r.root))
        fs::remove_all(e.path());
    fs::remove_all(r.files);
    fs::create_directory(r.src);
    fs::create_directory(r.links);
    fs::create_directory(r.files);
    r.docs.clear();
    r.seen.clear();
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

// What a filing cut short leaves as its record: the shortcut it staged in the files folder, or, once
// that has taken its number, the staged count beside sett.txt.
bool cut_short(const register_dir& r) {
    return fs::exists(r.files / std::string(skrilon::temp_names::shortcut)) ||
           fs::exists(r.root / std::string(skrilon::temp_names::count));
}

bool temporary_name(const std::string& name) {
    for (std::string_view t : {skrilon::temp_names::journal, skrilon::temp_names::count, skrilon::temp_names::shortcut,
                               skrilon::temp_names::copy})
        if (name == t) return true;
    return name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Checks every rule after the filing that followed a kill (or after a run); returns how many were
// broken this time and adds them to `t`. `what` names the moment for the messages.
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

    // Every document whole, in one of its two places or, kept so by recovery, in both.
    std::set<std::string> filed;
    std::vector<std::string> doubled;
    for (const auto& [name, d] : r.docs) {
        const bool in_src = fs::exists(r.src / name), in_files = fs::exists(r.files / name);
        if (!in_src && !in_files) {
            ++t.documents_lost;
            report(name + " is in neither folder");
            continue;
        }
        if (in_src && in_files) {
            ++t.kept_in_two_places;
            doubled.push_back(name);
            report(name + " is in both folders (kept so: its filed copy must have its number)");
        }
        if ((in_src && !whole(r.src / name, d)) || (in_files && !whole(r.files / name, d))) {
            ++t.documents_damaged;
            report(name + " is not whole");
        }
        if (in_files) filed.insert(name);
    }
    // Temporary files in any folder of the register; anything else unknown is a stray.
    const bool one_folder = r.files == r.links;
    std::vector<fs::path> folders{r.root, r.src, r.links};
    if (!one_folder) folders.push_back(r.files);
    for (const fs::path& folder : folders)
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = skrilon::from_path(e.path().filename());
            if (temporary_name(name)) {
                ++t.temporary_files_left;
                report(skrilon::from_path(e.path()) + " is a temporary file left behind");
            } else if ((folder == r.files || folder == r.src) && !r.docs.count(name) &&
                       !(one_folder && folder == r.links)) {
                ++t.stray_files;
                report(skrilon::from_path(folder) + " holds " + name);
            }
        }

    // Every shortcut whole; the numbers up to the count all lead to distinct filed documents.
    std::map<long, std::string> targets;
    for (const auto& e : fs::directory_iterator(r.links)) {
        const std::string name = skrilon::from_path(e.path().filename());
        if (temporary_name(name)) continue;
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
        } else if (!(one_folder && r.docs.count(name))) {
            ++t.stray_files;
            report("the links folder holds " + name);
        }
    }
    // A number once handed out keeps its document.
    for (const auto& [k, target] : r.seen) {
        auto it = targets.find(k);
        if (it == targets.end() || it->second != target) {
            ++t.numbers_repointed;
            report("number " + std::to_string(k) + " led to " + target + " and now leads to " +
                   (it == targets.end() ? std::string("nothing") : it->second));
        }
    }
    r.seen = targets;
    if (count < 0) return t.violations() - before;

    const skrilon::crash::numbering_faults f =
        skrilon::crash::check_numbering(count, targets, filed, r.files_text() + "/", report);
    t.numbers_without_document += f.numbers_without_document;
    t.shortcuts_beyond_count += f.shortcuts_beyond_count;
    t.documents_without_number += f.documents_without_number;
    // The clerk, told where the other copy lies, removes it.
    for (const std::string& name : doubled)
        fs::remove(r.src / name);
    return t.violations() - before;
}

// What a kill left in the register: the names in its folders and sett.txt's text, for the message of a
// round that broke a rule.
std::string left_by_the_kill(const register_dir& r) {
    std::string out;
    for (const fs::path& f : {r.root, r.links, r.files}) {
        out += "\n  " + f.string() + ":";
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(f))
            names.push_back(skrilon::from_path(e.path().filename()));
        std::sort(names.begin(), names.end());
        for (const std::string& n : names)
            out += " " + n;
    }
    std::string sett = read_bytes(r.sett).value_or("(none)");
    std::replace(sett.begin(), sett.end(), '\r', ' ');
    std::replace(sett.begin(), sett.end(), '\n', '|');
    return out + "\n  sett.txt: " + sett;
}

// The next filing after a kill, as the program would make it: sett.txt loaded anew, one document of the
// source folder filed through the real filing code. When the driver had filed them all, a new one is
// put into the source folder for it.
void next_filing(register_dir& r, tally& t, const std::string& what) {
    // Not the one the kill cut short (the driver files in name order, so that is the first left, and it
    // may lie in the files folder too): finishing that filing may file it.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(r.src)) {
        const std::string name = skrilon::from_path(e.path().filename());
        if (e.is_regular_file() && r.docs.count(name) && !fs::exists(r.files / name)) left.push_back(e.path());
    }
    std::sort(left.begin(), left.end());
    if (left.size() > 1) left.erase(left.begin());
    if (left.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "next_%03zu.txt", r.docs.size());
        const std::string bytes = std::string("the next filing after ") + what;
        write_bytes(r.src / name, bytes);
        r.docs[name] = document{bytes.size(), fnv1a(bytes)};
        left.push_back(r.src / name);
    }
    t.records_found += cut_short(r);
    t.staged_before += fs::exists(r.links / std::string(skrilon::temp_names::shortcut)) ||
                       fs::exists(r.files / std::string(skrilon::temp_names::shortcut)) ||
                       fs::exists(r.root / std::string(skrilon::temp_names::count)) ||
                       fs::exists(r.files / std::string(skrilon::temp_names::copy));
    for (const auto& [name, d] : r.docs)
        t.doubled_before += fs::exists(r.src / name) && fs::exists(r.files / name);
    try {
        const skrilon::sett_file file{r.sett, skrilon::system_code_page(), &skrilon::real_platform(),
                                      std::chrono::milliseconds(5000), [&t](const std::string&) { ++t.sentences; }};
        skrilon::settings_list mas = skrilon::load(file);
        skrilon::file_document(file, mas, skrilon::from_path(left.back()));
        ++t.next_filings;
    } catch (const std::exception& e) {
        ++t.driver_failures;
        std::fprintf(stderr, "crash check: %s: the next filing failed: %s\n", what.c_str(), e.what());
    }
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
        std::fprintf(stderr,
                     "usage: crash_check DRIVER [--kills N] [--seconds S] [--seed X] [--documents N] "
                     "[--files-on FOLDER] [--in FOLDER] [--one-folder]\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    const std::string driver = fs::absolute(argv[1]).string();
    long kills = 200, seconds = 120, documents = 12;
    unsigned long long seed = 20240611;
    std::string files_on, in = "/tmp";
    bool one_folder = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--one-folder") {
            one_folder = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "crash check: %s needs a value\n", opt.c_str());
            return 2;
        }
        const long long v = std::strtoll(argv[i + 1], nullptr, 10);
        if (opt == "--kills")
            kills = static_cast<long>(v);
        else if (opt == "--seconds")
            seconds = static_cast<long>(v);
        else if (opt == "--seed")
            seed = static_cast<unsigned long long>(v);
        else if (opt == "--documents")
            documents = static_cast<long>(v);
        else if (opt == "--files-on")
            files_on = argv[i + 1];
        else if (opt == "--in")
            in = argv[i + 1];
        else {
            std::fprintf(stderr, "crash check: unknown option %s\n", opt.c_str());
            return 2;
        }
    }

    bool skipped = false;
    const std::optional<skrilon::crash::register_paths> paths =
        skrilon::crash::make_register_paths(in + "/skrilon-crash-XXXXXX", files_on, skipped);
    if (!paths) {
        if (skipped) std::printf("crash check: skipped: %s is not another filesystem than /tmp\n", files_on.c_str());
        return skipped ? 77 : 1;
    }
    register_dir r;
    static_cast<skrilon::crash::register_paths&>(r) = *paths;
    if (one_folder) r.files = r.links;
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

    build_fixture(r, rng, n);
    const auto deadline = clock_type::now() + std::chrono::seconds(seconds);
    long round = 0;
    while (t.rounds_killed < kills && clock_type::now() < deadline) {
        if (remaining(r) < 3) build_fixture(r, rng, n);
        ++round;
        // From the start of the process to about the end of its third filing: every moment of a filing
        // is reached, and a round costs a few filings, not a whole register.
        std::uniform_int_distribution<long> delay(
            0, static_cast<long>(per_document_us * (static_cast<double>(std::min(remaining(r), 3L)) + 0.5)));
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
        // Every third round the driver is started once more and killed soon after, so that kills also
        // fall into the finishing or undoing of the filing cut short.
        if (round % 3 == 0 && cut_short(r)) {
            std::uniform_int_distribution<long> soon(0, static_cast<long>(2 * per_document_us));
            const pid_t again = start_driver(driver, r);
            sleep_us(soon(rng));
            ::kill(again, SIGKILL);
            status = wait_for(again);
            if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
                ++t.rounds_killed;
                ++t.second_kills;
            } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                ++t.driver_failures;
                std::fprintf(stderr, "crash check: %s: the driver started again ended with status %d\n", what.c_str(),
                             status);
            }
        }
        const std::string left = left_by_the_kill(r);
        next_filing(r, t, what);
        if (check(r, t, what) != 0)
            std::fprintf(stderr, "crash check: seed %llu; the kill left:%s\n", seed, left.c_str());
    }

    // The last register, restarted once more without a kill, must be filed completely.
    status = wait_for(start_driver(driver, r));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++t.driver_failures;
    check(r, t, "final run");
    if (remaining(r) != 0) {
        ++t.driver_failures;
        std::fprintf(stderr, "crash check: the final run left documents unfiled\n");
    }
    std::error_code ec;
    fs::remove_all(r.root, ec);
    if (r.files_root != r.root) fs::remove_all(r.files_root, ec);

    std::printf(
        "crash check%s: %ld kills, %ld next filings: %ld numbers re-pointed, %ld documents without a number, "
        "%ld temporary files left; %ld documents kept in two places, each filed with its number\n",
        files_on.empty() ? "" : " (files folder on another filesystem)", t.rounds_killed, t.next_filings,
        t.numbers_repointed, t.documents_without_number, t.temporary_files_left, t.kept_in_two_places);
    std::printf(
        "crash check: %ld kills of a driver started on a filing cut short; the kills left %ld filings cut short "
        "(a staged shortcut or count), %ld with staged files, %ld documents in two places, all for the next filing to "
        "finish or "
        "undo (%ld sentences told)\n",
        t.second_kills, t.records_found, t.staged_before, t.doubled_before, t.sentences);
    std::printf(
        "crash check: seed %llu, %d documents a register, %ld us a filing undisturbed, %ld runs finished "
        "before their kill; %ld documents missing, %ld damaged; %ld settings files cut, %ld half-written "
        "shortcuts, %ld numbers without a document, %ld shortcuts beyond the count, %ld stray files, %ld "
        "driver failures\n",
        seed, n, full_us / n, t.runs_finished, t.documents_lost, t.documents_damaged, t.settings_cut,
        t.half_written_shortcuts, t.numbers_without_document, t.shortcuts_beyond_count, t.stray_files,
        t.driver_failures);
    if (t.rounds_killed < kills)
        std::printf("crash check: only %ld of %ld kills within %ld seconds\n", t.rounds_killed, kills, seconds);
    return t.violations() == 0 && t.rounds_killed >= kills ? 0 : 1;
}
