// Start-up of the real program: a settings file that cannot be loaded ends it with one line on stderr
// and status 1, before any window is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon {
namespace {

// Runs the program in `folder` on the offscreen platform and collects its stderr. The program ends at
// once when it refuses to start; one still up after 30 seconds has shown its window, and is ended.
test::run_result run_program(const std::filesystem::path& folder, const std::vector<std::string>& more_env = {},
                             int seconds = 30) {
    // A home and a cache of its own, which every user can write: fontconfig, which Qt asks for fonts,
    // says on stderr when it finds no writable cache folder (an ordinary user has no /var/cache one).
    test::temp_dir runtime, home;
    std::filesystem::permissions(runtime.path, std::filesystem::perms::owner_all);
    test::run_options o;
    o.folder = folder;
    o.env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.path.string(), "LC_ALL=C.UTF-8",
             "HOME=" + home.path.string(), "XDG_CACHE_HOME=" + (home / "cache").string()};
    o.env->insert(o.env->end(), more_env.begin(), more_env.end());
    o.capture_fd = 2;
    o.seconds = seconds;
    return test::run_program({SKRILON_PROGRAM}, o);
}

TEST(startup, a_settings_file_that_cannot_be_loaded_ends_the_program_with_one_line) {
    const struct {
        const char* name;
        const char* bytes;  // nullptr: no sett.txt at all
        const char* says;
    } cases[] = {
        {"missing", nullptr, "No such file"},
        {"empty", "", "no lines"},
        {"one line", "C:\\links\r\n", "only one line"},
        {"undecodable", "L\xff\nF\n0\n", "0xFF"},
    };
    for (const auto& c : cases) {
        test::temp_dir dir;
        if (c.bytes) test::write_bytes(dir / "sett.txt", c.bytes);
        const test::run_result r = run_program(dir.path);
        EXPECT_FALSE(r.timed_out) << c.name << ": the program was still running after 30 seconds";
        const std::string& err = r.out;
        EXPECT_EQ(test::exit_status(r), 1) << c.name;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("sett.txt"), std::string::npos) << c.name << ": " << err;
        EXPECT_FALSE(std::filesystem::exists(dir / "sett.txt") && !c.bytes) << "the program never creates sett.txt";
    }
}

// A power cut that cut the write of sett.txt short left it in part, and its whole text in the mark beside
// it: the program starts with that text, where the file alone would have ended it, and changes nothing
// (the next change writes the text in).
TEST(startup, a_settings_file_written_in_part_is_read_from_its_mark_and_the_program_starts) {
    test::temp_dir dir;
    std::filesystem::create_directories(dir / "links");
    std::filesystem::create_directories(dir / "files");
    const std::string whole = (dir / "links").string() + "\r\n" + (dir / "files").string() + "\r\n3\r\n";
    test::write_bytes(dir / "sett.txt", whole.substr(0, whole.find('\n') + 1));
    test::write_bytes(dir / ".skrilon-w.tmp", whole);
    const test::run_result r = run_program(dir.path, {}, 8);
    EXPECT_TRUE(r.timed_out) << "the program did not start: " << r.out;
    EXPECT_EQ(test::read_bytes(dir / "sett.txt"), whole.substr(0, whole.find('\n') + 1));
    EXPECT_EQ(test::read_bytes(dir / ".skrilon-w.tmp"), whole);
}

// A start loads no image-format plugin: the window icon is read as the PNG it is, and the menu bar's
// extension icon only when it is used. Told by the toolkit's own account of the plugins it loads, up to
// the refusal of a missing sett.txt (the main window and its menu bar are made by then), and over the
// first 8 seconds of a start that shows its window (ended then; a start takes well under one, and a
// sanitizer build on a busy machine a few).
TEST(startup, loads_no_image_format_plugin) {
    struct start_case {
        const char* what;
        bool with_register;
    };
    for (const start_case& c : {start_case{"refused", false}, start_case{"shown", true}}) {
        SCOPED_TRACE(c.what);
        test::temp_dir dir;
        if (c.with_register) {
            std::filesystem::create_directories(dir / "links");
            std::filesystem::create_directories(dir / "files");
            test::write_bytes(dir / "sett.txt",
                              (dir / "links").string() + "\r\n" + (dir / "files").string() + "\r\n0\r\n");
        }
        const test::run_result r = run_program(dir.path, {"QT_DEBUG_PLUGINS=1"}, c.with_register ? 8 : 30);
        EXPECT_EQ(r.timed_out, c.with_register) << r.out;
        std::istringstream lines(r.out);
        std::string line, loaded;
        bool platform = false;
        while (std::getline(lines, line)) {
            if (line.find("loaded library") == std::string::npos || line.find("unloaded") != std::string::npos)
                continue;
            if (line.find("platforms/") != std::string::npos) platform = true;
            if (line.find("imageformats/") != std::string::npos) loaded += "\n" + line;
        }
        EXPECT_TRUE(platform) << "the toolkit gave no account of the plugins it loads:\n" << r.out;
        EXPECT_EQ(loaded, "");
    }
}

}  // namespace
}  // namespace skrilon
