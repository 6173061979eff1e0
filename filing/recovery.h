#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/sett.h"

namespace skrilon {

// What one filing is about to do, written and flushed beside sett.txt (temp_names::journal) before
// anything is staged or moved, and removed when the filing has ended. A filing cut short (the program
// killed, the power gone) is found by it and finished or undone before the register is changed again.
struct filing_record {
    std::string sett;               // the settings file of the register, as the program names it
    std::string links_folder;       // mas[0] and mas[1] as the filing used them
    std::string files_folder;       //
    std::string source;             // the document path as chosen
    std::string filed;              // where it goes: the shortcut's target
    std::string link;               // the shortcut path
    std::string serial;             // the number it gets
    std::uint64_t source_size = 0;  // the document when the filing was planned
    std::int64_t source_write_time = 0;
};

// The record as the bytes of the journal, and back. read_record takes only bytes that write_record
// makes (whole, with its closing line); anything else is nullopt.
std::string write_record(const filing_record& record);
std::optional<filing_record> read_record(std::string_view bytes);

// Where the journal of this register lies: beside sett.txt.
std::filesystem::path journal_path(const sett_file& file);

// Finishes or undoes a filing that was cut short, so that the change that follows starts from a whole
// register: a filing whose document lies in the files folder is finished (its shortcut and count put in
// place), one whose document is still where it was chosen is undone (everything staged removed), and a
// document found in both places ends up in one. Afterwards none of the register's temporary files is
// left and the journal is gone. It looks at a fixed set of names and never lists a folder. A journal
// that does not fit this register (other folders, names it cannot have written) makes it refuse with a
// sentence, touching nothing. Called at the start of every change of the register; start-up does not
// call it. Returns true when it finished a filing, so that the count in sett.txt moved on.
bool finish_interrupted_filing(const sett_file& file);

}  // namespace skrilon
