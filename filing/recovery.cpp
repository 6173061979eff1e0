#include "filing/recovery.h"

#include <algorithm>
#include <optional>

#include "filing/paths.h"
#include "filing/register_files.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"

namespace skrilon {
namespace {

using std::filesystem::path;

std::string slashes_alike(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

// A temporary file of the register that is of no more use: gone if it can be. One that stays (a clerk
// without the right to remove it) changes nothing the program reads, and the next change that makes
// one of that name replaces it.
void remove_quietly(const platform& os, const path& p) noexcept {
    try {
        if (os.kind(p) != file_kind::none) os.remove_file(p);
    } catch (const failure&) {
    }
}

// Whether the shortcut at `link` is a Shell Link that leads to `target`.
bool leads_to(const platform& os, const path& link, const std::string& target) {
    if (os.kind(link) != file_kind::regular) return false;
    const std::optional<std::string> bytes = os.read_file(link);
    if (!bytes || !shell_link::is_shell_link(*bytes)) return false;
    const std::optional<std::string> t =
        shell_link::read_target(*bytes, system_code_page(), from_path(link.parent_path()));
    return t && slashes_alike(*t) == slashes_alike(target);
}

// Every place a filing of this register touches, rebuilt from sett.txt as it is now and from the
// record's name and number only.
struct places {
    settings_list now;       // sett.txt
    std::string filed;       // files folder + name: the shortcut's target
    std::string link;        // links folder + number + ".lnk"
    path filed_at, link_at;  //
    path staged_link;        // the register's own temporary files of a filing
    path staged_count;       //
    path copy_in_files;      //
};

// Why the record cannot be settled in the register that sett.txt describes now; empty when it can.
std::string misfit(const sett_file& file, const filing_record& r, places& at) {
    const platform& os = *file.os;
    if (r.links_folder != at.now[setting::links_folder] || r.files_folder != at.now[setting::files_folder])
        return "it was written for the links folder " + in_quotes(r.links_folder) + " and the files folder " +
               in_quotes(r.files_folder) + ", and the settings file now names " +
               in_quotes(at.now[setting::links_folder]) + " and " + in_quotes(at.now[setting::files_folder]);
    // A plain name, which only the files folder can hold.
    const bool windows = path_separator == '\\';
    if (r.name.empty() || r.name == "." || r.name == ".." || document_name(r.name) != r.name ||
        r.name.find('\0') != std::string::npos || (windows && r.name.find(':') != std::string::npos) ||
        is_temp_name(r.name))
        return "its document's name " + in_quotes(r.name) + " is not one a document can be filed under";
    const std::optional<count_number> n = read_count(r.serial);
    if (!n || write_count(*n) != r.serial) return "its number " + in_quotes(r.serial) + " is not a count";

    at.filed = filed_path(at.now[setting::files_folder], r.name);
    at.link = shortcut_path(at.now[setting::links_folder], r.serial);
    try {
        at.filed_at = to_path(at.filed);
        at.link_at = to_path(at.link);
    } catch (const failure& e) {
        return e.what();
    }
    at.copy_in_files = folder_of(at.filed_at) / to_path(temp_names::copy);
    const path links_folder = folder_of(at.link_at), files_folder = folder_of(at.filed_at);
    if (same_file(os, at.filed_at, file.path)) return "its document's name is that of the settings file";
    if (same_name(r.name, r.serial + ".lnk") && same_file(os, files_folder, links_folder))
        return "the files folder is the links folder, and its document " + in_quotes(r.name) +
               " would lie where its own shortcut goes";
    return {};
}

// The count as sett.txt holds it now; nullopt when it holds none that reads as a number.
std::optional<count_number> count_now(const settings_list& now) {
    return now.size() > setting::count ? read_count(now[setting::count]) : std::nullopt;
}

settlement set_aside(const platform& os, const places& at, const filing_record& r, const std::string& why) {
    // The staged shortcut and the staged count hold no document; everything else stays as it is.
    remove_quietly(os, at.staged_link);
    remove_quietly(os, at.staged_count);
    return {settled::set_aside, "A filing cut short (of " + in_quotes(r.source) + " as number " + in_quotes(r.serial) +
                                    ") was set aside, since " + why +
                                    "; nothing it names was touched, and the register goes on."};
}

// The document lies whole in the files folder: it gets its shortcut and its number.
settlement finish(const sett_file& file, const places& at, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    try {
        check_shortcut_place(os, at.link_at, at.link);
    } catch (const failure&) {
        return set_aside(os, at, r,
                         "something that is not a Windows shortcut lies at the shortcut path " + in_quotes(at.link) +
                             ", so the document " + in_quotes(at.filed) +
                             " was left in the files folder without a number");
    }
    // What was staged is not taken on trust (any clerk of the register can write it): the shortcut is
    // written anew unless the one in place leads to the document already, and so is the count.
    remove_quietly(os, at.staged_link);
    remove_quietly(os, at.staged_count);
    if (!leads_to(os, at.link_at, at.filed)) os.save_shortcut(at.link_at, at.filed, path());
    change_in_sett(file, setting::count, r.serial, held);
    remove_quietly(os, at.copy_in_files);
    return {settled::finished, "A filing cut short was finished: " + in_quotes(at.filed) + " has the number " +
                                   r.serial + ". Should the document still lie where it was chosen too, at " +
                                   in_quotes(r.source) + ", that copy was left there."};
}

// The document never reached the files folder: what the filing staged goes.
settlement undo(const platform& os, const places& at, const filing_record& r) {
    remove_quietly(os, at.staged_link);
    remove_quietly(os, at.staged_count);
    remove_quietly(os, at.copy_in_files);
    return {settled::undone, "A filing cut short (of " + in_quotes(r.source) +
                                 ") was undone: the document did not reach the files folder and has no number."};
}

}  // namespace

settlement settle(const sett_file& file, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    places at;
    at.now = load(file, held);
    // The staged files of a filing lie beside the journal and sett.txt, whatever the record says.
    at.staged_link = folder_of(journal_path(at.now[setting::links_folder])) / to_path(temp_names::shortcut);
    at.staged_count = os.settings_staged(file.path, held);
    if (const std::string why = misfit(file, r, at); !why.empty()) return set_aside(os, at, r, why);

    const std::optional<count_number> count = count_now(at.now);
    const file_kind in_files = os.kind(at.filed_at);
    if (count && write_count(*count) == r.serial) {
        // The count was written, which is the filing's last step: it is only checked, never redone, so that
        // no shortcut of a number already handed out is written again.
        if (in_files != file_kind::regular || !leads_to(os, at.link_at, at.filed))
            return set_aside(os, at, r,
                             "the count already stands at " + r.serial + ", yet the document is not at " +
                                 in_quotes(at.filed) + " with its shortcut " + in_quotes(at.link));
        remove_quietly(os, at.staged_link);
        remove_quietly(os, at.staged_count);
        remove_quietly(os, at.copy_in_files);
        return {settled::finished, {}};
    }
    if (!count || write_count(plus_one(*count)) != r.serial)
        return set_aside(os, at, r,
                         "its number " + r.serial + " is neither the count in the settings file nor the one after it");
    if (in_files == file_kind::none) return undo(os, at, r);
    if (in_files != file_kind::regular)
        return set_aside(os, at, r, "something that is not an ordinary file lies at " + in_quotes(at.filed));
    // A move takes the document's name at once and whole, and a copy takes it only once it is whole and
    // on the disk: a file of the recorded size under that name is the document.
    const std::optional<file_facts> there = os.facts(at.filed_at);
    // Where the filesystem can neither rename without replacing nor link, a copy takes the document's
    // name through an empty file that it makes there first (the name was free when the filing was
    // planned); a filing stopped between the two left that empty file, which holds nothing of anyone's.
    if (there && there->size == 0 && r.size != 0) {
        os.remove_file(at.filed_at);
        return undo(os, at, r);
    }
    if (!there || there->size != r.size)
        return set_aside(os, at, r,
                         in_quotes(at.filed) + " is not the document that was being filed (" +
                             std::to_string(there ? there->size : 0) + " bytes, not " + std::to_string(r.size) +
                             "), so it was left in the files folder as it is");
    return finish(file, at, r, held);
}

std::filesystem::path journal_path(const std::string& links_folder) {
    return folder_of(to_path(shortcut_path(links_folder, "0"))) / to_path(temp_names::journal);
}

std::filesystem::path journal_path(const sett_file& file, const register_lock* held) {
    const settings_list now = load(file, held);
    return journal_path(now[setting::links_folder]);
}

bool finish_interrupted_filing(const sett_file& file, register_lock* held) {
    const platform& os = *file.os;
    // A write of sett.txt cut short is finished first, so that everything below reads a whole file.
    finish_interrupted_write(file, held);
    const path journal = journal_path(file, held);
    std::optional<std::string> bytes;
    std::string unreadable;
    try {
        bytes = os.read_file(journal);
    } catch (const failure& e) {
        unreadable = e.what();
    }
    if (!bytes && unreadable.empty()) {
        // No filing was cut short; a settings change cut short leaves at most its staged text.
        remove_quietly(os, os.settings_staged(file.path, held));
        return false;
    }
    settlement s;
    if (bytes && !record_closed(*bytes)) {
        // Cut short while it was being written: nothing had been staged or moved yet, since that waits
        // until the journal is on the disk. A settings change before it may have left its staged text.
        remove_quietly(os, os.settings_staged(file.path, held));
    } else if (const std::optional<filing_record> record = bytes ? read_record(*bytes) : std::nullopt) {
        try {
            s = settle(file, *record, held);
        } catch (const failure& e) {
            throw failure("Finishing the filing that was cut short, recorded in " + in_quotes(from_path(journal)) +
                          ", failed: " + e.what());
        }
    } else {
        remove_quietly(os, folder_of(journal) / to_path(temp_names::shortcut));
        remove_quietly(os, os.settings_staged(file.path, held));
        s = {settled::set_aside, "The journal " + in_quotes(from_path(journal)) + " was set aside, since " +
                                     (bytes ? std::string("it is not a record that this program writes")
                                            : "it cannot be read: " + unreadable) +
                                     "; nothing it names was touched, and the register goes on."};
    }
    if (!s.sentence.empty()) tell(file, s.sentence);
    // What could not be read may not be there at all (a read that failed for another reason).
    if (bytes || os.kind(journal) != file_kind::none) os.remove_file(journal);
    return s.how == settled::finished;
}

}  // namespace skrilon
