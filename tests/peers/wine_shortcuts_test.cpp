// Shortcuts that Windows' own code wrote (Wine's WScript.Shell, saved by tests/win and kept in data/),
// read and rewritten by our Linux-side shell link code: the reader finds the target, and a rewrite to
// another target keeps what lnkinfo shows of every other property.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "os/codepage.h"
#include "shell_link/shell_link.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace skrilon::test {
namespace {

const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "data";

// lnkinfo's "Name : value" lines of one shortcut, code-page strings read as windows-1251, in the C
// locale; argv, no shell.
std::map<std::string, std::string> lnkinfo(const std::filesystem::path& link) {
    const run_result r = run_program({"env", "LC_ALL=C", "lnkinfo", "-c", "windows-1251", link.string()});
    if (exit_status(r) != 0)
        throw std::runtime_error("lnkinfo failed on " + link.string() +
                                 " (it comes with the Debian package liblnk-utils)");
    const std::string& out = r.out;
    std::map<std::string, std::string> fields;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || line.find("Link information") != std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(" \t"));
        key.erase(key.find_last_not_of(" \t") + 1);
        if (!fields.count(key)) fields[key] = line.substr(colon + 2);
    }
    return fields;
}

struct written_by_wine {
    const char* file;
    const char* target;
    bool has_properties;  // written with a description, arguments, a working directory or an icon
};

const written_by_wine cases[] = {
    {"wine_full.lnk", "C:\\users\\root\\Temp\\skrilon-test-886222161-7\\files\\old.txt", true},
    {"wine_minimized.lnk", "C:\\windows\\notepad.exe", true},
    {"wine_russian_texts.lnk", "C:\\users\\root\\Temp\\skrilon-test-886222161-7\\files\\old.txt", true},
    // Wine writes the LinkInfo path in the code page only: 1251 here.
    {"wine_russian_target.lnk", "C:\\users\\root\\Temp\\skrilon-test-596974193-0\\Архив писем\\Письмо №1 «срочно».txt",
     false},
};

TEST(wine_shortcuts, our_reader_finds_the_target_windows_wrote) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(shell_link::read_target(read_bytes(data / c.file), cp1251(), "C:\\links"), c.target);
    }
}

TEST(wine_shortcuts, a_rewrite_changes_the_target_and_keeps_every_other_property_lnkinfo_shows) {
    temp_dir dir;
    const std::string target = "C:\\Архив\\Новое письмо.txt";
    // What describes the target may change; everything else must read as before.
    const char* about_target[] = {"Local path",
                                  "Drive type",
                                  "Drive serial number",
                                  "Volume label",
                                  "File attribute flags",
                                  "Creation time",
                                  "Modification time",
                                  "Access time",
                                  "File size",
                                  "Number of items",
                                  "Item type",
                                  "Class type indicator",
                                  "Shell folder identifier",
                                  "Shell folder name",
                                  "Volume name",
                                  "Name",
                                  "Shell item"};
    for (const auto& c : cases) {
        if (!c.has_properties) continue;
        SCOPED_TRACE(c.file);
        const std::string before = read_bytes(data / c.file);
        const auto out = dir / c.file;
        write_bytes(out, shell_link::write(target, {}, before, cp1251()));
        EXPECT_EQ(shell_link::read_target(read_bytes(out), cp1251(), "C:\\links"), target);
        auto old_fields = lnkinfo(data / c.file);
        auto new_fields = lnkinfo(out);
        EXPECT_EQ(new_fields["Local path"], target);
        for (const char* key : about_target) {
            old_fields.erase(key);
            new_fields.erase(key);
        }
        EXPECT_EQ(new_fields, old_fields);
        EXPECT_FALSE(old_fields["Description"].empty()) << "the sample has properties to keep";
    }
}

}  // namespace
}  // namespace skrilon::test
