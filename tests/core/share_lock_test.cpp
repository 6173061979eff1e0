// The lock that a file server keeps, for desks whose own locks stay on their machine: taken, kept,
// refused while its holder lives, taken over from a holder that died. Here on a local folder with the
// real services and short times; tests/share runs it through a real server and two clients.
#include "filing/share_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr share_lock_timing quick{.renew_every = 50ms, .stale_after = 400ms};

struct share_lock_test : ::testing::Test {
    test::temp_dir dir;
    fs::path at(std::string_view name) const { return dir.path / to_path(name); }
    std::unique_ptr<share_lock> take(std::chrono::milliseconds wait) {
        return std::make_unique<share_lock>(real_platform(), dir.path, clock_type::now() + wait, wait, quick);
    }
    // What a desk that died just now left: the folder, and the file naming it unless it died before
    // writing it.
    void leave_dead(std::string_view name, bool with_holder) {
        fs::create_directory(at(name));
        if (with_holder) test::write_bytes(at(name) / "holder", "skrilon register lock\nholder gone 1\nrenewed 3\n");
    }
};

TEST_F(share_lock_test, the_lock_is_a_folder_naming_its_holder_renewed_while_held_and_gone_when_dropped) {
    {
        std::unique_ptr<share_lock> lock = take(1s);
        ASSERT_TRUE(fs::is_directory(at(temp_names::lock)));
        const std::string first = test::read_bytes(at(temp_names::lock) / "holder");
        EXPECT_NE(first.find("holder " + this_desk() + " "), std::string::npos) << first;
        std::this_thread::sleep_for(4 * quick.renew_every);
        EXPECT_NE(test::read_bytes(at(temp_names::lock) / "holder"), first) << "the holder did not renew it";
        EXPECT_NO_THROW(lock->check_kept());
    }
    EXPECT_TRUE(fs::is_empty(dir.path)) << "the lock or a place in line was left";
}

TEST_F(share_lock_test, a_desk_waits_while_the_holder_lives_and_is_refused_at_its_deadline) {
    std::unique_ptr<share_lock> holder = take(1s);
    // Held for longer than a lock stands unrenewed: it is renewed all along, so it is never stale.
    const auto t0 = clock_type::now();
    try {
        take(3 * quick.stale_after);
        ADD_FAILURE() << "a second desk took the lock while its holder lived";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("Waiting for the register's lock on the share"), std::string::npos)
            << e.what();
    }
    EXPECT_GE(clock_type::now() - t0, 3 * quick.stale_after);
    EXPECT_NO_THROW(holder->check_kept());
    EXPECT_FALSE(fs::exists(at(temp_names::lock_queue))) << "the refused desk left its place in line";
    holder.reset();
    EXPECT_NO_THROW(take(0ms)) << "the lock let go is free at once";
}

