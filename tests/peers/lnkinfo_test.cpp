// lnkinfo (libyal's liblnk, Debian liblnk-utils) reads the shortcuts our MS-SHLLINK writer makes: it
// must find the target as the link's local path, also after a rewrite, and see the kept properties.
// lnkinfo is part of the project's install step, so a machine without it fails these tests.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/shell_link.h"
#include "settings/codepage.h"
#include "support/register_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace skrilon::shell_link {
namespace {

struct run_result {
    int status = -1;
    std::string out;
};

// Runs `program args...` found on PATH, with argv (no shell), and collects its standard output.
run_result run(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    run_result r;
    if (rc != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc)
                      << " (lnkinfo comes with the Debian package liblnk-utils)";
        return r;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    while (::waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

// The value of lnkinfo's line "<tab>Name<tabs>: value", or nullopt when it prints no such line.
std::optional<std::string> field(const std::string& out, const std::string& name) {
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::size_t start = line.find_first_not_of('\t');
        if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
        const std::size_t colon = line.find(": ", start + name.size());
        if (colon == std::string::npos || line.find_first_not_of('\t', start + name.size()) != colon) continue;
        return line.substr(colon + 2);
    }
    return std::nullopt;
}

const target_facts facts{0x20, 0x01D9000000000000ull, 0x01D9000000000000ull, 0x01D9000000000000ull, 1234};

struct lnkinfo_case {
    const char* what;
    std::string target;
};

TEST(lnkinfo, shows_our_target_as_the_local_path) {
    test::temp_dir dir;
    const lnkinfo_case cases[] = {
        {"ASCII", "/home/u/files/doc.pdf"},
        {"Cyrillic", "/home/u/файлы/Письмо №5 от 1 марта.docx"},
        {"Windows", "C:\\files\\doc.pdf"},
        {"beyond the code page", "/tmp/文書.pdf"},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto link = dir / (std::to_string(++serial) + ".lnk");
        test::write_bytes(link, write(c.target, facts, std::nullopt, cp1251()));
        const run_result r = run({"lnkinfo", link.string()});
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
        EXPECT_EQ(field(r.out, "Local path"), c.target) << r.out;
        EXPECT_EQ(field(r.out, "Drive type"), "Fixed (3)") << r.out;
    }
}

std::string le16(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string utf16_string(std::u16string_view s) {
    std::string out = le16(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s)
        out += le16(c);
    return out;
}

TEST(lnkinfo, sees_a_rewritten_link_with_its_new_target_and_kept_properties) {
    test::temp_dir dir;
    const auto link = dir / "7.lnk";
    // A shortcut as another program would have left it: our writer's file for the old target with a
    // description, working directory, arguments and icon location added.
    std::string old = write("C:\\old\\letter.doc", facts, std::nullopt, cp1251());
    const std::uint32_t flags = 0x82 | 0x04 | 0x10 | 0x20 | 0x40;
    old.replace(0x14, 4, le32(flags));
    old.resize(old.size() - 4);  // the terminal block goes after the strings
    old += utf16_string(u"Письмо от поставщика") + utf16_string(u"C:\\Рабочая папка") + utf16_string(u"/p \"x y\"") +
           utf16_string(u"C:\\icons\\doc.ico") + le32(0);
    test::write_bytes(link, old);
    const run_result before = run({"lnkinfo", link.string()});
    ASSERT_EQ(field(before.out, "Local path"), "C:\\old\\letter.doc") << before.out;
    ASSERT_EQ(field(before.out, "Description"), "Письмо от поставщика") << before.out;

    const std::string target = "/home/u/файлы/новое письмо.pdf";
    test::write_bytes(link, write(target, facts, test::read_bytes(link), cp1251()));
    const run_result r = run({"lnkinfo", link.string()});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.out;
    EXPECT_EQ(field(r.out, "Local path"), target) << r.out;
    EXPECT_EQ(field(r.out, "Description"), "Письмо от поставщика") << r.out;
    EXPECT_EQ(field(r.out, "Working directory"), "C:\\Рабочая папка") << r.out;
    EXPECT_EQ(field(r.out, "Command line arguments"), "/p \"x y\"") << r.out;
    EXPECT_EQ(field(r.out, "Icon location"), "C:\\icons\\doc.ico") << r.out;
}

// A filing whose number already has a shortcut (the count was set back), here one that Wine's
// WScript.Shell wrote: the shortcut now points at the new document and keeps its other properties.
struct filing_over_a_shortcut : test::register_fixture {};

TEST_F(filing_over_a_shortcut, keeps_description_arguments_and_working_directory) {
    const std::filesystem::path wine = std::filesystem::path(__FILE__).parent_path() / "data" / "wine_full.lnk";
    const std::string old = test::read_bytes(wine);
    const run_result before = run({"lnkinfo", wine.string()});
    test::write_bytes(dir / "links" / "1.lnk", old);
    file_document(file, mas, document("new letter.txt"));

    const run_result r = run({"lnkinfo", (dir / "links" / "1.lnk").string()});
    EXPECT_EQ(field(r.out, "Local path"), filed_path(files(), "new letter.txt")) << r.out;
    for (const char* kept : {"Description", "Command line arguments", "Working directory"}) {
        ASSERT_TRUE(field(before.out, kept).has_value()) << kept << " in the Wine shortcut: " << before.out;
        EXPECT_EQ(field(r.out, kept), field(before.out, kept)) << kept << ": " << r.out;
    }
}

}  // namespace
}  // namespace skrilon::shell_link
