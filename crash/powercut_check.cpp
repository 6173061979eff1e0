// The power-cut model. One filing is made in a process of its own with fs_trace loaded, which records
// every change of a folder's names (a file made, renamed, linked, removed) and every flush of a folder or
// a file, in order. Then the power is cut at every point of that record in turn: of each folder, only the
// names it had at its last flush are kept (a change not yet flushed is dropped, whatever its kind: plain
// POSIX promises nothing more, and btrfs, XFS and network shares do lose such changes), and of each file
// made meanwhile, only the bytes it had at its last flush (none, if it never was). A file that was there
// before and was written in place since its last flush (sett.txt) is tried with its old bytes, its new
// ones, and the new ones in part. Each point is also tried as a kill of the process there: every change of
// names so far kept, each file made meanwhile with the bytes of its last flush (none before it). The
// register is laid out as that, and the next filing is made on it through the real filing code, after the
// settings are read as the program reads them when it starts.
// After each:
//   - numbers re-pointed: a shortcut of a number handed out before now leads elsewhere, or is gone;
//   - documents without a number: a document in the files folder that no number up to the count reaches;
//   - next filings refused: the filing after the cut did not go through;
//   - documents in two places (in the source folder and in the files folder) are counted and printed, and
//     so are copies on their way back that a kill left in the source folder, which is not the register's;
// and, as the crash check does, that no document is lost or damaged, every number up to the count leads
// to a document of its own, nothing lies beyond the count, and no temporary file is left.
//
//   powercut_check [--change] [--twice] [--one-folder] [--sett-link | --sett-in links|files]
//                  [--flush-fails once|always] [--fail-each] [--fail-settling] [--files-on FOLDER]
//                  [--show-trace]
//
// --change cuts a settings change (the links folder's line set to another spelling of the same folder)
// instead of a filing, and then also checks that the line reads as before or as set, never in part. --twice
// traces the filing after each cut too and cuts the power again at each of its steps (while it settles what
// the first cut left, and after), before one more filing and the checks. --one-folder makes the links
// folder the files folder. --sett-link makes sett.txt a symbolic link to the settings file in a folder of
// its own, so that what a change stages beside it lies there; --sett-in puts sett.txt into the links folder
// or the files folder, beside the files a filing makes there. --flush-fails has the traced change's flush
// of sett.txt after its write in place fail, the first time or every time (the write is then not known to
// be on the disk): the change is refused and undone, or stands, and either way its every step is cut. After
// the last step, the register is also taken as the change left it, with no power cut at all. --fail-each
// makes the change again and again, each time with one more of its calls (a create, rename, removal, flush
// or write in place) failing with EIO, so that every way it can be refused and undone is cut at each of its
// steps too. --fail-settling (with --twice) does the same to the filing after each cut, which settles what
// the cut left first: each of its calls fails in turn, and it is cut at each of its steps. The model first
// checks itself: each record, replayed in full, must give the folders as the program left them, or the
// trace missed something and the check fails. --files-on puts the files folder on another filesystem (a
// tmpfs), so that the move is a copy; exit status 77 when FOLDER is not another filesystem than /tmp. Exit
// status 0 when nothing was broken, 1 otherwise.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash/common.h"
#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/register.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

// A file as the model knows it: which one (device and inode when the filing began or made it).
using file_id = std::pair<unsigned long long, unsigned long long>;
// The names of one folder.
using folder = std::map<std::string, file_id>;

struct op {
    std::string kind;  // create, rename, link, unlink, fsync_dir, fsync_file, write
    std::string a, b;  // paths, or the blob of fsync_file and write
    file_id id{};      // create, fsync_file and write
};

