// Desks sharing one register: real processes (desk_driver) filing and changing settings at once on one
// sett.txt, as clerks on a shared register, or the program started twice, do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <set>
#include <thread>

#include "filing/paths.h"
#include "os/codepage.h"
#include "os/platform.h"
#include "settings/count.h"
#include "settings/sett.h"
#include "shell_link/shell_link.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

using std::filesystem::path;

constexpr int desks = 4;
constexpr int filings_per_desk = 100;
constexpr int settings_changes = 80;

std::size_t entries(const path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// 4 desks file 100 documents each while a fifth applies the links folder 80 times: 400 documents
// with 400 different numbers, each number's shortcut naming its own document, the count at 400,
// and sett.txt whole (three lines, the folders as they were, the count never going back) whenever it
// is looked at meanwhile.
TEST(desks, four_desks_filing_at_once_hand_out_every_number_once_while_settings_change) {
    // On the disk, where every change waits for its flushes, so that a desk waits for the lock as long as
    // it does in an office: no desk may be refused.
    test::temp_dir dir;
    for (const char* d : {"links", "files"})
        std::filesystem::create_directory(dir / d);
    const std::string links = from_path(dir / "links"), files = from_path(dir / "files");
    const sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};
    test::write_bytes(file.path, links + "\r\n" + files + "\r\n0\r\n");

    std::vector<std::vector<std::string>> commands;
    for (int d = 1; d <= desks; ++d) {
        const path inbox = dir / ("inbox" + std::to_string(d));
        std::filesystem::create_directory(inbox);
        commands.push_back({SKRILON_DESK_DRIVER, "file", from_path(file.path), from_path(inbox),
                            std::to_string(filings_per_desk), "desk" + std::to_string(d)});
    }
    commands.push_back({SKRILON_DESK_DRIVER, "settings", from_path(file.path), std::to_string(settings_changes)});

    test::run_options options;
    options.capture_fd = 2;
    // On a disk shared with other work a flush can take long: the bound is for a desk that hangs.
    options.seconds = 180;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<test::run_result> results(commands.size());
    std::atomic<int> running{static_cast<int>(commands.size())};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < commands.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = test::run_program(commands[i], options);
            --running;
        });

    // Meanwhile sett.txt is always whole.
    int looks = 0, not_whole = 0;
    long long last = 0;
    while (running > 0) {
        ++looks;
        try {
            const settings_list mas = load(file);
            const std::optional<count_number> n = mas.size() == 3 ? read_count(mas[2]) : std::nullopt;
            if (mas.size() != 3 || mas[0] != links || mas[1] != files || !n || n->negative ||
                std::stoll(n->digits) < last) {
                ++not_whole;
            } else {
                last = std::stoll(n->digits);
            }
        } catch (const std::exception& e) {
            ++not_whole;
            ADD_FAILURE() << e.what();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "desks: " << desks * filings_per_desk << " filings and " << settings_changes << " settings changes in "
              << seconds << " s; sett.txt looked at " << looks << " times, not whole " << not_whole << " times\n";
    long long longest_wait_us = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(test::exit_status(results[i]), 0) << commands[i][1] << " " << commands[i].back() << ": "
                                                    << (results[i].timed_out ? "timed out; " : "") << results[i].out;
        const std::size_t at = results[i].out.find("longest lock wait: ");
        if (at != std::string::npos)
            longest_wait_us = std::max(longest_wait_us, std::stoll(results[i].out.substr(at + 19)));
    }
    std::cout << "desks: the longest wait for the lock was " << static_cast<double>(longest_wait_us) / 1000.0
              << " ms\n";
    EXPECT_EQ(not_whole, 0);

    const settings_list mas = load(file);
    ASSERT_EQ(mas.size(), 3u);
    EXPECT_EQ(mas[0], links);
    EXPECT_EQ(mas[1], files);
    const std::optional<count_number> count = read_count(mas[2]);
    ASSERT_TRUE(count);
    EXPECT_EQ(write_count(*count), std::to_string(desks * filings_per_desk));

    // Every number from 1 to 400 has a shortcut, and each names a document of its own, which holds its
    // own name; nothing else lies in the folders.
    std::set<std::string> targets;
    int missing = 0, wrong = 0;
    for (int n = 1; n <= desks * filings_per_desk; ++n) {
        const path link = dir / "links" / (std::to_string(n) + ".lnk");
        if (!std::filesystem::exists(link)) {
            ++missing;
            continue;
        }
        const std::optional<std::string> target =
            shell_link::read_target(test::read_bytes(link), system_code_page(), links);
        if (!target || to_path(*target).parent_path() != dir / "files" ||
            test::read_bytes(to_path(*target)) != from_path(to_path(*target).filename())) {
            ++wrong;
            continue;
        }
        targets.insert(*target);
    }
    EXPECT_EQ(missing, 0) << "numbers without a shortcut";
    EXPECT_EQ(wrong, 0) << "shortcuts that name no document of the files folder";
    EXPECT_EQ(targets.size(), static_cast<std::size_t>(desks * filings_per_desk)) << "numbers sharing a document";
    EXPECT_EQ(entries(dir / "links"), static_cast<std::size_t>(desks * filings_per_desk));
    EXPECT_EQ(entries(dir / "files"), static_cast<std::size_t>(desks * filings_per_desk));
    for (int d = 1; d <= desks; ++d)
        EXPECT_EQ(entries(dir / ("inbox" + std::to_string(d))), 0u) << "desk " << d << " left documents unfiled";
    EXPECT_EQ(entries(dir.path), 3u + desks) << "a temporary file was left beside sett.txt";
}

}  // namespace
}  // namespace skrilon
