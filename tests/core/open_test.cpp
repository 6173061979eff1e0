// Opening by number: which path the typed text makes, and which texts open nothing.
#include <gtest/gtest.h>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "support/fake_platform.h"

namespace skrilon {
namespace {

TEST(open_by_number, joins_links_folder_separator_text_and_lnk_as_typed) {
    test::fake_platform fake;
    const std::string sep(1, path_separator);
    struct {
        std::string links, typed, expected;
    } cases[] = {
        {"L", "7", "L" + sep + "7.lnk"},
        {"L", " 7", "L" + sep + " 7.lnk"},
        {"L", "07", "L" + sep + "07.lnk"},
        {"L", "", "L" + sep + ".lnk"},
        {"L", "письмо", "L" + sep + "письмо.lnk"},
        {"L" + sep, "7", "L" + sep + sep + "7.lnk"},  // the separator is always put in
        {"", "7", sep + "7.lnk"},
    };
    for (const auto& c : cases) {
        fake.opened.clear();
        open_by_number(fake.os, {c.links, "F", "0"}, c.typed);
        ASSERT_EQ(fake.opened.size(), 1u) << c.typed;
        EXPECT_EQ(from_path(fake.opened[0]), c.expected);
    }
}

TEST(open_by_number, text_that_could_leave_the_links_folder_opens_nothing) {
    test::fake_platform fake;
    std::vector<std::string> leaving{".", "..", "../7", "a/b", "/etc/x", std::string("7\0.txt", 6)};
    // On Windows a backslash and a colon lead elsewhere too (a folder, a drive, a stream of a file); on
    // POSIX they are letters of a file name like any other, and such a file in the links folder opens.
    const std::vector<std::string> windows_only{"..\\7", "C:7", "\\\\server\\share\\7", "a:b"};
    if (path_separator == '\\') leaving.insert(leaving.end(), windows_only.begin(), windows_only.end());
    for (const std::string& typed : leaving)
        EXPECT_THROW(open_by_number(fake.os, {"L", "F", "0"}, typed), failure) << typed;
    EXPECT_TRUE(fake.opened.empty());
    if (path_separator == '\\') return;
    for (const std::string& typed : windows_only) {
        fake.opened.clear();
        open_by_number(fake.os, {"L", "F", "0"}, typed);
        ASSERT_EQ(fake.opened.size(), 1u) << typed;
        EXPECT_EQ(fake.opened[0], std::filesystem::path("L") / (typed + ".lnk")) << typed;
    }
}

TEST(open_by_number, reads_the_links_folder_at_the_moment_of_the_request) {
    test::fake_platform fake;
    settings_list mas{"old", "F", "0"};
    open_by_number(fake.os, mas, "1");
    mas[0] = "new";
    open_by_number(fake.os, mas, "1");
    ASSERT_EQ(fake.opened.size(), 2u);
    EXPECT_EQ(from_path(fake.opened[1]), shortcut_path("new", "1"));
}

}  // namespace
}  // namespace skrilon
