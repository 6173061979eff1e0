#include "filing/register.h"

#include <algorithm>
#include <optional>

#include "filing/paths.h"
#include "filing/recovery.h"
#include "filing/register_files.h"
#include "filing/share_lock.h"
#include "os/failure.h"
#include "os/platform.h"
#include "os/quote.h"

namespace skrilon {
namespace {

// The lock on the share that this process holds, for check_register_lock_kept.
share_lock* held_on_share = nullptr;

struct share_lock_slot {
    std::optional<share_lock> lock;
    ~share_lock_slot() {
        held_on_share = nullptr;
        lock.reset();
    }
};

}  // namespace

void under_register_lock(const sett_file& file, const std::function<void(register_lock& held)>& body, cut_short look) {
    const auto deadline = std::chrono::steady_clock::now() + file.lock_wait;
    const std::unique_ptr<register_lock> lock = file.os->lock_register(file.path, file.lock_wait);
    // Where this desk's locks do not reach the file server, the desks of other machines do not see the
    // lock just taken: the server's own lock is taken too, in the links folder that sett.txt names.
    share_lock_slot on_share;
    if (file.os->locks_stay_local(file.path)) {
        settings_list now;
        try {
            now = load(file, lock.get());
        } catch (const failure&) {
            // A write cut short may have left the text torn; it is whole again once finished.
            if (!finish_interrupted_write(file, lock.get())) throw;
            now = load(file, lock.get());
        }
        // The lock lies in the links folder: without one, this sentence says why nothing can be changed.
        const auto links = folder_of(journal_path(now[setting::links_folder]));
        if (file.os->kind(links) != file_kind::directory)
            throw failure("the links folder " + in_quotes(now[setting::links_folder]) + " is not an existing folder.");
        on_share.lock.emplace(*file.os, links, deadline, file.lock_wait);
        held_on_share = &*on_share.lock;
        // The text the local lock read may be older than the server's lock: another desk may have written
        // sett.txt between the two. It is read again, under both.
        lock->text.reset();
    }
    // A filing cut short (at this desk or another) is finished or undone first, so every change starts
    // from a whole register; a filing finds most of what one leaves where it stages its own files
    // (cut_short::found_by_staging).
    if (look == cut_short::found_by_staging) {
        finish_what_staging_cannot_find(file, lock.get());
        lock->settled = false;
        try {
            body(*lock);
            return;
        } catch (const temp_name_taken&) {
        }
        lock->settled = true;
    }
    finish_interrupted_filing(file, lock.get());
    body(*lock);
}

void check_register_lock_kept() {
    if (held_on_share) held_on_share->check_kept();
}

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
        const sett_change change = prepare_change_in_sett(file, index, value, &held);
        try {
            check_register_lock_kept();
        } catch (...) {
            discard_change(file, change);
            throw;
        }
        try {
            commit_change(file, change, &held);
        } catch (const change_kept_in_mark& e) {
            // The new text is the register's, and the next change writes it in.
            tell(file,
                 "The setting was changed, though the settings file does not hold it yet: " + std::string(e.what()));
        }
        const auto at = static_cast<std::size_t>(index);
        if (mas.size() <= at) mas.resize(at + 1);
        mas[at] = value;
    });
}

}  // namespace skrilon
