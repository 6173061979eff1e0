#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/platform.h"
#include "settings/sett.h"

namespace skrilon::reestr {

// What one number of the register comes to.
enum class entry_state {
    present,         // есть: its shortcut names a document in the files folder
    no_document,     // документа нет: the shortcut names a document that is gone
    no_shortcut,     // ярлыка нет: no N.lnk in the links folder
    not_a_shortcut,  // не ярлык: N.lnk is not a Windows shortcut, is broken or cannot be read
    outside_files,   // вне папки файлов: the document lies elsewhere than in the files folder
};

// The words the window and the command line show for a state.
const char* state_text(entry_state s);

// One number as the register holds it now.
struct entry {
    std::uint64_t number = 0;
    entry_state state = entry_state::no_shortcut;
    std::string link;                 // the shortcut path: links folder, separator, number, ".lnk"
    std::string date;                 // when the shortcut was last written, local time, "2026-12-19 14:05"; or empty
    std::string date_ru;              // the same as "19.12.2026 14:05"
    std::string document;             // the path its shortcut names; empty without one
    std::string problem;              // for not_a_shortcut: one sentence saying why
    std::optional<file_facts> facts;  // the document's, when it is there

    std::string name() const;    // the document's file name
    std::string folder() const;  // the path of the folder it lies in, as the shortcut spells it
};

// A register opened for reading: sett.txt loaded, its count read, the links folder found; a number's
// shortcut is looked up by its name, and the folder is listed once, when the check asks what else is there.
// Nothing here writes. Every refusal is a `failure` with one sentence (the register cannot be read as
// it is: no sett.txt, a count that is no number, a folder that cannot be listed). Rows may be read in
// any order, from several threads at once (the window reads on one while the check runs on another).
class register_reader {
public:
    // The highest count read: a register of more numbers than this is refused rather than read for
    // hours (a count typed with a few digits too many).
    static constexpr std::uint64_t most_numbers = 10'000'000;
    // A shortcut is a few hundred bytes; a file larger than this in its place is not one.
    static constexpr std::uint64_t largest_shortcut = 1 << 20;

    explicit register_reader(const sett_file& file);

    const sett_file& file() const { return file_; }
    const settings_list& mas() const { return mas_; }
    const std::string& links_folder() const { return mas_[setting::links_folder]; }
    const std::string& files_folder() const { return mas_[setting::files_folder]; }
    // How many numbers the register has: 1 to the count (none for a count below 1).
    std::uint64_t count() const { return count_; }

    // One number from 1 to the count (or a number above it that has a shortcut).
    entry read(std::uint64_t number) const;

    // Shortcuts named by a number above the count, in order.
    std::vector<std::uint64_t> numbers_above_count() const;
    // The names of the links folder's files that are no number's shortcut name (the register's own
    // temporary files aside), in natural name order.
    const std::vector<std::string>& other_links_files() const;
    // Whether a file's bytes are a whole Windows shortcut naming a target; `why` says what is wrong.
    std::optional<std::string> shortcut_target(const std::filesystem::path& p, std::string& why) const;
    // The names of the files directly in the files folder (not its subfolders), the register's temporary
    // files aside. Throws `failure` when the folder cannot be listed.
    std::vector<std::string> files_folder_documents() const;

private:
    bool in_files_folder(const std::string& document) const;
    // Lists the links folder once, when the check first asks (throws `failure` when it cannot).
    void list_links() const;
    std::optional<std::string> shortcut_target(const std::filesystem::path& p, const std::optional<file_facts>& f,
                                               std::string& why) const;

    sett_file file_;
    settings_list mas_;
    std::uint64_t count_ = 0;
    mutable std::once_flag listed_;
    mutable std::vector<std::uint64_t> numbered_;  // the numbers whose shortcut name is there, in order
    mutable std::vector<std::string> others_;
    std::optional<file_facts> files_folder_facts_;
    mutable std::mutex folders_lock_;
    mutable std::map<std::string, bool> folder_is_files_;
};

// Runs work(i) for every i below `count`, spread over a few threads: reading a register is thousands
// of small independent reads, which the OS serves side by side. Each i is run once; the calls return
// when all are done. A failure thrown by one is thrown here.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);

// Numbers first to last of the register, read side by side (for_each_index), in order.
std::vector<entry> read_range(const register_reader& reader, std::uint64_t first, std::uint64_t last);

// The number that a links folder's file name gives: "42.lnk" is 42 (".lnk" in any letter case on
// Windows); a name with a leading zero, a sign or anything else is no number's shortcut.
std::optional<std::uint64_t> number_of_link_name(std::string_view name);

}  // namespace skrilon::reestr