std::string unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<op> read_trace(const fs::path& log) {
    std::vector<op> ops;
    std::istringstream in(read_all(log));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        op o{f[0], {}, {}, {}};
        if (o.kind == "fail" && f.size() == 2) continue;  // a call failed on purpose: nothing changed
        if (o.kind == "create" && f.size() == 4) {
            o.a = unescaped(f[1]);
            o.id = {std::stoull(f[2]), std::stoull(f[3])};
        } else if ((o.kind == "rename" || o.kind == "link") && f.size() == 3) {
            o.a = unescaped(f[1]);
            o.b = unescaped(f[2]);
        } else if ((o.kind == "unlink" || o.kind == "fsync_dir") && f.size() == 2) {
            o.a = unescaped(f[1]);
        } else if ((o.kind == "fsync_file" || o.kind == "write") && f.size() == 4) {
            o.id = {std::stoull(f[1]), std::stoull(f[2])};
            o.b = unescaped(f[3]);
        } else {
            throw std::runtime_error("a line of the trace that is no record: " + line);
        }
        ops.push_back(o);
    }
    // A file is known by the create that made it, not by its inode: a number freed by a removal is given
    // to the next file made, though a cut that loses the removal keeps the old file under its name.
    std::map<file_id, file_id> made;
    unsigned long long next = 0;
    for (op& o : ops) {
        if (o.kind == "create") {
            made[o.id] = {~0ull, next++};
            o.id = made[o.id];
        } else if ((o.kind == "fsync_file" || o.kind == "write") && made.count(o.id)) {
            o.id = made[o.id];
        }
    }
    return ops;
}

// The register's folders, as the model sees them: the names of each, and the bytes of each file.
struct disk {
    std::map<std::string, folder> folders;                  // by the folder's path
    std::map<file_id, std::string> bytes;                   // what each file holds
    std::map<file_id, std::optional<std::string>> flushed;  // files made by the filing: bytes at their flush
};

disk look(const std::vector<fs::path>& folders) {
    disk d;
    for (const fs::path& f : folders) {
        folder& names = d.folders[f.string()];
        for (const auto& e : fs::directory_iterator(f)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const file_id id{st.st_dev, st.st_ino};
            names[e.path().filename().string()] = id;
            d.bytes[id] = read_all(e.path());
        }
    }
    return d;
}

// A path's folder and name; a path is written as the traced program spelled it ("links/./1.lnk").
std::pair<std::string, std::string> split(const std::string& p) {
    const fs::path path = fs::path(p).lexically_normal();
    return {path.parent_path().string(), path.filename().string()};
}

// Applies one change of names to `d` (a change in a folder the model does not hold is left out).
void apply(disk& d, const op& o) {
    auto names = [&](const std::string& p) -> folder* {
        auto it = d.folders.find(split(p).first);
        return it == d.folders.end() ? nullptr : &it->second;
    };
    if (o.kind == "create") {
        if (folder* f = names(o.a)) (*f)[split(o.a).second] = o.id;
        d.flushed.emplace(o.id, std::nullopt);
    } else if (o.kind == "rename" || o.kind == "link") {
        folder* from = names(o.a);
        folder* to = names(o.b);
        std::optional<file_id> id;
        if (from && from->count(split(o.a).second)) id = from->at(split(o.a).second);
        if (o.kind == "rename" && from) from->erase(split(o.a).second);
        if (to && id) (*to)[split(o.b).second] = *id;
    } else if (o.kind == "unlink") {
        if (folder* f = names(o.a)) f->erase(split(o.a).second);
    }
}

// The model checks itself: the whole record, with everything flushed, is the register as the traced
// program left it. Says so when it is not.
bool accounts_for(const disk& before, const std::vector<op>& ops, const std::vector<fs::path>& folders,
                  const std::string& what) {
    disk replayed = before;
    for (const op& o : ops)
        apply(replayed, o);
    const disk real = look(folders);
    bool all = true;
    for (const fs::path& f : folders) {
        std::set<std::string> a, b;
        for (const auto& [name, id] : replayed.folders[f.string()])
            a.insert(name);
        for (const auto& [name, id] : real.folders.at(f.string()))
            b.insert(name);
        if (a != b) {
            all = false;
            std::fprintf(stderr, "power cut: %sthe trace does not account for the names in %s\n", what.c_str(),
                         f.c_str());
        }
    }
    return all;
}

