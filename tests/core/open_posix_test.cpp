// Opening by number on Linux: our shortcut reader finds the target and the desktop opener (a stand-in
// on PATH that records what it was given) is started detached.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/platform.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

// A stand-in xdg-open first on PATH. It appends its arguments to opened.log; when a file "hold" exists
// it waits (at most 20 s) until the test removes it.
struct opener_fixture : test::register_fixture {
    std::string old_path;
    std::filesystem::path log, hold;

    void SetUp() override {
        test::register_fixture::SetUp();
        file.os = &real_platform();
        const auto bin = dir / "bin";
        std::filesystem::create_directory(bin);
        log = dir / "opened.log";
        hold = dir / "hold";
        write_bytes(bin / "xdg-open",
                    "#!/bin/sh\n"
                    "i=0\n"
                    "while [ -e '" +
                        from_path(hold) +
                        "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
                        "printf '%s\\n' \"$*\" >> '" +
                        from_path(log) + "'\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (from_path(bin) + ":" + old_path).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

    // What the opener was given, once it has written it (it runs on its own, so this waits a little).
    std::string opened(std::size_t lines) {
        for (int i = 0; i < 200; ++i) {
            if (std::filesystem::exists(log)) {
                std::string s = read_bytes(log);
                if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::filesystem::exists(log) ? read_bytes(log) : "";
    }
};

TEST_F(opener_fixture, a_filed_number_opens_its_document_every_time_it_is_asked) {
    write_sett(links() + "\n", files() + "\n", "6\n");
    file_document(file, mas, document("seven.txt"));
    open_by_number(*file.os, mas, "7");
    open_by_number(*file.os, mas, "7");
    const std::string filed = filed_path(files(), "seven.txt");
    EXPECT_EQ(opened(2), filed + "\n" + filed + "\n");
}

TEST_F(opener_fixture, texts_that_name_no_usable_shortcut_open_nothing) {
    write_sett(links() + "\n", files() + "\n", "6\n");
    file_document(file, mas, document("seven.txt"));
    file_document(file, mas, document("eight.txt"));
    std::filesystem::remove(to_path(filed_path(files(), "eight.txt")));  // target gone
    write_bytes(dir / "links" / "9.lnk", "not a shortcut at all");
    for (const char* typed : {" 7", "07", "7 ", "", "100", "8", "9", "..", "../links/7"}) {
        EXPECT_THROW(open_by_number(*file.os, mas, typed), failure) << "\"" << typed << "\"";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(opener_fixture, any_shortcut_in_the_links_folder_opens_by_its_name) {
    file_document(file, mas, document("report.txt"));
    std::filesystem::rename(dir / "links" / "1.lnk", dir / "links" / "отчёт.lnk");
    open_by_number(*file.os, mas, "отчёт");
    EXPECT_EQ(opened(1), filed_path(files(), "report.txt") + "\n");
}

TEST_F(opener_fixture, a_links_folder_ending_in_a_separator_is_used_as_built) {
    write_sett(links() + "/\n", files() + "\n", "0\n");
    file_document(file, mas, document("a.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "links" / "1.lnk"));
    open_by_number(*file.os, mas, "1");
    EXPECT_EQ(opened(1), filed_path(files(), "a.txt") + "\n");
}

TEST_F(opener_fixture, the_request_does_not_wait_for_the_opener_and_leaves_no_zombie) {
    file_document(file, mas, document("a.txt"));
    write_bytes(hold, "");
    open_by_number(*file.os, mas, "1");
    // The opener is still held: the request came back without it having written anything.
    EXPECT_FALSE(std::filesystem::exists(log));
    // Nothing of ours is left to reap: the opener belongs to init, not to us.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::filesystem::remove(hold);
    EXPECT_EQ(opened(1), filed_path(files(), "a.txt") + "\n");
}

TEST_F(opener_fixture, no_opener_on_path_is_a_clear_failure) {
    file_document(file, mas, document("a.txt"));
    ::setenv("PATH", from_path(dir / "empty").c_str(), 1);
    try {
        open_by_number(*file.os, mas, "1");
        ADD_FAILURE() << "opening without xdg-open did not fail";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("xdg-open"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace skrilon
