#pragma once
#include <filesystem>
#include <string>

#include "filing/journal.h"
#include "settings/sett.h"

namespace skrilon {

// Where the journal of a register lies: in its links folder, which every filing writes to anyway (the
// folder of sett.txt may be one the clerk cannot write to). The second form reads the links folder from
// sett.txt as it is now.
std::filesystem::path journal_path(const std::string& links_folder);
std::filesystem::path journal_path(const sett_file& file);

// Finishes or undoes a filing that was cut short, so that the change that follows starts from a whole
// register: a filing whose document lies in the files folder is finished (its shortcut and count put in
// place), one whose document is still where it was chosen is undone (everything staged removed), and a
// document found in both places ends up in one. Afterwards none of the register's temporary files is
// left and the journal is gone. It looks at a fixed set of names and never lists a folder. A journal
// that does not fit this register (other folders, names it cannot have written) makes it refuse with a
// sentence, touching nothing. Called at the start of every change of the register; start-up does not
// call it. Returns true when it finished a filing, so that the count in sett.txt moved on. `held` is the
// register's lock it runs under, handed on when it replaces sett.txt.
bool finish_interrupted_filing(const sett_file& file, register_lock* held = nullptr);

}  // namespace skrilon
