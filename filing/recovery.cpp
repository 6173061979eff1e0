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

// Where the program's earlier versions staged a filing's shortcut: beside their journal, in the links
// folder.
path earlier_staged_shortcut_path(const std::string& links_folder) {
    return folder_of(journal_path(links_folder)) / to_path(temp_names::shortcut);
}

// A temporary file of the register that is of no more use: gone if it can be (a folder under its name
// is set aside). One that stays (a clerk without the right to remove it) changes nothing the program
// reads, and the next change that makes one of that name replaces it.
void remove_quietly(const sett_file& file, const path& p) noexcept {
    try {
        remove_register_file(file, p);
    } catch (const failure&) {
    }
}

// A folder under the name of one of the register's files is no record of anything: it is set aside
// (remove_register_file), and nothing else is done for it. True when one lay there.
bool folder_set_aside(const sett_file& file, const path& p) {
    if (file.os->kind(p) != file_kind::directory) return false;
    remove_register_file(file, p);
    return true;
}

// Whether the shortcut at `link` is a Shell Link that leads to `target`.
bool leads_to(const platform& os, const path& link, const std::string& target) {
    if (os.kind(link) != file_kind::regular) return false;
    const std::optional<std::string> bytes = os.read_file(link);
    return bytes && shell_link::is_shell_link(*bytes) && shortcut_leads_to(*bytes, link, target);
}

// Every place a filing of this register touches, rebuilt from sett.txt as it is now and from the
// record's name and number only.
struct places {
    settings_list now;       // sett.txt
    std::string filed;       // files folder + name: the shortcut's target
    std::string link;        // links folder + number + ".lnk"
    path filed_at, link_at;  //
    path staged_link;        // the register's own temporary files of a filing: the staged shortcut
    path old_staged_link;    // (and where the earlier versions staged it, in the links folder), the
    path record_file;        // record file, the staged count and the copy on its way
    path staged_count;       //
    path copy_in_files;      //
};

// What the staged files of a filing are, whatever the record says: none of them holds a document.
void remove_staged(const sett_file& file, const places& at) {
    for (const path* p : {&at.staged_link, &at.old_staged_link, &at.record_file, &at.staged_count})
        if (!p->empty()) remove_quietly(file, *p);
}

// What a settled filing leaves: a copy of its document on its way first, while the record that leads
// to it is still there (a crash between the two then leaves no copy that nothing settles), then the
// staged files.
void remove_copy_then_staged(const sett_file& file, const places& at) {
    remove_quietly(file, at.copy_in_files);
    remove_staged(file, at);
}

// "of X" for a sentence: where the document was chosen, or, when the record does not know that, its name.
std::string of_document(const filing_record& r) {
    return r.source.empty() ? "of a document named " + in_quotes(r.name) : "of " + in_quotes(r.source);
}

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

settlement set_aside(const sett_file& file, const places& at, const filing_record& r, const std::string& why) {
    // The staged shortcut and the staged count hold no document; everything else stays as it is.
    remove_staged(file, at);
    return {settled::set_aside, "A filing cut short (" + of_document(r) + " as number " + in_quotes(r.serial) +
                                    ") was set aside, since " + why +
                                    "; nothing it names was touched, and the register goes on."};
}

// A settling in one folder that failed after its count was staged: the staged count goes once the staged
// shortcut records the filing, staged again from the number's shortcut where it took the number, so that
// the next change of the register settles the filing. Where it cannot be staged again, the staged count
// stays: with the number's shortcut leading to the document, it is the record then.
void discard_unless_record(const sett_file& file, const places& at, const sett_change& count) noexcept {
    const platform& os = *file.os;
    try {
        if (os.kind(at.staged_link) == file_kind::none) stage_record_again(os, at.link_at, at.staged_link);
        if (os.kind(at.staged_link) != file_kind::regular) return;
    } catch (const failure&) {
        return;
    }
    discard_change(file, count);
}

