/*
 * Sets up a small register on disk for each test and checks that refused changes leave it alone.
 * SetUp makes the folders and writes the settings file through write_sett, which also loads it
 * back, so memory and disk start out equal. The lock check compares snapshots of the tree taken
 * before and after each attempt.
 */
#include "support/register_fixture.h"

#include <chrono>
#include <cstdio>

#include "filing/filing.h"
#include "filing/register.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "shell_link/shell_link.h"

namespace skrilon::test {

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    // Folders are entered too, so an empty one that appears or vanishes shows. Relative names as
    // keys, sorted by the map, make the result independent of the listing order.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = from_path(std::filesystem::relative(e.path(), root));
        out[rel] = e.is_regular_file() ? read_bytes(e.path()) : std::string("<folder>");
    }
    return out;
}

void expect_refused_by_the_lock(const sett_file& file, settings_list& mas, const std::string& document,
                                const std::filesystem::path& root) {
    const auto before = snapshot(root);
    const settings_list mas_before = mas;
    char seconds[32];
    // %g drops trailing zeros, so 250 ms becomes 0.25 and 1000 ms becomes 1, as the message is
    // expected to print them.
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(file.lock_wait.count()) / 1000.0);
    for (const bool filing : {true, false}) {
        SCOPED_TRACE(filing ? "a filing" : "a settings change");
        const auto t0 = std::chrono::steady_clock::now();
        try {
            if (filing)
                file_document(file, mas, document);
            else
                change_setting(file, mas, setting::links_folder, mas[setting::files_folder]);
            // This records the failure without leaving the function, so the checks below still
            // run. An exception other than failure would leave it.
            ADD_FAILURE() << "the change went through while another process held the lock";
        } catch (const failure& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find("Waiting for the register's lock on \"" + from_path(file.path) + "\" failed"),
                      std::string::npos)
                << why;
            EXPECT_NE(why.find("more than " + std::string(seconds) + " seconds, so nothing was changed"),
                      std::string::npos)
                << why;
        }
        EXPECT_GE(std::chrono::steady_clock::now() - t0, file.lock_wait) << "it did not wait";
        EXPECT_EQ(snapshot(root), before);
        EXPECT_EQ(mas, mas_before);
    }
}

void register_fixture::SetUp() {
    file.note = [this](const std::string& sentence) { notes.push_back(sentence); };
    std::filesystem::create_directory(dir / "links");
    std::filesystem::create_directory(dir / "files");
    std::filesystem::create_directory(dir / "inbox");
    write_sett(links() + "\n", files() + "\n", "0\n");
}

void register_fixture::write_sett(const std::string& links_line, const std::string& files_line,
                                  const std::string& count_line) {
    // Encoded in the code page that file carries, and then read back, so mas holds what load makes
    // of the file and not the text passed in.
    write_bytes(file.path, encode(file.cp, links_line + files_line + count_line));
    mas = load(file);
}

std::string register_fixture::document(const std::string& name, const std::string& bytes) {
    write_bytes(inbox(name), bytes);
    return from_path(inbox(name));
}

std::string register_fixture::target_of(const std::filesystem::path& link) const {
    std::optional<std::string> t =
        shell_link::read_target(read_bytes(link), system_code_page(), from_path(link.parent_path()));
    // A link without a target yields this text, so a comparison in a test fails readably instead
    // of throwing.
    return t.value_or("<no target>");
}

}  // namespace skrilon::test
