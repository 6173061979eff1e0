#pragma once
#include <functional>
#include <string>

#include "settings/sett.h"

namespace skrilon {

// Runs `body` under the register's lock: the one exclusive lock on sett.txt that every instance of the
// program takes, on every desk sharing the register, around each change of the register (a filing,
// a settings change). The lock is waited for up to file.lock_wait; not granted by then, the change is
// refused with a sentence that says so, and nothing has been changed. The lock goes when `body` ends,
// on every way out. This is the one place where every change of the register begins. `body` is handed
// the lock, for the steps of the change that read and write sett.txt through it.
// Where desks reach the register through a client whose locks stay on their own machine (a FUSE mount
// of a share), the lock is also one that the file server keeps (filing/share_lock.h), within the same wait.
//
// How a change cut short is looked for first: by finish_interrupted_filing, or, for a filing, where its
// own staging finds it: only what staging cannot find is looked for, `body` runs under a lock that is not
// settled, and where its staging meets a name taken (temp_name_taken), everything is settled and `body`
// runs again, under a settled lock, from the start. Nothing has moved by then: the count and the record
// are staged before the document moves, and what `body` staged before goes when it throws.
enum class cut_short { settled_first, found_by_staging };
void under_register_lock(const sett_file& file, const std::function<void(register_lock& held)>& body,
                         cut_short look = cut_short::settled_first);

// Throws `failure` when the lock on a share that this change holds was taken over by another desk; does
// nothing where there is none. Called right before a change writes what other desks rely on.
void check_register_lock_kept();

// The three settings as sett.txt holds them now, read by the rules of the load, put into mas: under the
// register's lock the file is the truth, since another desk may have filed or changed a folder since
// this one last looked, and a desk that filed into folders it remembers would file outside the
// register. The count's text is taken when it is another text than mas[2] holds (a line break at the end
// aside); a file with only two lines leaves mas without a count.
// Under the register's lock (`held`), the text is the one the lock read.
void take_settings_from_file(const sett_file& file, settings_list& mas, const register_lock* held = nullptr);

// One "Изменить" of the settings window: under the register's lock, `value` is written as setting
// `index` into sett.txt (change_in_sett) and then, once that has returned, into mas[index]. Throws
// `failure` with sett.txt and mas unchanged.
void change_setting(const sett_file& file, settings_list& mas, int index, const std::string& value);

}  // namespace skrilon