// The count goes in. Where nothing but the staged count is left of the filing (the files folder holds no
// staged shortcut, or no record file where the OS stages no shortcut: it took none again), a staged count
// of the settling's own would first take its name, leaving a moment with no record at all. So when the
// staged count holds the very text that the count is written with, it goes in as it is (only those bytes
// are written into sett.txt, whoever made the file), and a commit that fails leaves it under its name for
// the next change.
void count_in(const sett_file& file, const places& at, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    const path& record = os.stages_shortcut ? at.staged_link : at.record_file;
    if ((record.empty() || os.kind(record) == file_kind::none) && os.kind(at.staged_count) == file_kind::regular) {
        const std::string bytes = changed_text(file, setting::count, r.serial, held);
        std::optional<std::string> staged;
        try {
            staged = os.read_file(at.staged_count);
        } catch (const failure&) {
        }
        if (staged == bytes) return commit_change_keeping_staged(file, sett_change{at.staged_count, bytes}, held);
    }
    change_in_sett(file, setting::count, r.serial, held);
}

// The document lies whole in the files folder: it gets its shortcut and its number.
settlement finish(const sett_file& file, const places& at, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    // What a clerk saved at the shortcut path meanwhile is set aside with its bytes; where it cannot be,
    // the filing is.
    try {
        clear_shortcut_place(file, at.link_at, at.link, folder_of(at.filed_at), at.filed);
    } catch (const failure& e) {
        return set_aside(file, at, r,
                         std::string(e.what()) + " So the document " + in_quotes(at.filed) +
                             " was left in the files folder without a number");
    }
    // What was staged is not taken on trust (any clerk of the register can write it): the shortcut is
    // written anew unless the one in place leads to the document already (or, in one folder, the staged
    // one does, below), and so is the count. The record goes last (the staged shortcut may be it): a crash
    // on the way leaves it to be settled again.
    if (leads_to(os, at.link_at, at.filed)) {
        count_in(file, at, r, held);
    } else if (!os.stages_shortcut || !same_file(os, folder_of(at.link_at), folder_of(at.filed_at))) {
        os.save_shortcut(at.link_at, at.filed, path());
        count_in(file, at, r, held);
    } else {
        // Where the links folder is the files folder, the staged shortcut lies under the very name through
        // which a shortcut written anew would go in place, so writing one would remove the record before
        // anything else holds the filing. The count is staged first, with its name on the disk (then it is
        // the record, settled by its number's shortcut), and the staged shortcut, which leads to the
        // document, takes the number itself, as in the filing.
        const sett_change count = prepare_change_in_sett(file, setting::count, r.serial, held);
        try {
            if (!count.staged.empty()) os.flush_folder(folder_of(count.staged));
            os.save_shortcut(at.link_at, at.filed, leads_to(os, at.staged_link, at.filed) ? at.staged_link : path());
        } catch (...) {
            // The staged shortcut may have taken the number before the step failed.
            discard_unless_record(file, at, count);
            throw;
        }
        try {
            commit_change_keeping_staged(file, count, held);
        } catch (const change_kept_in_mark&) {
            throw;
        } catch (const failure&) {
            discard_unless_record(file, at, count);
            throw;
        }
    }
    remove_copy_then_staged(file, at);
    return {settled::finished, "A filing cut short was finished: " + in_quotes(at.filed) + " has the number " +
                                   r.serial + ". Should the document still lie where it was chosen too" +
                                   (r.source.empty() ? std::string() : ", at " + in_quotes(r.source)) +
                                   ", that copy was left there."};
}

// The document never reached the files folder: what the filing staged goes.
settlement undo(const sett_file& file, const places& at, const filing_record& r) {
    remove_copy_then_staged(file, at);
    return {settled::undone, "A filing cut short (" + of_document(r) +
                                 ") was undone: the document did not reach the files folder and has no number."};
}

}  // namespace

