// The register on an office share: a real Samba server, reached through two FUSE mounts (smbnetfs) as two
// desks on two machines reach it, and through the kernel's SMB client where there is one. Run through
// share_run, which sets the share up and says where it is; without it every test here is skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/register.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/count.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

namespace fs = std::filesystem;
using fs::path;
using test::read_bytes;
using test::write_bytes;

std::string place(const char* name) {
    const char* v = std::getenv((std::string("SKRILON_SHARE_") + name).c_str());
    return v ? v : "";
}

std::size_t entries(const path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// The names in a folder that are the register's temporary files (which must all be gone).
std::string temporary_files(const path& folder) {
    std::string names;
    for (const auto& e : fs::directory_iterator(folder))
        if (from_path(e.path().filename()).rfind(".skrilon-", 0) == 0) names += " " + from_path(e.path().filename());
    return names;
}

// A register in a folder of its own on the share, made through `root` (a desk's view of the share);
// `server` is the same folder as the server holds it, where the tests look at what the desks did.
struct share_register {
    std::string name;
    path root, server;
    path sett() const { return root / "sett.txt"; }
    std::string links() const { return from_path(root / "links"); }
    std::string files() const { return from_path(root / "files"); }

    share_register(const std::string& desk_view, const std::string& n) : name(n) {
        root = path(desk_view) / name;
        server = path(place("SERVER")) / name;
        fs::create_directories(root / "links");
        fs::create_directories(root / "files");
        write_bytes(sett(), links() + "\r\n" + files() + "\r\n0\r\n");
    }
};

class share : public ::testing::Test {
protected:
    void SetUp() override {
        if (place("DESK1").empty() || place("SERVER").empty())
            GTEST_SKIP() << "skipped: no share here (these tests run through share_run)";
    }
};

// Whether every number from 1 to `count` has a shortcut on the server naming a document of its own in the
// files folder (as the desks name it, under `files`), holding its own name, and nothing else lies there.
void expect_one_document_a_number(const share_register& reg, const std::string& files, int count) {
    std::set<std::string> targets;
    int missing = 0, wrong = 0;
    for (int n = 1; n <= count; ++n) {
        const path link = reg.server / "links" / (std::to_string(n) + ".lnk");
        if (!fs::exists(link)) {
            ++missing;
            continue;
        }
        const std::optional<std::string> target =
            shell_link::read_target(read_bytes(link), system_code_page(), from_path(link.parent_path()));
        const path name = target ? to_path(*target).filename() : path();
        if (!target || to_path(*target).parent_path() != to_path(files) || !fs::exists(reg.server / "files" / name) ||
            read_bytes(reg.server / "files" / name) != from_path(name)) {
            ++wrong;
            continue;
        }
        targets.insert(*target);
    }
    EXPECT_EQ(missing, 0) << "numbers without a shortcut";
    EXPECT_EQ(wrong, 0) << "shortcuts that name no document of the files folder";
    EXPECT_EQ(targets.size(), static_cast<std::size_t>(count)) << "numbers sharing a document";
    EXPECT_EQ(entries(reg.server / "links"), static_cast<std::size_t>(count))
        << "the links folder holds more:" << temporary_files(reg.server / "links");
    EXPECT_EQ(entries(reg.server / "files"), static_cast<std::size_t>(count)) << "the files folder holds more";
}

// One desk on the share: a document from the share and one from the local disk are filed, each opens by
// its number, and «Изменить» writes sett.txt, which the other desk then reads.
TEST_F(share, a_desk_files_from_the_share_and_the_local_disk_opens_and_changes_settings) {
    const share_register reg(place("DESK1"), "one-desk");
    fs::create_directory(reg.root / "inbox");
    write_bytes(reg.root / "inbox" / "a.txt", "a.txt");
    test::temp_dir local;
    write_bytes(local / "b.txt", "b.txt");

    const sett_file file{reg.sett(), system_code_page(), &real_platform()};
    settings_list mas = load(file);
    try {
        EXPECT_EQ(file_document(file, mas, from_path(reg.root / "inbox" / "a.txt")), "1");
        EXPECT_EQ(file_document(file, mas, from_path(local / "b.txt")), "2");
    } catch (const failure& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(read_bytes(reg.server / "sett.txt"), reg.links() + "\r\n" + reg.files() + "\r\n2\r\n");
    expect_one_document_a_number(reg, reg.files(), 2);
    EXPECT_FALSE(fs::exists(local / "b.txt"));
    EXPECT_EQ(entries(reg.server / "inbox"), 0u);

    // Opening by number: the opener, a stand-in on PATH, is given the document on the share.
    const path bin = local / "bin", log = local / "opened.log";
    fs::create_directory(bin);
    write_bytes(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + from_path(log) + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (from_path(bin) + ":" + old_path).c_str(), 1);
    try {
        open_by_number(real_platform(), mas, "2");
    } catch (const failure& e) {
        ADD_FAILURE() << e.what();
    }
    ::setenv("PATH", old_path.c_str(), 1);
    for (int i = 0; i < 200 && !fs::exists(log); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(fs::exists(log) ? read_bytes(log) : "", from_path(reg.root / "files" / "b.txt") + "\n");

    // «Изменить»: the count, then the links folder as it is; the other desk reads what was written.
    try {
        change_setting(file, mas, setting::count, "7");
        change_setting(file, mas, setting::links_folder, mas[setting::links_folder]);
    } catch (const failure& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(read_bytes(reg.server / "sett.txt"), reg.links() + "\r\n" + reg.files() + "\r\n7\r\n");
    if (!place("DESK2").empty()) {
        const sett_file other{path(place("DESK2")) / reg.name / "sett.txt", system_code_page(), &real_platform()};
        const settings_list seen = load(other);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[setting::count], "7\n");
    }
    EXPECT_EQ(entries(reg.server), 4u) << "a temporary file was left beside sett.txt";
}

// The longest wait for the register's lock that a desk driver told, in seconds; none when it told none.
std::optional<double> told_longest_wait(const test::run_result& desk) {
    const std::string said = "longest lock wait: ";
    const std::size_t at = desk.out.rfind(said);
    if (at == std::string::npos) return std::nullopt;
    return std::stod(desk.out.substr(at + said.size())) / 1e6;
}

// Every desk got the register's lock within the wait after which a filing is refused, however often the
// other desk filed meanwhile: its longest wait, as the desk driver tells it (from asking for the lock to
// having the server's lock too), is under that limit. A desk that the lock let wait for its turn while
// the other desk filed again and again would reach it; so would one whose last try began just before the
// limit and took the server long to answer. (The limit itself, not a fraction of it: on this test's Samba
// a desk's request now and then waits 2 s while the server's connection process, failing on its own
// records, is replaced, and a wait may meet two of those.)
void expect_every_desk_had_its_turn(const std::vector<test::run_result>& results, const char* const names[]) {
    const double limit = std::chrono::duration<double>(sett_file{}.lock_wait).count();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::optional<double> told = told_longest_wait(results[i]);
        if (!told) {
            ADD_FAILURE() << names[i] << " did not tell its longest wait: " << results[i].out;
            continue;
        }
        const double seconds = *told;
        std::cout << names[i] << ": longest wait for the register's lock " << seconds << " s\n";
        EXPECT_LT(seconds, limit) << names[i] << " waited too long for its turn";
    }
}

// Two desks, each through its own client, at the same path of the share.
struct desk_pair {
    const char* first;
    const char* second;
};

class two_desks : public share, public ::testing::WithParamInterface<desk_pair> {};

// 100 documents from each desk, the first desk holding every filing of its own for a while after its
// document has moved, so that the second desk's filings fall into it: 200 numbers, each with its own
// document, the count at 200, nothing left over.
TEST_P(two_desks, filing_100_documents_each_at_once_hand_out_every_number_once) {
    const desk_pair desks = GetParam();
    std::string upper_second;
    for (const char* c = desks.second; *c; ++c)
        upper_second += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (place(upper_second.c_str()).empty()) GTEST_SKIP() << "skipped: no " << desks.second << " desk here";
    const std::string office = place("OFFICE");
    ASSERT_FALSE(office.empty());
    // Made through the first desk's mount, at the path both desks reach it by.
    const std::string folder = std::string("two-desks-") + desks.first + "-" + desks.second;
    const share_register made(place("DESK1"), folder);
    const path sett = path(office) / folder / "sett.txt";
    write_bytes(made.sett(), from_path(path(office) / folder / "links") + "\r\n" +
                                 from_path(path(office) / folder / "files") + "\r\n0\r\n");

    constexpr int per_desk = 100;
    std::vector<std::vector<std::string>> commands;
    const char* names[] = {desks.first, desks.second};
    for (int d = 0; d < 2; ++d) {
        const std::string inbox = "inbox" + std::to_string(d + 1);
        fs::create_directory(made.root / inbox);
        std::vector<std::string> c{SKRILON_SHARE_RUN,
                                   "--desk",
                                   names[d],
                                   SKRILON_DESK_DRIVER,
                                   "file",
                                   from_path(sett),
                                   from_path(path(office) / folder / inbox),
                                   std::to_string(per_desk),
                                   "desk" + std::to_string(d + 1)};
        if (d == 0) c.push_back("30");
        commands.push_back(c);
    }
    test::run_options options;
    options.capture_fd = 2;
    options.seconds = 240;
    std::vector<test::run_result> results(commands.size());
    std::vector<std::thread> threads;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < commands.size(); ++i)
        threads.emplace_back([&, i] { results[i] = test::run_program(commands[i], options); });
    for (auto& t : threads)
        t.join();
    std::cout << "two desks (" << desks.first << ", " << desks.second << "): " << 2 * per_desk << " filings in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() << " s\n";
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(test::exit_status(results[i]), 0)
            << names[i] << ": " << (results[i].timed_out ? "timed out; " : "") << results[i].out;
    expect_every_desk_had_its_turn(results, names);

    const share_register& reg = made;
    EXPECT_EQ(read_bytes(reg.server / "sett.txt"), from_path(path(office) / folder / "links") + "\r\n" +
                                                       from_path(path(office) / folder / "files") + "\r\n" +
                                                       std::to_string(2 * per_desk) + "\r\n");
    expect_one_document_a_number(reg, from_path(path(office) / folder / "files"), 2 * per_desk);
    for (const char* inbox : {"inbox1", "inbox2"})
        EXPECT_EQ(entries(reg.server / inbox), 0u) << inbox << " has documents left unfiled";
    EXPECT_EQ(entries(reg.server), 5u) << "a temporary file was left beside sett.txt";
}

// A desk that holds the lock for longer than a lock stands unrenewed keeps it while it lives: the other
// desk, through the other mount, is refused meanwhile. Killed, its lock is taken over within the
// stale-lock time, and the other desk's filing first finishes the one the kill cut short.
TEST_F(share, a_desk_killed_holding_the_lock_gives_way_within_the_stale_time_and_not_while_it_lives) {
    const std::string office = place("OFFICE");
    if (place("DESK2").empty() || office.empty()) GTEST_SKIP() << "skipped: no second desk here";
    const std::string folder = "killed-desk";
    const share_register made(place("DESK1"), folder);
    const path at = path(office) / folder;
    write_bytes(made.sett(), from_path(at / "links") + "\r\n" + from_path(at / "files") + "\r\n0\r\n");
    for (const char* inbox : {"inbox1", "inbox2"})
        fs::create_directory(made.root / inbox);
    const auto desk = [&](const char* which, const char* inbox, const char* name, std::vector<std::string> more) {
        std::vector<std::string> c{SKRILON_SHARE_RUN,     "--desk", which,
                                   SKRILON_DESK_DRIVER,   "file",   from_path(at / "sett.txt"),
                                   from_path(at / inbox), "1",      name};
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    // The first desk holds its filing for 12 s after the document has moved.
    std::vector<char*> argv;
    const std::vector<std::string> holder = desk("desk1", "inbox1", "a", {"12000"});
    for (const auto& a : holder)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const path lock = made.server / "links" / std::string(temp_names::lock);
    for (int i = 0; i < 200 && !fs::exists(made.server / "files" / "a-1.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(lock)) << "the first desk took no lock on the share";

    // Alive and filing for 5 s more than a lock stands unrenewed: the second desk waits 5 s and is refused.
    test::run_options options;
    options.capture_fd = 2;
    options.seconds = 60;
    const test::run_result refused = test::run_program(desk("desk2", "inbox2", "b", {}), options);
    EXPECT_EQ(test::exit_status(refused), 1) << refused.out;
    EXPECT_NE(refused.out.find("Waiting for the register's lock on the share"), std::string::npos) << refused.out;
    EXPECT_FALSE(fs::exists(made.server / "links" / "1.lnk")) << "a desk filed while the first held the lock";
    EXPECT_EQ(read_bytes(made.server / "sett.txt"),
              from_path(at / "links") + "\r\n" + from_path(at / "files") + "\r\n0\r\n");
    EXPECT_TRUE(fs::exists(made.server / "inbox2" / "b-1.txt"));

    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    const auto killed = std::chrono::steady_clock::now();
    const test::run_result after = test::run_program(desk("desk2", "inbox2", "b", {}), options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_EQ(test::exit_status(after), 0) << after.out;
    // The desk's own wait for the lock, as it tells it: the stale-lock time (4 s), one renewal (0.5 s) and
    // the desk's cached view of the file (1 s), counted from the last renewal before the kill. (Not the
    // time from the kill to the filing done: on a busy machine the desk's start and its filing take
    // seconds of their own, which say nothing of the lock.)
    const std::optional<double> waited = told_longest_wait(after);
    ASSERT_TRUE(waited) << "the desk did not tell its wait: " << after.out;
    EXPECT_LT(*waited, 4.0 + 0.5 + 1.0 + 1.0) << "the lock of the killed desk stood too long";
    std::cout << "killed desk: the other desk waited " << *waited << " s for the lock and filed " << seconds
              << " s after the kill\n";

    EXPECT_EQ(read_bytes(made.server / "sett.txt"),
              from_path(at / "links") + "\r\n" + from_path(at / "files") + "\r\n2\r\n");
    expect_one_document_a_number(made, from_path(at / "files"), 2);
    EXPECT_EQ(entries(made.server), 5u) << "a temporary file was left beside sett.txt";
}

INSTANTIATE_TEST_SUITE_P(table, two_desks, ::testing::Values(desk_pair{"desk1", "desk2"}, desk_pair{"desk1", "cifs"}),
                         [](const auto& p) { return std::string(p.param.first) + "_" + p.param.second; });

}  // namespace
}  // namespace skrilon