// What may be on the disk when the power goes after the first `cut` steps of the record, each with a
// few words on how it differs from the first. A file that was there before and has been written where
// its bytes lie since its last flush (sett.txt, rewritten in place) may hold its old bytes, its new ones,
// or the new ones only in part: its first half written over the old, or its first half and no more.
std::vector<std::pair<std::string, disk>> after_cut(const disk& before, const std::vector<op>& ops, std::size_t cut) {
    disk now = before;                       // what the running program saw
    disk durable = before;                   // what a power cut leaves
    std::map<file_id, std::string> written;  // files written in place since their last flush: their bytes
    for (std::size_t i = 0; i < cut; ++i) {
        const op& o = ops[i];
        if (o.kind == "fsync_dir") {
            auto it = now.folders.find(o.a);
            if (it != now.folders.end()) durable.folders[o.a] = it->second;
        } else if (o.kind == "fsync_file") {
            durable.flushed[o.id] = read_all(o.b);
            written.erase(o.id);
        } else if (o.kind == "write") {
            if (before.bytes.count(o.id)) written[o.id] = read_all(o.b);
        } else {
            apply(now, o);
            if (o.kind == "create") durable.flushed.emplace(o.id, std::nullopt);
        }
    }
    // Files made by the filing hold what they held at their last flush; the others what they held before.
    for (const auto& [id, bytes] : durable.flushed)
        durable.bytes[id] = bytes.value_or("");
    std::vector<std::pair<std::string, disk>> out{{"", durable}};
    // The process killed there instead: every change of names so far kept, each file made meanwhile with
    // the bytes of its last flush (none before it: killed right after making it), and every write in place.
    disk killed = durable;
    killed.folders = now.folders;
    for (const auto& [id, bytes] : written)
        killed.bytes[id] = bytes;
    if (killed.folders != durable.folders || !written.empty())
        out.emplace_back(", or the process killed there", killed);
    for (const auto& [id, bytes] : written) {
        const std::string& old = durable.bytes[id];
        const std::size_t half = bytes.size() / 2;
        const std::pair<const char*, std::string> torn[] = {
            {"written whole", bytes},
            {"its first half written", bytes.substr(0, half) + (old.size() > half ? old.substr(half) : "")},
            {"cut after its first half", bytes.substr(0, half)},
        };
        for (const auto& [how, b] : torn) {
            if (b == old) continue;
            disk d = durable;
            d.bytes[id] = b;
            out.emplace_back(std::string(", a file rewritten in place ") + how, d);
        }
    }
    return out;
}

// Lays the register out as `d` says, in place of what is there.
void lay_out(const disk& d) {
    for (const auto& [path, names] : d.folders) {
        // A symbolic link is no file the model holds (look leaves it out), and stays.
        for (const auto& e : fs::directory_iterator(path))
            if (!e.is_directory() && !e.is_symlink()) fs::remove(e.path());
        for (const auto& [name, id] : names) {
            auto it = d.bytes.find(id);
            write_all(fs::path(path) / name, it == d.bytes.end() ? std::string() : it->second);
        }
    }
}

struct tally {
    long cuts = 0;
    long numbers_repointed = 0;
    long documents_without_number = 0;
    long next_filings_refused = 0;
    long documents_doubled = 0;      // counted and printed, not a fault
    long copies_left_at_source = 0;  // the same
    long documents_lost = 0;
    long documents_damaged = 0;
    long numbers_without_document = 0;
    long shortcuts_beyond_count = 0;
    long temporary_files_left = 0;
    long settings_torn = 0;
    long model_misses = 0;
    long faults() const {
        return numbers_repointed + documents_without_number + next_filings_refused + documents_lost +
               documents_damaged + numbers_without_document + shortcuts_beyond_count + temporary_files_left +
               settings_torn + model_misses;
    }
};

