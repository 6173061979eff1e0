#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "filing/paths.h"
#include "settings/sett.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace skrilon::test {

// Every file below a folder with its bytes: two snapshots are equal only when nothing was added,
// removed or changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// While another process holds the register's lock: a filing of `document` and a settings change, each
// waiting file.lock_wait (set it short), are refused with the lock's sentence, and the folder `root`
// and mas are as they were.
void expect_refused_by_the_lock(const sett_file& file, settings_list& mas, const std::string& document,
                                const std::filesystem::path& root);

// A register in a temporary folder: links/, files/, inbox/ with documents to file, and sett.txt with
// absolute folder paths, used through the real OS services wrapped in a fake that can fail any call.
struct register_fixture : ::testing::Test {
    temp_dir dir;
    fake_platform fake;
    sett_file file{dir / "sett.txt", cp1251(), &fake.os};
    settings_list mas;
    std::vector<std::string> notes;  // what the changes told on their way (sett_file::note)

    std::string links() const { return from_path(dir / "links"); }
    std::string files() const { return from_path(dir / "files"); }
    std::filesystem::path inbox(const std::string& name) const { return dir.path / "inbox" / name; }

    void SetUp() override;
    // Writes sett.txt from the three lines (the count line as given, break included) and loads mas.
    void write_sett(const std::string& links_line, const std::string& files_line, const std::string& count_line);
    // A document in inbox/ with the given bytes.
    std::string document(const std::string& name, const std::string& bytes = "letter");
    // The target that the shortcut file names, read with our reader.
    std::string target_of(const std::filesystem::path& link) const;
};

}  // namespace skrilon::test