settlement settle(const sett_file& file, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    places at;
    at.now = load(file, held);
    // The staged files of a filing lie in the files folder and beside sett.txt, whatever the record says.
    try {
        at.staged_link = staged_shortcut_path(at.now[setting::files_folder]);
        at.record_file = record_path(at.now[setting::files_folder]);
    } catch (const failure&) {
        // A files folder that no path can name holds nothing staged.
    }
    at.old_staged_link = earlier_staged_shortcut_path(at.now[setting::links_folder]);
    at.staged_count = os.settings_staged(file.path, held);
    if (const std::string why = misfit(file, r, at); !why.empty()) return set_aside(file, at, r, why);

    const std::optional<count_number> count = count_now(at.now);
    const file_kind in_files = os.kind(at.filed_at);
    if (count && write_count(*count) == r.serial) {
        // The count was written, which is the filing's last step: it is only checked, never redone, so that
        // no shortcut of a number already handed out is written again.
        if (in_files != file_kind::regular || !leads_to(os, at.link_at, at.filed))
            return set_aside(file, at, r,
                             "the count already stands at " + r.serial + ", yet the document is not at " +
                                 in_quotes(at.filed) + " with its shortcut " + in_quotes(at.link));
        remove_copy_then_staged(file, at);
        return {settled::finished, {}};
    }
    if (!count || write_count(plus_one(*count)) != r.serial)
        return set_aside(file, at, r,
                         "its number " + r.serial + " is neither the count in the settings file nor the one after it");
    if (in_files == file_kind::none) return undo(file, at, r);
    if (in_files != file_kind::regular)
        return set_aside(file, at, r, "something that is not an ordinary file lies at " + in_quotes(at.filed));
    // A move takes the document's name at once and whole, and a copy takes it only once it is whole and
    // on the disk: a file of the recorded size under that name is the document.
    const std::optional<file_facts> there = os.facts(at.filed_at);
    // Where the filesystem can neither rename without replacing nor link, a copy takes the document's
    // name through an empty file that it makes there first (the name was free when the filing was
    // planned); a filing stopped between the two left that empty file, which holds nothing of anyone's.
    if (there && there->size == 0 && r.size != 0) {
        os.remove_file(at.filed_at);
        return undo(file, at, r);
    }
    // A shortcut's header holds only the low 32 bits of the size.
    const std::uint64_t size_there = there ? (r.size_low_32 ? there->size & 0xFFFFFFFFu : there->size) : 0;
    if (!there || size_there != r.size)
        return set_aside(file, at, r,
                         in_quotes(at.filed) + " is not the document that was being filed (" +
                             std::to_string(there ? there->size : 0) + " bytes, not " + std::to_string(r.size) +
                             (r.size_low_32 ? " modulo 2^32" : "") + "), so it was left in the files folder as it is");
    return finish(file, at, r, held);
}

std::filesystem::path journal_path(const std::string& links_folder) {
    return folder_of(to_path(shortcut_path(links_folder, "0"))) / to_path(temp_names::journal);
}

std::filesystem::path journal_path(const sett_file& file, const register_lock* held) {
    const settings_list now = load(file, held);
    return journal_path(now[setting::links_folder]);
}

std::filesystem::path staged_shortcut_path(const std::string& files_folder) {
    return to_path(filed_path(files_folder, temp_names::shortcut));
}

std::filesystem::path record_path(const std::string& files_folder) {
    return to_path(filed_path(files_folder, temp_names::journal));
}

