#pragma once
#include <filesystem>
#include <string>

#include "filing/journal.h"
#include "settings/sett.h"

namespace skrilon {

// Where the program's earlier versions put the journal of a register: in its links folder. The second
// form reads the links folder from sett.txt as it is now.
std::filesystem::path journal_path(const std::string& links_folder);
std::filesystem::path journal_path(const sett_file& file, const register_lock* held = nullptr);

// Where a filing records itself now, in the files folder, which the move writes to and flushes anyway:
// its staged shortcut, or, where the OS stages none (platform::stages_shortcut), its record file.
std::filesystem::path staged_shortcut_path(const std::string& files_folder);
std::filesystem::path record_path(const std::string& files_folder);

// What became of a filing cut short.
enum class settled {
    finished,   // its document lay in the files folder: it has its shortcut and the count its number
    undone,     // its document was not in the files folder: what it had staged is gone
    set_aside,  // it could not be settled inside the register: told in the sentence, nothing else done
};
struct settlement {
    settled how = settled::undone;
    std::string sentence;  // what the clerk is told; empty when there is nothing to tell
};

// The one place that decides what a filing cut short becomes, from what it recorded and from the
// register as sett.txt describes it now. It acts inside the register only: every name it touches is
// rebuilt from sett.txt's folders, the document's name and the number, and it never removes, moves,
// renames or writes anything but the shortcut of that number, the count, and the register's own
// temporary files in the links folder, the files folder and beside sett.txt; the document's source is
// never looked at. A document that lies whole (of the recorded size) in the files folder is finished;
// one that does not lie there is undone; anything else (a record for other folders or a number the
// count cannot have, something else under the document's name or at the shortcut path) is set aside,
// and setting aside removes only the staged shortcut and the staged count, which hold no document.
// Throws `failure` only when the OS refuses what settling needs (sett.txt unreadable, the shortcut or
// the count not written), so that a later change can try again.
settlement settle(const sett_file& file, const filing_record& record, register_lock* held = nullptr);

// Finishes, undoes or sets aside a filing cut short, tells its sentence (sett_file::note), and removes
// its record, so that the change that follows starts from a whole register; nothing a file of the
// register holds can make it refuse. The record is, in this order: a journal of an earlier version in
// the links folder; the staged shortcut in the files folder (or, where the OS stages none, the record
// file there), which names the filed document, and whose number is the count's next one, or the count
// when that number's shortcut leads to the document already; else the staged count, when it holds the
// count's next number and that number's shortcut leads into the files folder (the shortcut has taken its
// name and the count has not been written). Otherwise only a staged count left by a settings change cut
// short goes. It looks at a fixed set of names and never lists a folder. Called at the start of every change of the
// register; start-up does not call it. Returns true when it finished a filing, so that the count in sett.txt moved on.
// A write of sett.txt cut short is finished before anything else (finish_interrupted_write), so that all of this reads
// a whole file.
bool finish_interrupted_filing(const sett_file& file, register_lock* held = nullptr);

// The part of finish_interrupted_filing that a filing's staging cannot find: a write of sett.txt cut short,
// and a journal of an earlier version. Everything else a filing cut short leaves lies under the names that
// a filing stages its count and its record under, and a filing made under a lock that is not settled
// (register_lock::settled) makes them only where nothing lies: its first such name found taken is what
// tells it to settle everything (finish_interrupted_filing) and begin again.
void finish_what_staging_cannot_find(const sett_file& file, register_lock* held);

}  // namespace skrilon
