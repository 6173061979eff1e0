// A desk that holds old folders in memory, killed in the middle of its filing: a real process
// (clerk_tool) that loaded sett.txt before another desk changed both folders, killed by SIGKILL as soon
// as its move has returned.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "filing/filing.h"
#include "filing/recovery.h"
#include "filing/register.h"
#include "os/platform.h"
#include "support/register_fixture.h"
#include "support/run_program.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::snapshot;

struct stale_case {
    const char* name;
    std::vector<std::string> options;  // how clerk_tool moves and where it dies
    bool both_places;                  // the document lies at its source too afterwards
};

class stale_desk : public test::register_fixture, public ::testing::WithParamInterface<stale_case> {};

TEST_P(stale_desk, killed_at_its_move_costs_the_next_desk_nothing) {
    EXPECT_EQ(file_document(file, mas, document("early.txt")), "1");
    const settings_list remembered = mas;  // desk B loaded sett.txt here
    for (const char* d : {"links2", "files2"})
        std::filesystem::create_directory(dir / d);
    const std::string links2 = from_path(dir / "links2"), files2 = from_path(dir / "files2");
    change_setting(file, mas, setting::links_folder, links2);
    change_setting(file, mas, setting::files_folder, files2);
    const auto old_links = snapshot(dir / "links"), old_files = snapshot(dir / "files");

    const std::string b_doc = document("from-b.txt", "desk B's letter");
    std::vector<std::string> argv{SKRILON_CLERK_TOOL, "file",        from_path(file.path), b_doc,
                                  "--remember",       remembered[0], remembered[1],        remembered[2]};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    const test::run_result b = test::run_program(argv);
    ASSERT_TRUE(WIFSIGNALED(b.status) && WTERMSIG(b.status) == SIGKILL) << "status " << b.status << ": " << b.out;
    ASSERT_TRUE(std::filesystem::exists(staged_shortcut_path(files2)))
        << "desk B did not file into the register as it is";

    // Desk C, started afresh, files its own letter into the register as sett.txt now says.
    settings_list desk_c = load(file);
    EXPECT_EQ(file_document(file, desk_c, document("from-c.txt", "desk C's letter")), "3");
    EXPECT_EQ(target_of(dir / "links2" / "3.lnk"), filed_path(files2, "from-c.txt"));
    // B's document exists: it was filed as 2 when its filing was finished.
    EXPECT_EQ(target_of(dir / "links2" / "2.lnk"), filed_path(files2, "from-b.txt"));
    EXPECT_EQ(read_bytes(dir / "files2" / "from-b.txt"), "desk B's letter");
    EXPECT_EQ(std::filesystem::exists(b_doc), GetParam().both_places);
    if (GetParam().both_places) {
        EXPECT_EQ(read_bytes(b_doc), "desk B's letter");
    }
    EXPECT_EQ(load(file)[2], "3\n");
    // Nothing went into the folders the register left.
    EXPECT_EQ(snapshot(dir / "links"), old_links);
    EXPECT_EQ(snapshot(dir / "files"), old_files);
}

INSTANTIATE_TEST_SUITE_P(table, stale_desk,
                         ::testing::Values(stale_case{"renamed", {"--die-after", "rename_noreplace"}, false},
                                           stale_case{"copied", {"--across", "--die-after", "copy_noreplace"}, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace skrilon
