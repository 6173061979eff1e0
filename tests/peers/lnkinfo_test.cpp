// lnkinfo (libyal's liblnk, Debian liblnk-utils) reads the shortcuts our MS-SHLLINK writer makes: it
// must find the target as the link's local path, also after a rewrite, and see the kept properties.
// lnkinfo is part of the project's install step, so a machine without it fails these tests.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/codepage.h"
#include "shell_link/shell_link.h"
#include "support/link_bytes.h"
#include "support/register_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon::shell_link {
namespace {

using test::run_result;

// Runs `program args...` found on PATH, with argv (no shell), and collects its standard output, which
// is read in the C locale whatever the user's locale is.
run_result run(const std::vector<std::string>& argv) {
    std::vector<std::string> in_c{"env", "LC_ALL=C"};
    in_c.insert(in_c.end(), argv.begin(), argv.end());
    run_result r = test::run_program(in_c);
    if (r.status < 0) ADD_FAILURE() << "cannot start " << argv[0] << " (it comes with the Debian package liblnk-utils)";
    EXPECT_FALSE(r.timed_out) << argv[0] << " did not end";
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

TEST(lnkinfo, sees_a_rewritten_link_with_its_new_target_and_kept_properties) {
    test::temp_dir dir;
    const auto link = dir / "7.lnk";
    // A shortcut as another program would have left it: our writer's file for the old target with a
    // description, working directory, arguments and icon location added.
    using namespace test::lnk;
    const std::string old =
        with_string_data(write("C:\\old\\letter.doc", facts, std::nullopt, cp1251()),
                         f_link_info | f_unicode | f_name | f_working_dir | f_arguments | f_icon,
                         {u"Письмо от поставщика", u"C:\\Рабочая папка", u"/p \"x y\"", u"C:\\icons\\doc.ico"});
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
