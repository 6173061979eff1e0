#include "filing/register.h"

#include <algorithm>

#include "filing/recovery.h"
#include "os/platform.h"

namespace skrilon {

void under_register_lock(const sett_file& file, const std::function<void(register_lock& held)>& body) {
    const std::unique_ptr<register_lock> lock = file.os->lock_register(file.path, file.lock_wait);
    // A filing cut short (at this desk or another) is finished or undone first, so every change starts
    // from a whole register.
    finish_interrupted_filing(file, lock.get());
    body(*lock);
}

namespace {

std::string_view without_break(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

}  // namespace

void take_settings_from_file(const sett_file& file, settings_list& mas, const register_lock* held) {
    const settings_list now = load(file, held);
    mas.resize(std::max(mas.size(), std::size_t{setting::count}));
    mas[setting::links_folder] = now[setting::links_folder];
    mas[setting::files_folder] = now[setting::files_folder];
    if (now.size() > setting::count && mas.size() > setting::count &&
        without_break(now[setting::count]) == without_break(mas[setting::count]))
        return;  // the same count: mas keeps its text (a filing leaves it without the line's break)
    mas.resize(setting::count);
    if (now.size() > setting::count) mas.push_back(now[setting::count]);
}

void change_setting(const sett_file& file, settings_list& mas, int index, const std::string& value) {
    under_register_lock(file, [&](register_lock& held) {
        change_in_sett(file, index, value, &held);
        const auto at = static_cast<std::size_t>(index);
        if (mas.size() <= at) mas.resize(at + 1);
        mas[at] = value;
    });
}

}  // namespace skrilon
