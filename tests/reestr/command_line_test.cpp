// The command line's refusals: bad input gets one clear sentence and exit 2, and changes nothing; help
// in Russian and English.
#include "reestr/core/command_line.h"
#include "os/path_text.h"
#include "reestr_support.h"

namespace skrilon::test {
namespace {

// Runs commands against a small register and checks status, stdout, stderr and the folder
// afterwards; the argument parser is also called directly, without a register. The refusals share
// one test, which rebuilds the register by hand before each case. Tests of commands that only read
// compare the folder before and after, and the test of an interrupted settings write goes on to
// file a document, which does change it.
struct command_line_test : reestr_fixture {};

TEST_F(command_line_test, bad_input_is_told_in_one_sentence_with_exit_2) {
    shortcut(1, document("Письмо.pdf"));
    set_count("1");
    struct {
        const char* name;
        // Damages the register before the command runs. It is left empty where the arguments alone
        // are at fault, and must then not be called: an empty std::function throws.
        std::function<void(command_line_test&)> make;
        std::vector<std::string> args;
        // A part of the expected sentence, enough to tell the refusals apart: "сорок" fails as no
        // whole number, 99999999999 as a whole number that is too large.
        const char* said;
    } cases[] = {
        {"an unknown command", {}, {"lsit"}, "unknown command \"lsit\""},
        {"an unknown option", {}, {"list", "--all"}, "unknown option \"--all\""},
        {"find without text", {}, {"find"}, "find takes one text"},
        {"list with a text", {}, {"list", "x"}, "list takes no text"},
        {"file without paths", {}, {"file"}, "file needs at least one"},
        {"no settings file", [](command_line_test& t) { std::filesystem::remove(t.file.path); }, {"check"}, "sett.txt"},
        {"a settings file of two lines",
         [](command_line_test& t) {
             // Writes the two folder lines and stops, so the third line, which holds the count, is
             // absent.
             write_bytes(t.file.path, encode(t.file.cp, from_path(t.links()) + "\r\n" + from_path(t.files()) + "\r\n"));
         },
         {"list"},
         "no count on its third line"},
        {"a count that is no number",
         [](command_line_test& t) { t.set_count("сорок"); },
         {"list"},
         "is not a whole number"},
        {"a count of too many numbers",
         [](command_line_test& t) { t.set_count("99999999999"); },
         {"check"},
         "more numbers than skrilon-reestr reads"},
        {"a links folder that is not there",
         [](command_line_test& t) { std::filesystem::rename(t.links(), t.dir / "links-gone"); },
         {"list"},
         "the links folder"},
        {"a files folder that is not there",
         [](command_line_test& t) { std::filesystem::rename(t.files(), t.dir / "files-gone"); },
         {"check"},
         "the files folder"},
        {"a path to file that is not there", {}, {"file", "нет такого.pdf"}, "\"нет такого.pdf\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run inside one GoogleTest test, so the fixture is renewed by hand: tear down,
        // empty the folder, set up again. Without this a renamed folder or a removed sett.txt
        // would carry over into the next case. GoogleTest's own TearDown at the end pairs with the
        // last SetUp here.
        TearDown();
        std::filesystem::remove_all(dir.path);
        std::filesystem::create_directory(dir.path);
        SetUp();
        shortcut(1, document("Письмо.pdf"));
        set_count("1");
        if (c.make) c.make(*this);
        // Must follow make, or the damage itself would look like a change made by the command.
        const std::string before = tree_of(dir.path);
        const ran r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(tree_of(dir.path), before);
    }
}

// A shortcut's target is whatever any clerk saved: its escapes and line breaks reach neither the terminal
// nor a script reading the rows.
TEST_F(command_line_test, a_target_with_control_characters_is_listed_on_one_line_without_them) {
    shortcut(1, "C:\\a\x1b]0;title\x07\tb\nc.pdf");
    set_count("1");
    const ran r = run({"list"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // Three tabs separate the four fields of a row; the tab inside the target would be a fourth if
    // it came through raw.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\t'), 3) << r.out;
    EXPECT_EQ(r.out.find_first_of("\x1b\x07\r"), std::string::npos) << r.out;
    // Each control character becomes \x and two capital hex digits, so the tab before "b" reads
    // \x09b. The path's own backslashes stay single.
    EXPECT_NE(r.out.find("\tC:\\a\\x1B]0;title\\x07\\x09b\\x0Ac.pdf\n"), std::string::npos) << r.out;
}

// A write of sett.txt that a power cut left in part, with its whole text in the mark beside it: each
// command reads the register as the write meant it, not refused for a file of one line; reading changes
// nothing, and `file`, under the lock, finishes the write first.
TEST_F(command_line_test, a_settings_file_written_in_part_is_read_whole_from_its_mark) {
    shortcut(1, document("Письмо.pdf"));
    set_count("1");
    const std::string whole = read_bytes(file.path);
    const auto mark = dir / ".skrilon-w.tmp";
    std::filesystem::create_directory(dir / "inbox");
    const std::string reply = document("Ответ.pdf", "ответ", dir / "inbox");
    // Cuts after the first line break, which leaves the links folder's line and neither the files
    // folder nor the count.
    write_bytes(file.path, whole.substr(0, whole.find('\n') + 1));
    write_bytes(mark, whole);
    const std::string before = tree_of(dir.path);
    const ran listed = run({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.substr(0, 2), "1\t") << listed.out;
    EXPECT_EQ(tree_of(dir.path), before);
    // The count in the mark is 1, so the new document gets number 2.
    const ran filed = run({"file", reply});
    EXPECT_EQ(filed.status, 0) << filed.err;
    EXPECT_EQ(filed.out.substr(0, 2), "2\t") << filed.out;
    EXPECT_FALSE(std::filesystem::exists(mark));
    // Only the count differs from the text in the mark. It is looked for from the end, since a
    // folder path ending in 1 would match "1\r\n" too.
    EXPECT_EQ(read_bytes(file.path), whole.substr(0, whole.rfind("1\r\n")) + "2\r\n");
}

TEST_F(command_line_test, help_in_russian_and_english) {
    // Each spelling prints both languages at once, on stdout and with status 0.
    for (const char* ask : {"--help", "-h", "help"}) {
        const ran r = run({ask});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Вызов:"), std::string::npos);
        EXPECT_NE(r.out.find("Usage:"), std::string::npos);
        for (const char* command : {"list", "find", "check", "export --csv", "file", "--settings"})
            EXPECT_NE(r.out.find(command), std::string::npos) << command;
    }
}

TEST(arguments, only_no_command_opens_the_window) {
    using reestr::parse_arguments;
    using reestr::wants_window;
    EXPECT_TRUE(wants_window(parse_arguments({})));
    EXPECT_TRUE(wants_window(parse_arguments({"--settings", "/x/sett.txt"})));
    EXPECT_FALSE(wants_window(parse_arguments({"list"})));
    EXPECT_FALSE(wants_window(parse_arguments({"--help"})));
    // A parse error must not open the window either, so that the refusal can be told.
    EXPECT_FALSE(wants_window(parse_arguments({"--bogus"})));
    // A lone "--" ends the options and is itself dropped, so a file name that starts with dashes
    // can still be given. --settings is also accepted after the command, with its value joined by
    // "=".
    const reestr::request r = parse_arguments({"file", "--settings=/r/sett.txt", "--", "--скан.pdf", "a"});
    EXPECT_EQ(r.command, "file");
    EXPECT_EQ(r.settings.value_or(""), "/r/sett.txt");
    EXPECT_EQ(r.operands, (std::vector<std::string>{"--скан.pdf", "a"}));
    // The parser reports a missing value in the request's error field instead of throwing.
    EXPECT_EQ(parse_arguments({"list", "--settings"}).error, "--settings needs a value.");
}

}  // namespace
}  // namespace skrilon::test