struct register_dir : skrilon::crash::register_paths {
    std::map<std::string, std::string> docs;  // every document by name, with its bytes
    std::map<long, std::string> numbered;     // the numbers handed out before the traced filing
    std::set<std::string> links_lines;        // what the links folder's line may read (any, when empty)
    fs::path settings_folder;                 // where sett.txt leads, when it is a symbolic link
};

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the register after the next filing; adds what it finds to `t`.
void check(const register_dir& r, tally& t, const std::string& what) {
    auto report = [&](const std::string& s) { std::fprintf(stderr, "power cut: %s: %s\n", what.c_str(), s.c_str()); };
    long count = -1;
    try {
        const skrilon::sett_file file{r.sett, skrilon::system_code_page(), &skrilon::real_platform()};
        const skrilon::settings_list mas = skrilon::load(file);
        std::string c = mas.size() > 2 ? mas[2] : "";
        while (!c.empty() && (c.back() == '\n' || c.back() == '\r'))
            c.pop_back();
        if (mas.size() == 3 && all_digits(c)) count = std::stol(c);
        if (!r.links_lines.empty() && !r.links_lines.count(mas.at(0))) {
            ++t.settings_torn;
            report("the links folder's line reads " + mas.at(0));
        }
    } catch (const std::exception& e) {
        report(e.what());
    }
    std::map<long, std::string> targets;
    for (const auto& e : fs::directory_iterator(r.links)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".lnk") == 0 &&
            all_digits(name.substr(0, name.size() - 4))) {
            const std::string bytes = read_all(e.path());
            const auto target =
                skrilon::shell_link::is_shell_link(bytes)
                    ? skrilon::shell_link::read_target(bytes, skrilon::system_code_page(), r.links.string())
                    : std::nullopt;
            targets[std::stol(name.substr(0, name.size() - 4))] = target.value_or("<not a shortcut>");
        } else if (!(r.files == r.links && r.docs.count(name)) && e.path() != r.sett) {
            ++t.temporary_files_left;
            report("the links folder holds " + name);
        }
    }
    std::vector<fs::path> looked_in{r.root, r.src, r.files};
    if (!r.settings_folder.empty()) looked_in.push_back(r.settings_folder);
    for (const fs::path& f : looked_in)
        for (const auto& e : fs::directory_iterator(f)) {
            const std::string name = e.path().filename().string();
            if (!e.is_regular_file() || name.front() != '.') continue;
            // A process killed while it copied a document back leaves the copy on its way in the folder the
            // document was chosen from, which is no folder of the register's: counted and printed.
            if (f == r.src && name == skrilon::temp_names::copy) {
                ++t.copies_left_at_source;
                std::printf("power cut: %s: a copy on its way back is left in the source folder\n", what.c_str());
                continue;
            }
            ++t.temporary_files_left;
            report(e.path().string() + " is left");
        }
    for (const auto& [n, target] : r.numbered) {
        auto it = targets.find(n);
        if (it == targets.end() || it->second != target) {
            ++t.numbers_repointed;
            report("number " + std::to_string(n) + " led to " + target + " and now to " +
                   (it == targets.end() ? std::string("nothing") : it->second));
        }
    }
    std::set<std::string> in_files;
    for (const auto& [name, bytes] : r.docs) {
        const bool at_src = fs::exists(r.src / name), filed = fs::exists(r.files / name);
        if (!at_src && !filed) {
            ++t.documents_lost;
            report(name + " is in neither folder");
        }
        if (at_src && filed) {
            ++t.documents_doubled;
            std::printf("power cut: %s: %s lies in both folders\n", what.c_str(), name.c_str());
        }
        if ((at_src && read_all(r.src / name) != bytes) || (filed && read_all(r.files / name) != bytes)) {
            ++t.documents_damaged;
            report(name + " is not whole");
        }
        if (filed) in_files.insert(name);
    }
    if (count < 0) {
        ++t.numbers_without_document;
        report("sett.txt has no count");
        return;
    }
    const skrilon::crash::numbering_faults f =
        skrilon::crash::check_numbering(count, targets, in_files, r.files.string() + "/", report);
    t.numbers_without_document += f.numbers_without_document;
    t.shortcuts_beyond_count += f.shortcuts_beyond_count;
    t.documents_without_number += f.documents_without_number;
}

