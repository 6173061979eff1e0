// Recovery on POSIX: what lies under a temporary name is taken only when it is an ordinary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "filing/filing.h"
#include "filing/recovery.h"
#include "os/codepage.h"
#include "os/platform.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"
#include "support/register_fixture.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;
using recovery_links = test::register_fixture;

TEST_F(recovery_links, a_symbolic_link_as_the_staged_count_never_becomes_sett_txt) {
    const std::string doc = document("a.txt", "the letter");
    const std::string filed = filed_path(files(), "a.txt");
    shell_link::target_facts facts;
    facts.file_size = 10;
    write_bytes(staged_shortcut_path(files()), shell_link::write(filed, facts, std::nullopt, system_code_page()));
    // Text that fits, elsewhere, reached through a link under the staged count's name.
    write_bytes(dir / "elsewhere.txt", links() + "\r\n" + files() + "\r\n1\r\n");
    std::filesystem::create_symlink(dir / "elsewhere.txt", fake.os.settings_staged(file.path, nullptr));
    std::filesystem::rename(to_path(doc), to_path(filed));

    EXPECT_TRUE(finish_interrupted_filing(file));
    struct stat st {};
    ASSERT_EQ(::lstat(file.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "sett.txt became a link";
    EXPECT_EQ(load(file)[2], "1\n");
    EXPECT_EQ(target_of(dir / "links" / "1.lnk"), filed);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fake.os.settings_staged(file.path, nullptr))));
    EXPECT_EQ(read_bytes(dir / "elsewhere.txt"), links() + "\r\n" + files() + "\r\n1\r\n");
}

// A FIFO under the name of a filing's record (an earlier version's journal, the staged shortcut) or of
// the staged count neither blocks the next change nor stops it.
TEST_F(recovery_links, a_fifo_as_a_record_is_set_aside_and_the_register_goes_on) {
    int serial = 0;
    for (const std::filesystem::path& p :
         {journal_path(file), staged_shortcut_path(files()), fake.os.settings_staged(file.path, nullptr)}) {
        SCOPED_TRACE(from_path(p));
        notes.clear();
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        const std::string doc = document("a" + std::to_string(serial) + ".txt");
        EXPECT_EQ(file_document(file, mas, doc), std::to_string(++serial));
        const bool a_record = p != fake.os.settings_staged(file.path, nullptr);
        ASSERT_EQ(notes.size(), a_record ? 1u : 0u);
        if (a_record) {
            EXPECT_NE(notes[0].find("set aside"), std::string::npos) << notes[0];
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(p)));
    }
}

}  // namespace
}  // namespace skrilon
