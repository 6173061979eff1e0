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
// the lock, for the steps that replace sett.txt under it (commit_change, change_in_sett).
void under_register_lock(const sett_file& file, const std::function<void(register_lock& held)>& body);

// The count as sett.txt holds it now, read by the rules of the load (the third line exactly as read),
// put into mas[2] when it is another text than mas[2] holds (a line break at the end aside): under the
// register's lock the file's count is the truth, since another desk may have filed since this one last
// looked. A file with only two lines leaves mas without a count. Only the count is taken over; the
// folders stay as mas holds them.
void take_count_from_file(const sett_file& file, settings_list& mas);

// One "Изменить" of the settings window: under the register's lock, `value` is written as setting
// `index` into sett.txt (change_in_sett) and then, once that has returned, into mas[index]. Throws
// `failure` with sett.txt and mas unchanged.
void change_setting(const sett_file& file, settings_list& mas, int index, const std::string& value);

}  // namespace skrilon
