// Shortcuts cut short or with bytes changed anywhere, in a number's place: each is read as a shortcut
// or as «не ярлык», and list and check end with a sentence, never a crash (the reader under them is the
// fuzzed one; this runs its callers over the same kind of input).
#include "os/path_text.h"
#include "reestr/core/check.h"
#include "reestr/core/command_line.h"
#include "reestr/core/register_view.h"
#include "reestr_support.h"

namespace skrilon::test {
namespace {

struct hostile_links_test : reestr_fixture {};

TEST_F(hostile_links_test, cut_or_changed_shortcuts_are_read_safely) {
    shortcut(1, document("Письмо.pdf"));
    set_count("1");
    const std::string whole = read_bytes(links() / "1.lnk");
    std::vector<std::string> variants;
    for (std::size_t n = 0; n < whole.size(); n += 4)
        variants.push_back(whole.substr(0, n));
    // Every byte changed once, to all ones or all zeros by turns (a size, offset or count grows huge or
    // drops to nothing).
    for (std::size_t at = 0; at < whole.size(); ++at) {
        std::string b = whole;
        b[at] = at % 2 ? char(0x00) : static_cast<char>(0xFF);
        variants.push_back(b);
    }
    int unreadable = 0;
    for (const std::string& bytes : variants) {
        links_file("1.lnk", bytes);
        const reestr::register_reader reader(file);
        const reestr::entry e = reader.read(1);
        if (e.state == reestr::entry_state::not_a_shortcut) {
            ++unreadable;
            EXPECT_FALSE(e.problem.empty());
        }
        EXPECT_NO_THROW(reestr::check_register(reader));
    }
    // Most cuts break it; the whole file and some changes (in fields nobody reads) do not.
    EXPECT_GT(unreadable, 0);
    EXPECT_LT(unreadable, static_cast<int>(variants.size()));
    const ran r = run({"list"});
    EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
}

}  // namespace
}  // namespace skrilon::test