// The one change that is traced, in this program started again with fs_trace loaded: the filing of
// `arg` (--traced-filing), or the links folder's line set to `arg` as «Изменить» sets it (--traced-change).
int traced(const std::string& mode, const fs::path& sett, const std::string& arg) {
    std::setlocale(LC_CTYPE, "");
    try {
        const skrilon::sett_file file{sett, skrilon::system_code_page(), &skrilon::real_platform(),
                                      std::chrono::milliseconds(5000), [](const std::string&) {}};
        skrilon::settings_list mas = skrilon::load_as_written(file);
        if (mode == "--traced-change")
            skrilon::change_setting(file, mas, 0, arg);
        else
            skrilon::file_document(file, mas, arg);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

// Where fs_trace lies: beside this program.
fs::path tracer() {
    return fs::path(fs::read_symlink("/proc/self/exe")).parent_path() / "libskrilon_fs_trace.so";
}

// What the tracer is to fail: `flush_fails` ("once", "always" or "") as SKRILON_FS_FAIL_FLUSH, `fail_step`
// (0: none) as SKRILON_FS_FAIL_STEP.
int run_traced(const fs::path& log, const register_dir& r, std::string mode, std::string arg,
               const std::string& flush_fails = "", long fail_step = 0) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env{"LD_PRELOAD=" + tracer().string(), "SKRILON_FS_TRACE=" + log.string(),
                                 // A build with AddressSanitizer lets the tracer come first.
                                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    if (!flush_fails.empty()) env.push_back("SKRILON_FS_FAIL_FLUSH=" + flush_fails);
    if (fail_step > 0) env.push_back("SKRILON_FS_FAIL_STEP=" + std::to_string(fail_step));
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) && std::strncmp(*e, "ASAN_OPTIONS=", 13) &&
            std::strncmp(*e, "SKRILON_FS_FAIL_", 16))
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string sett = r.sett.string();
    char* argv[] = {const_cast<char*>(self.c_str()), mode.data(), sett.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]).rfind("--traced-", 0) == 0) return traced(argv[1], argv[2], argv[3]);
    std::setlocale(LC_CTYPE, "");
    std::string files_on, flush_fails, sett_in;
    bool show_trace = false, twice = false, change = false, one_folder = false, fail_each = false, sett_link = false,
         fail_settling = false;
    const std::pair<const char*, bool*> flags[] = {{"--show-trace", &show_trace}, {"--twice", &twice},
                                                   {"--change", &change},         {"--one-folder", &one_folder},
                                                   {"--fail-each", &fail_each},   {"--fail-settling", &fail_settling},
                                                   {"--sett-link", &sett_link}};
    // Each option with its value, and the values it takes (any, where none are named).
    const struct {
        const char* name;
        std::string* value;
        std::set<std::string> takes;
    } options[] = {{"--files-on", &files_on, {}},
                   {"--flush-fails", &flush_fails, {"once", "always"}},
                   {"--sett-in", &sett_in, {"links", "files"}}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto flag =
            std::find_if(std::begin(flags), std::end(flags), [&](const auto& f) { return arg == f.first; });
        const auto option =
            std::find_if(std::begin(options), std::end(options), [&](const auto& o) { return arg == o.name; });
        if (flag != std::end(flags)) {
            *flag->second = true;
        } else if (option != std::end(options) && i + 1 < argc &&
                   (option->takes.empty() || option->takes.count(argv[i + 1]))) {
            *option->value = argv[++i];
        } else {
            // A mistyped argument would run another model than the one asked for.
            std::fprintf(stderr, "power cut: %s is no argument of this check, or lacks a value it takes\n",
                         arg.c_str());
            return 2;
        }
    }
    if (fail_settling && !twice) {
        std::fprintf(stderr, "power cut: --fail-settling needs --twice\n");
        return 2;
    }

    bool skipped = false;
    const std::optional<skrilon::crash::register_paths> paths =
        skrilon::crash::make_register_paths("/tmp/skrilon-powercut-XXXXXX", files_on, skipped);
    if (!paths) {
        if (skipped) std::printf("power cut: skipped: %s is not another filesystem than /tmp\n", files_on.c_str());
        return skipped ? 77 : 1;
    }
    register_dir r;
    static_cast<skrilon::crash::register_paths&>(r) = *paths;
    if (one_folder) r.files = r.links;
    if (!sett_in.empty()) r.sett = (sett_in == "links" ? r.links : r.files) / "sett.txt";
    for (const fs::path& f : {r.src, r.links, r.files})
        fs::create_directory(f);
    if (sett_link) {
        r.settings_folder = r.root / "settings";
        fs::create_directory(r.settings_folder);
        fs::create_symlink(r.settings_folder / "sett.txt", r.sett);
    }
    write_all(r.sett, r.links.string() + "\r\n" + r.files.string() + "\r\n0\r\n");

    tally t;
    const skrilon::sett_file file{r.sett, skrilon::system_code_page(), &skrilon::real_platform(),
                                  std::chrono::milliseconds(5000), [](const std::string&) {}};
    // Two documents filed before, whose numbers must keep them; the one whose filing is cut; the next.
    for (const char* name : {"first.txt", "second.txt", "cut.txt", "next.txt", "third.txt"}) {
        const std::string bytes = std::string("the letter ") + name + std::string(3000, '.');
        r.docs[name] = bytes;
        write_all(r.src / name, bytes);
    }
    {
        skrilon::settings_list mas = skrilon::load(file);
        for (const char* name : {"first.txt", "second.txt"}) {
            const long n = std::stol(skrilon::file_document(file, mas, (r.src / name).string()));
            r.numbered[n] = skrilon::filed_path(r.files.string(), name);
        }
    }
    std::vector<fs::path> folders{r.root, r.src, r.links};
    if (r.files != r.links) folders.push_back(r.files);
    if (sett_link) folders.push_back(r.settings_folder);
    const disk before = look(folders);

    const fs::path log = r.root.string() + ".trace";
    // With --change, what is cut is a change of the links folder's line to another spelling of the same
    // folder; after it, that line must read as it did or as it was set, whatever else the filing did.
    const std::string respelled = (r.root / "." / "links").string();
    if (change) r.links_lines = {r.links.string(), respelled};
    std::vector<op> ops;  // the clean change's, for the summary
    std::size_t clean_steps = 0;
    // The filing after a cut, in this process; with --twice, traced too and cut at each of its steps in
    // turn (a second power cut while the first one's filing is being settled), then one more filing.
    const fs::path log2 = r.root.string() + ".trace2";
    auto next_filing = [&](const char* name, const std::string& what) {
        try {
            // As the program reads sett.txt when it starts.
            skrilon::settings_list mas = skrilon::load_as_written(file);
            skrilon::file_document(file, mas, (r.src / name).string());
        } catch (const std::exception& e) {
            ++t.next_filings_refused;
            std::fprintf(stderr, "power cut: %s: the next filing was refused: %s\n", what.c_str(), e.what());
        }
        const long faults = t.faults();
        check(r, t, what);
        if (t.faults() != faults) std::fprintf(stderr, "power cut: the faults above came with %s\n", what.c_str());
    };
    auto step = [](const std::vector<op>& o, std::size_t cut) {
        return "cut after " + std::to_string(cut) + " of " + std::to_string(o.size()) + " steps" +
               (cut > 0 ? " (" + o[cut - 1].kind + " " + o[cut - 1].a + ")" : std::string());
    };
    // What a cut after `cut` steps may leave; after the last step, also the register with no cut at all.
    auto cases = [](const disk& from, const std::vector<op>& o, std::size_t cut, const disk& as_left) {
        std::vector<std::pair<std::string, disk>> c = after_cut(from, o, cut);
        if (cut == o.size()) c.emplace_back(" and no power cut: the register as the change left it", as_left);
        return c;
    };
    // With --fail-each, the change is traced again with its first call failing on purpose, then its
    // second, and so on until none is left to fail; each is cut at every step as the clean one is.
    for (long fail_step = 0; fail_step == 0 || fail_each; ++fail_step) {
        // The register as it was before the traced change, laid out again for each call failed on purpose.
        lay_out(before);
        const disk start = look(folders);
        fs::remove_all(log);
        fs::remove_all(log.string() + ".blobs");
        const int status =
            change ? run_traced(log, r, "--traced-change", respelled, flush_fails, fail_step)
                   : run_traced(log, r, "--traced-filing", (r.src / "cut.txt").string(), flush_fails, fail_step);
        if (fail_step > 0 && read_all(log).find("fail\t") == std::string::npos) break;  // no call was left to fail
        ops.clear();
        try {
            ops = read_trace(log);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "power cut: %s\n", e.what());
            ++t.model_misses;
        }
        if (show_trace)
            for (const op& o : ops)
                std::printf("power cut: step %s %s %s\n", o.kind.c_str(), o.a.c_str(), o.b.c_str());
        // A change whose flush of sett.txt fails may be refused (and undone); the cuts tell whether that
        // leaves the register whole.
        if (status != 0 && flush_fails.empty() && fail_step == 0) {
            std::fprintf(stderr, "power cut: the traced filing ended with status %d\n", status);
            ++t.model_misses;
        }
        if (!flush_fails.empty())
            std::printf("power cut: with the flush of sett.txt failing %s, the traced %s %s\n", flush_fails.c_str(),
                        change ? "change" : "filing", status == 0 ? "went through" : "was refused");
        if (fail_step > 0)
            std::printf("power cut: with call %ld failing, the traced %s %s after %zu steps\n", fail_step,
                        change ? "change" : "filing", status == 0 ? "went through" : "was refused", ops.size());
        if (!accounts_for(start, ops, folders, "")) ++t.model_misses;
        // The register as the change left it, with no power cut at all (a failed one may leave it so).
        const disk left = look(folders);
        if (fail_step == 0 && ops.size() < (change ? 5u : 10u)) {
            ++t.model_misses;
            std::fprintf(stderr, "power cut: the trace holds only %zu steps\n", ops.size());
        }

        if (fail_step == 0) clean_steps = ops.size();
        for (std::size_t cut = 0; cut <= ops.size() && t.model_misses == 0; ++cut)
            for (const auto& [how, laid] : cases(start, ops, cut, left)) {
                const std::string what =
                    (fail_step > 0 ? "call " + std::to_string(fail_step) + " failing, " : std::string()) +
                    step(ops, cut) + how;
                lay_out(laid);
                if (!twice) {
                    ++t.cuts;
                    next_filing("next.txt", what);
                    continue;
                }
                const disk cut_left = look(folders);
                // With --fail-settling, the filing that settles the cut is made again with its first call
                // failing, then its second, and so on until none is left to fail. The register is laid out
                // anew for each, and looked at again: its files are others then.
                for (long fail2 = 0; fail2 == 0 || fail_settling; ++fail2) {
                    if (fail2 > 0) lay_out(cut_left);
                    const disk settled = fail2 > 0 ? look(folders) : cut_left;
                    fs::remove_all(log2);
                    fs::remove_all(log2.string() + ".blobs");
                    const int next_status =
                        run_traced(log2, r, "--traced-filing", (r.src / "next.txt").string(), "", fail2);
                    if (fail2 > 0 && read_all(log2).find("fail\t") == std::string::npos) break;
                    const std::string then =
                        what + (fail2 > 0 ? ", then its call " + std::to_string(fail2) + " failing" : std::string());
                    std::vector<op> ops2;
                    try {
                        ops2 = read_trace(log2);
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "power cut: %s: %s\n", then.c_str(), e.what());
                        ++t.model_misses;
                    }
                    if (!accounts_for(settled, ops2, folders, then + ": ")) ++t.model_misses;
                    const disk left2 = look(folders);
                    // A filing that a call failed on purpose may be refused; the next one must not be.
                    if (next_status != 0 && fail2 == 0) {
                        ++t.next_filings_refused;
                        std::fprintf(stderr, "power cut: %s: the next filing ended with status %d\n", then.c_str(),
                                     next_status);
                    }
                    if (show_trace)
                        for (const op& o : ops2)
                            std::printf("power cut: %s: then %s %s %s\n", then.c_str(), o.kind.c_str(), o.a.c_str(),
                                        o.b.c_str());
                    for (std::size_t cut2 = 0; cut2 <= ops2.size(); ++cut2)
                        for (const auto& [how2, laid2] : cases(settled, ops2, cut2, left2)) {
                            lay_out(laid2);
                            ++t.cuts;
                            next_filing("third.txt", then + ", then " + step(ops2, cut2) + how2);
                        }
                }
            }
    }

    std::error_code ec;
    fs::remove_all(r.root, ec);
    fs::remove_all(log, ec);
    fs::remove_all(log.string() + ".blobs", ec);
    fs::remove_all(log2, ec);
    fs::remove_all(log2.string() + ".blobs", ec);
    if (r.files_root != r.root) fs::remove_all(r.files_root, ec);
    std::printf(
        "power cut%s%s%s%s: %zu steps traced, %ld cuts: %ld numbers re-pointed, %ld documents without a number, %ld "
        "next "
        "filings refused; %ld documents in two places, %ld copies on their way back left in the source folder\n",
        change ? " of a settings change" : "", fail_each ? ", and with each of its calls failing in turn" : "",
        twice ? (fail_settling ? ", cut again in the next filing, each of whose calls fails in turn"
                               : ", cut again in the next filing")
              : "",
        files_on.empty() ? "" : " (files folder on another filesystem)", clean_steps, t.cuts, t.numbers_repointed,
        t.documents_without_number, t.next_filings_refused, t.documents_doubled, t.copies_left_at_source);
    std::printf(
        "power cut: %ld documents lost, %ld damaged, %ld numbers without a document, %ld shortcuts beyond the count, "
        "%ld temporary files left, %ld settings lines torn, %ld steps the model could not follow\n",
        t.documents_lost, t.documents_damaged, t.numbers_without_document, t.shortcuts_beyond_count,
        t.temporary_files_left, t.settings_torn, t.model_misses);
    return t.faults() == 0 ? 0 : 1;
}
