#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "os/platform.h"
#include "settings/sett.h"
#include "support/temp_dir.h"

namespace skrilon::test {

// A register on the real filesystem, made file by file for one case: links/, files/, inbox/ (documents
// from elsewhere) and sett.txt with absolute folder paths in this system's code page.
struct reestr_fixture : ::testing::Test {
    temp_dir dir;
    sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};

    std::filesystem::path links() const { return dir / "links"; }
    std::filesystem::path files() const { return dir / "files"; }
    std::filesystem::path inbox() const { return dir / "inbox"; }

    void SetUp() override;
    // sett.txt's three lines: the two folders and `count` (its line break added).
    void set_count(const std::string& count);
    // A document with `bytes` in `folder` (the files folder unless said); its path as text.
    std::string document(const std::string& name, const std::string& bytes = "письмо",
                         const std::filesystem::path& folder = {});
    // N.lnk in the links folder, a Windows shortcut naming `target`.
    void shortcut(std::uint64_t number, const std::string& target);
    // Any file in the links folder.
    void links_file(const std::string& name, const std::string& bytes);

    // The command line run in this process with `args` and --settings naming this sett.txt.
    struct ran {
        int status = -1;
        std::string out, err;
    };
    ran run(std::vector<std::string> args) const;

    // A path or line with this register's folder written as "R" and every separator as '/', so a case
    // reads the same on every OS.
    std::string shown(std::string text) const;
};

// Every file below a folder with its bytes: equal snapshots mean nothing was added, removed or changed.
std::string tree_of(const std::filesystem::path& root);

}  // namespace skrilon::test
