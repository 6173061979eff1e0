// The register's lock between real processes: children made with fork take it through the real OS
// services and say what they did through pipes, one letter at a time, so that the test can hold them at
// any point while another process waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <functional>
#include <thread>

#include "filing/filing.h"
#include "filing/register.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using namespace std::chrono_literals;

// A child process running `body(orders, reports)`: it reads one-letter orders on the first descriptor
// and writes one-letter reports on the second. It ends with status 0 when the body returns, 3 when it
// throws; an alarm ends it should the test never give its last order.
class child {
public:
    explicit child(const std::function<void(int, int)>& body) {
        int down[2], up[2];
        if (::pipe2(down, O_CLOEXEC) != 0 || ::pipe2(up, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            ::alarm(30);
            int status = 0;
            try {
                body(down[0], up[1]);
            } catch (...) {
                status = 3;
            }
            ::_exit(status);
        }
        ::close(down[0]);
        ::close(up[1]);
        orders_ = down[1];
        reports_ = up[0];
    }
    ~child() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(orders_);
        ::close(reports_);
    }
    child(const child&) = delete;
    child& operator=(const child&) = delete;

    bool started() const { return pid_ > 0; }
    void tell(char c) { (void)!::write(orders_, &c, 1); }
    // Whether the child reports `c` within `wait`.
    bool says(char c, std::chrono::milliseconds wait = 10s) {
        pollfd p{reports_, POLLIN, 0};
        char got = 0;
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 1 && ::read(reports_, &got, 1) == 1 && got == c;
    }
    // Its exit status, waited for a few seconds at most; -1 when it did not end by itself.
    int end() {
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10000);
        }
        return -1;
    }

    // In the child: waits for the next order, and reports.
    static void await(int orders) {
        char c = 0;
        if (::read(orders, &c, 1) != 1) ::_exit(4);
    }
    static void report(int reports, char c) { (void)!::write(reports, &c, 1); }

private:
    pid_t pid_ = -1;
    int orders_ = -1, reports_ = -1;
    bool ended_ = false;
};

// A process that takes the register's lock, reports 'L', and holds it until told.
std::function<void(int, int)> holder(const std::filesystem::path& sett) {
    return [sett](int orders, int reports) {
        const auto lock = real_platform().lock_register(sett, 5s);
        child::report(reports, 'L');
        child::await(orders);
    };
}

// Whether a fresh taker gets the lock within `wait`.
bool granted(const std::filesystem::path& sett, std::chrono::milliseconds wait) {
    try {
        real_platform().lock_register(sett, wait);
        return true;
    } catch (const failure&) {
        return false;
    }
}

using register_lock_between_processes = test::register_fixture;

TEST_F(register_lock_between_processes, a_lock_held_elsewhere_refuses_a_change_after_the_wait_with_nothing_changed) {
    child other(holder(file.path));
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.says('L')) << "the other process did not take the lock";

    file.lock_wait = 300ms;
    const std::string doc = document("a.txt");
    test::expect_refused_by_the_lock(file, mas, doc, dir.path);

    other.tell('x');
    EXPECT_EQ(other.end(), 0);
    EXPECT_EQ(file_document(file, mas, doc), "1") << "once the lock is free, the filing goes through";
}

// Process A holds the lock and changes sett.txt; process B has been waiting on the file it opened
// before the change. Neither B nor anyone who opens sett.txt afresh may hold the lock while A still
// does, and B, once A lets go, holds the lock of the file that is at the path.
TEST_F(register_lock_between_processes, the_lock_holds_across_a_change_of_sett_txt) {
    const sett_file real{file.path, file.cp, &real_platform()};
    child a([&](int orders, int reports) {
        const auto lock = real_platform().lock_register(real.path, 5s);
        child::report(reports, 'L');
        child::await(orders);
        change_in_sett(real, setting::count, "5");
        child::report(reports, 'R');
        child::await(orders);
    });
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(a.says('L'));
    child b([&](int orders, int reports) {
        child::report(reports, 'W');
        const auto lock = real_platform().lock_register(real.path, 10s);
        child::report(reports, 'G');
        child::await(orders);
    });
    ASSERT_TRUE(b.started());
    ASSERT_TRUE(b.says('W'));
    EXPECT_FALSE(b.says('G', 200ms)) << "B took the lock while A held it";

    a.tell('r');
    ASSERT_TRUE(a.says('R'));
    EXPECT_EQ(load(real)[2], "5\n") << "A's change went in";
    EXPECT_FALSE(granted(file.path, 200ms)) << "a process opening sett.txt afresh took the lock while A held it";
    EXPECT_FALSE(b.says('G', 200ms)) << "B took the lock while A still held it after its change";

    a.tell('x');
    EXPECT_EQ(a.end(), 0);
    ASSERT_TRUE(b.says('G')) << "B did not get the lock once A let go";
    EXPECT_FALSE(granted(file.path, 200ms)) << "B's lock is not on the file at the path";
    b.tell('x');
    EXPECT_EQ(b.end(), 0);
    EXPECT_TRUE(granted(file.path, 0ms));
}

// A process that waits for the lock sleeps in the kernel's queue until the lock is let go, and is woken
// then: it does not try again and again. Over a wait of 0.6 s a try every millisecond or two would be
// hundreds of times that the waiter was put to sleep and woken; queued, it is a handful.
TEST_F(register_lock_between_processes, a_waiting_process_sleeps_until_the_lock_is_let_go) {
    child other(holder(file.path));
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.says('L'));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        struct rusage before {};
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &before);
        const auto t0 = std::chrono::steady_clock::now();
        const auto lock = real_platform().lock_register(file.path, 5s);
        const auto waited = std::chrono::steady_clock::now() - t0;
        ::getrusage(RUSAGE_SELF, &after);
        const long sent[2] = {after.ru_nvcsw - before.ru_nvcsw,
                              static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count())};
        (void)!::write(report[1], sent, sizeof sent);
        ::_exit(0);
    }
    ::close(report[1]);
    std::this_thread::sleep_for(600ms);
    other.tell('x');
    long got[2] = {-1, -1};
    EXPECT_EQ(::read(report[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(waiter, &status, 0);
    EXPECT_EQ(other.end(), 0);
    EXPECT_GE(got[1], 500) << "the waiter had the lock before it was let go";
    EXPECT_LT(got[0], 50) << "the waiter was woken " << got[0] << " times while it waited " << got[1] << " ms";
}

// The file naming the holder of the lock on a share lies in a folder that every clerk may write to: a
// link put in its place to another file of this desk's user is not written through when the holder
// renews it.
TEST(share_lock_holder, a_link_in_the_holders_place_is_not_written_through) {
    test::temp_dir dir;
    test::write_bytes(dir / "кому-то.txt", "своё");
    std::filesystem::create_symlink(dir / "кому-то.txt", dir / "holder");
    EXPECT_THROW(real_platform().rewrite_file(dir / "holder", "desk 2"), failure);
    EXPECT_EQ(test::read_bytes(dir / "кому-то.txt"), "своё");
}

}  // namespace
}  // namespace skrilon