TEST_F(share_lock_test, what_a_desk_that_died_left_stands_until_it_is_stale_and_then_gives_way) {
    struct left_by_a_dead_desk {
        const char* what;
        std::string_view name;
        bool with_holder;
    };
    for (const left_by_a_dead_desk& c : {left_by_a_dead_desk{"its lock", temp_names::lock, true},
                                         {"its lock, before it named itself", temp_names::lock, false},
                                         {"its place in line", temp_names::lock_queue, true},
                                         {"its token of a take-over", temp_names::lock_break, false}}) {
        SCOPED_TRACE(c.what);
        leave_dead(c.name, c.with_holder);
        // The token of a take-over only stops a take-over: a dead one and a dead lock together.
        if (c.name == temp_names::lock_break) leave_dead(temp_names::lock, true);
        {
            std::unique_ptr<share_lock> lock;
            const auto t0 = clock_type::now();
            try {
                lock = take(10 * quick.stale_after);
            } catch (const failure& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            // Not before it is stale (less the steps in which the filesystem keeps its times).
            EXPECT_GE(clock_type::now() - t0, quick.stale_after - 50ms);
            EXPECT_NE(test::read_bytes(at(temp_names::lock) / "holder").find(this_desk()), std::string::npos);
            EXPECT_NO_THROW(lock->check_kept());
        }
        EXPECT_TRUE(fs::is_empty(dir.path)) << "something was left after the lock was dropped";
    }
}

// What a clerk made under the names of the share's lock is no lock: a file, or a folder holding more than a
// lock does. Once it is as old as a dead desk's lock, it gives way too, and nothing of the clerk's is lost:
// a file is removed as the register's own leftovers are, and a folder is set aside with what it holds.
TEST_F(share_lock_test, what_a_clerk_made_under_its_names_gives_way_once_stale) {
    struct planted {
        const char* what;
        std::string_view name;
        bool folder;
        bool with_holder = false;
    };
    for (const planted& c :
         {planted{"a file under the lock's name", temp_names::lock, false},
          {"a file under the place in line", temp_names::lock_queue, false},
          {"a file under the token of a take-over", temp_names::lock_break, false},
          {"a folder of notes under the lock's name", temp_names::lock, true},
          {"a folder of notes under the place in line", temp_names::lock_queue, true},
          {"a dead desk's lock with a clerk's note in it", temp_names::lock, true, true},
          {"a folder of notes under the file that asks for the server's time", temp_names::clock, true}}) {
        SCOPED_TRACE(c.what);
        if (c.folder) {
            leave_dead(c.name, c.with_holder);
            test::write_bytes(at(c.name) / "note.txt", "a clerk's note");
        } else {
            test::write_bytes(at(c.name), "a clerk's file");
        }
        // The token of a take-over only stops a take-over, and the server's time is asked for to judge a
        // lock stale: each stands in the way of a dead lock's.
        if (c.name == temp_names::lock_break || c.name == temp_names::clock) leave_dead(temp_names::lock, true);
        {
            std::unique_ptr<share_lock> lock;
            try {
                lock = take(10 * quick.stale_after);
            } catch (const failure& e) {
                ADD_FAILURE() << e.what();
                fs::remove_all(dir.path);
                fs::create_directory(dir.path);
                continue;
            }
            EXPECT_NE(test::read_bytes(at(temp_names::lock) / "holder").find(this_desk()), std::string::npos);
            EXPECT_NO_THROW(lock->check_kept());
        }
        const fs::path aside = at(std::string(c.name) + " set aside 1");
        if (c.folder) {
            EXPECT_EQ(test::read_bytes(aside / "note.txt"), "a clerk's note");
            fs::remove_all(aside);
        }
        EXPECT_TRUE(fs::is_empty(dir.path)) << "something was left after the lock was dropped";
        fs::remove_all(dir.path);
        fs::create_directory(dir.path);
    }
}

// Two desks filing one document after another as fast as they can: the one that lets the lock go does not
// take it again while the other stands in line for it, so their turns alternate.
TEST_F(share_lock_test, two_desks_filing_without_a_pause_take_turns) {
    struct turn {
        int desk;
        clock_type::time_point asked, letting_go;
    };
    constexpr int each = 15;
    std::mutex guard;
    std::vector<turn> turns;
    // A desk's first turn does what only a first one does (on Windows, under Wine, that is slow): once
    // each desk has had one, uncounted, both begin the counted turns together.
    std::latch warm(2);
    const auto desk = [&](int d) {
        try {
            take(20 * quick.stale_after).reset();
        } catch (const failure& e) {
            ADD_FAILURE() << "desk " << d << ": " << e.what();
        }
        warm.arrive_and_wait();
        for (int i = 0; i < each; ++i) {
            const auto asked = clock_type::now();
            try {
                std::unique_ptr<share_lock> lock = take(20 * quick.stale_after);
                std::this_thread::sleep_for(30ms);
                const auto letting_go = clock_type::now();
                lock.reset();
                const std::lock_guard<std::mutex> g(guard);
                turns.push_back({d, asked, letting_go});
            } catch (const failure& e) {
                ADD_FAILURE() << "desk " << d << ": " << e.what();
                return;
            }
        }
    };
    std::thread first(desk, 0), second(desk, 1);
    first.join();
    second.join();
    ASSERT_EQ(turns.size(), 2u * each);
    std::sort(turns.begin(), turns.end(), [](const turn& a, const turn& b) { return a.letting_go < b.letting_go; });
    // A desk's second turn in a row is one too many when the other desk had asked for the lock (and stood
    // in line, a moment later) before the first of the two was let go.
    std::string order, twice;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        order += static_cast<char>('A' + turns[i].desk);
        if (i == 0 || turns[i].desk != turns[i - 1].desk) continue;
        const auto other = std::find_if(turns.begin() + static_cast<std::ptrdiff_t>(i), turns.end(),
                                        [&](const turn& t) { return t.desk != turns[i].desk; });
        if (other != turns.end() && other->asked + 10ms < turns[i - 1].letting_go) twice += " " + std::to_string(i);
    }
    EXPECT_EQ(twice, "") << "the turns, in order: " << order << "; taken twice in a row at:" << twice;
}

TEST_F(share_lock_test, a_holder_whose_lock_another_desk_took_over_is_told_so) {
    std::unique_ptr<share_lock> lock = take(1s);
    // As a desk that judged it stale and took it over leaves it: its own name in the file.
    test::write_bytes(at(temp_names::lock) / "holder", "skrilon register lock\nholder another desk 2\nrenewed 0\n");
    try {
        lock->check_kept();
        ADD_FAILURE() << "the lost lock was not noticed";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("was taken over by another desk"), std::string::npos) << e.what();
    }
    lock.reset();
    EXPECT_TRUE(fs::exists(at(temp_names::lock) / "holder")) << "the desk removed a lock that was no longer its own";
}

}  // namespace
}  // namespace skrilon