namespace {

// Every line break (CR LF, LF, CR) as one "\n".
std::string line_breaks_alike(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i] == '\r' ? '\n' : text[i];
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

// The bytes of one of the register's files; nullopt with `unreadable` empty when nothing is there.
std::optional<std::string> read_quietly(const platform& os, const path& p, std::string& unreadable) {
    try {
        return os.read_file(p);
    } catch (const failure& e) {
        unreadable = e.what();
        return std::nullopt;
    }
}

// Settles what a record says and tells its sentence; `where` names the record for a failure.
bool settle_and_tell(const sett_file& file, const filing_record& r, const path& where, register_lock* held) {
    settlement s;
    try {
        s = settle(file, r, held);
    } catch (const failure& e) {
        throw failure("Finishing the filing that was cut short, recorded in " + in_quotes(from_path(where)) +
                      ", failed: " + e.what());
    }
    if (!s.sentence.empty()) tell(file, s.sentence);
    return s.how == settled::finished;
}

// A record that is no record: the sentence says so (the caller removes the record and what was staged).
void set_aside_record(const sett_file& file, const path& record, const std::string& why) {
    tell(file, "The record " + in_quotes(from_path(record)) + " of a filing cut short was set aside, since " + why +
                   "; nothing it names was touched, and the register goes on.");
}

// A file of the register that this desk may not read says nothing of how far its change went: another
// clerk's desk may have made it without letting this one read it. It is not removed but renamed out of
// the way with its bytes (set_aside), and the register goes on without it. False where it is no ordinary
// file, or cannot be renamed either: then it goes as what is no record does.
bool unread_file_kept(const sett_file& file, const path& p, std::string unreadable) {
    const platform& os = *file.os;
    path aside;
    try {
        if (os.kind(p) != file_kind::regular) return false;
        aside = os.set_aside(p);
    } catch (const failure&) {
        return false;
    }
    if (!unreadable.empty() && unreadable.back() == '.') unreadable.pop_back();
    tell(file, "The file " + in_quotes(from_path(p)) + " of a change of the register cut short cannot be read (" +
                   unreadable + "); it was renamed to " + in_quotes(from_path(aside)) +
                   " with its bytes, nothing it names was touched, and the register goes on.");
    return true;
}

// A record file (write_record's bytes): settled, then removed. nullopt when there is none.
std::optional<bool> settle_record_file(const sett_file& file, const path& record, register_lock* held) {
    const platform& os = *file.os;
    std::string unreadable;
    const std::optional<std::string> bytes = read_quietly(os, record, unreadable);
    if (!bytes && (unreadable.empty() || folder_set_aside(file, record))) return std::nullopt;
    bool finished = false;
    if (bytes && !record_closed(*bytes)) {
        // Cut short while it was being written: nothing had been staged or moved yet, since that waits
        // until the record is on the disk. A settings change before it may have left its staged text.
        remove_quietly(file, os.settings_staged(file.path, held));
    } else if (const std::optional<filing_record> r = bytes ? read_record(*bytes) : std::nullopt) {
        finished = settle_and_tell(file, *r, record, held);
    } else {
        remove_quietly(file, folder_of(record) / to_path(temp_names::shortcut));
        remove_quietly(file, os.settings_staged(file.path, held));
        if (bytes || !unread_file_kept(file, record, unreadable))
            set_aside_record(file, record,
                             bytes ? std::string("it is not a record that this program writes")
                                   : "it cannot be read: " + unreadable);
    }
    // Settling may have removed it already; what could not be read may not be there at all.
    remove_register_file(file, record);
    return finished;
}

// The record of a filing whose shortcut `bytes` leads to `target`, in the register as sett.txt describes
// it now: the document's name from the target, which must be the files folder and a plain name; its size
// as the shortcut's header holds it; its number `serial`. nullopt, with `why`, when it is no such record.
std::optional<filing_record> record_of_shortcut(const settings_list& now, const std::string& bytes, const path& at,
                                                std::string& why) {
    if (!shell_link::is_shell_link(bytes)) {
        why = "it is not a Windows shortcut";
        return std::nullopt;
    }
    const std::optional<std::string> target =
        shell_link::read_target(bytes, system_code_page(), from_path(folder_of(at)));
    const std::optional<std::uint32_t> size = shell_link::read_file_size(bytes);
    const std::string& files = now[setting::files_folder];
    const std::string name = target ? document_name(*target) : std::string();
    if (!target || !size || *target != filed_path(files, name)) {
        why = "it does not lead into the files folder " + in_quotes(files);
        return std::nullopt;
    }
    return filing_record{.links_folder = now[setting::links_folder],
                         .files_folder = files,
                         .name = name,
                         .serial = {},
                         .size = *size,
                         .size_low_32 = true,
                         .source = {}};
}

// The staged shortcut in the files folder: the record of a filing cut short between its staging and its
// rename under the number. nullopt when there is none, or none that is a record.
std::optional<bool> settle_staged_shortcut(const sett_file& file, const settings_list& now, register_lock* held) {
    const platform& os = *file.os;
    path staged;
    try {
        staged = staged_shortcut_path(now[setting::files_folder]);
    } catch (const failure&) {
        return std::nullopt;  // no path names the files folder: nothing can be staged there
    }
    std::string unreadable, why;
    const std::optional<std::string> bytes = read_quietly(os, staged, unreadable);
    if (!bytes && (unreadable.empty() || folder_set_aside(file, staged))) return std::nullopt;
    // It was on the disk before the document moved: one that is no shortcut into the files folder was cut
    // short while it was written, so nothing moved; or it was written again by a settling cut short,
    // whose staged count, looked at next, tells the rest. One that this desk may not read is kept aside
    // (unread_file_kept), since it may be whole.
    std::optional<filing_record> r =
        bytes ? record_of_shortcut(now, *bytes, staged, why) : (why = "it cannot be read: " + unreadable, std::nullopt);
    if (!r) {
        // With it goes a shortcut left on its way into the links folder, which holds no document either.
        const bool kept = !bytes && unread_file_kept(file, staged, unreadable);
        if (!kept) remove_quietly(file, staged);
        remove_quietly(file, earlier_staged_shortcut_path(now[setting::links_folder]));
        if (!kept) set_aside_record(file, staged, why);
        return std::nullopt;
    }
    // Its number is the count's next one, or the count itself once that number's shortcut leads to the
    // document (the count was written, and the staged shortcut's removal did not reach the disk).
    const std::optional<count_number> count = count_now(now);
    if (count) {
        const std::string filed = filed_path(now[setting::files_folder], r->name);
        r->serial = leads_to(os, to_path(shortcut_path(now[setting::links_folder], write_count(*count))), filed)
                        ? write_count(*count)
                        : write_count(plus_one(*count));
    }
    return settle_and_tell(file, *r, staged, held);
}

// The staged count of a filing whose shortcut has taken its number while the count has not been written:
// it holds the count's next number, and that number's shortcut leads to a document in the files folder.
// Anything else staged there (a settings change cut short, a filing cut short before its move) goes.
bool settle_staged_count(const sett_file& file, const settings_list& now, register_lock* held) {
    const platform& os = *file.os;
    const path staged = os.settings_staged(file.path, held);
    std::string unreadable, why;
    const std::optional<std::string> bytes = read_quietly(os, staged, unreadable);
    if (!bytes && unreadable.empty()) return false;
    const std::optional<count_number> count = count_now(now);
    std::optional<count_number> staged_count;
    if (bytes) {
        try {
            const std::vector<std::string> lines = split_lines(line_breaks_alike(decode(file.cp, *bytes)));
            if (lines.size() > setting::count) staged_count = read_count(lines[setting::count]);
        } catch (const failure&) {
        }
    }
    if (!count || !staged_count || write_count(*staged_count) != write_count(plus_one(*count))) {
        if (bytes || !unread_file_kept(file, staged, unreadable)) remove_quietly(file, staged);
        return false;
    }
    const std::string serial = write_count(*staged_count);
    path link;
    std::optional<std::string> link_bytes;
    try {
        link = to_path(shortcut_path(now[setting::links_folder], serial));
        if (os.kind(link) == file_kind::regular) link_bytes = os.read_file(link);
    } catch (const failure&) {
    }
    std::optional<filing_record> r = link_bytes ? record_of_shortcut(now, *link_bytes, link, why) : std::nullopt;
    // Only a document that lies in the files folder is settled from here: without one, the staged count
    // is all there is of the filing.
    if (!r || os.kind(to_path(filed_path(now[setting::files_folder], r->name))) != file_kind::regular) {
        remove_quietly(file, staged);
        return false;
    }
    r->serial = serial;
    // Settling writes the count anew, through a staged count of its own in this one's place: the shortcut
    // is staged in the files folder again first, so that a filing cut short stays on the disk whatever
    // stops this (settled then by the staged shortcut, whose number is the count's next one).
    try {
        os.write_new_file(staged_shortcut_path(now[setting::files_folder]), *link_bytes);
    } catch (const failure&) {
        // A files folder this clerk may not write to: settled without it.
    }
    return settle_and_tell(file, *r, staged, held);
}

// What the register holds of a change cut short outside the names that a change stages its files under:
// a write of sett.txt cut short, finished first, so that everything after it reads a whole file, and a
// journal left by an earlier version of the program, in the links folder. `now` is sett.txt then.
std::optional<bool> settle_outside_staged_names(const sett_file& file, register_lock* held, settings_list& now) {
    finish_interrupted_write(file, held);
    now = load(file, held);
    return settle_record_file(file, journal_path(now[setting::links_folder]), held);
}

}  // namespace

bool finish_interrupted_filing(const sett_file& file, register_lock* held) {
    const platform& os = *file.os;
    settings_list now;
    if (const std::optional<bool> finished = settle_outside_staged_names(file, held, now)) return *finished;
    std::optional<bool> finished;
    if (os.stages_shortcut) {
        finished = settle_staged_shortcut(file, now, held);
    } else {
        path record;
        try {
            record = record_path(now[setting::files_folder]);
        } catch (const failure&) {
            // A files folder that no path can name holds no record.
        }
        if (!record.empty()) finished = settle_record_file(file, record, held);
    }
    if (finished) return *finished;
    return settle_staged_count(file, now, held);
}

void finish_what_staging_cannot_find(const sett_file& file, register_lock* held) {
    settings_list now;
    settle_outside_staged_names(file, held, now);
}

}  // namespace skrilon
