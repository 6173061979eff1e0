// The copy across filesystems, on the real OS side: the copy takes the document's name only when the name
// is free, and never replaces what someone put there while it was being made.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "os/failure.h"
#include "os/platform.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

using test::read_bytes;
using test::write_bytes;

// While the copy of a large document is being written under its temporary name, another program saves a
// file under the document's name: the copy is refused, that file keeps its bytes, the copy goes, and the
// document stays whole.
TEST(copy_noreplace, never_replaces_a_file_that_took_the_name_while_the_copy_was_made) {
    test::temp_dir dir;
    const auto from = dir / "letter.pdf";
    const auto to = dir / "files" / "letter.pdf";
    std::filesystem::create_directory(dir / "files");
    const std::string document(32u << 20, 'd');
    write_bytes(from, document);
    const auto staged = dir / "files" / std::string(temp_names::copy);

    std::atomic<bool> done{false}, planted{false};
    std::thread other([&] {
        while (!done && !std::filesystem::exists(staged)) {
        }
        if (done) return;
        write_bytes(to, "someone else's file");
        planted = true;
    });
    bool refused = false;
    try {
        real_platform().copy_noreplace(from, to);
    } catch (const failure&) {
        refused = true;
    }
    done = true;
    other.join();
    ASSERT_TRUE(planted) << "the copy was done before the other file could be saved";
    EXPECT_TRUE(refused);
    EXPECT_EQ(read_bytes(to), "someone else's file");
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_EQ(read_bytes(from), document);
}

}  // namespace
}  // namespace skrilon
