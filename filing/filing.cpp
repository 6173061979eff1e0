#include "filing/filing.h"

#include <algorithm>
#include <optional>

#include "filing/paths.h"
#include "filing/recovery.h"
#include "filing/register.h"
#include "filing/register_files.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"

namespace skrilon {
namespace {

using std::filesystem::path;

// Moves a file without ever replacing one: a rename where the OS can, else a copy that is complete
// before the source is removed. The source is removed only when its size and modification time are
// still those it had before the copy and the copy has its size: a document still being written is not
// cut, its copy goes and the move is refused. A copy whose source cannot be removed is removed again,
// so the file is in one place only. Returns whether it was a rename; once it has returned the file lies
// at `to`, and flush_moved puts that on the disk. `known` is what the caller already knows of `from`;
// `not_kept` gets what a copy could not keep of the file's permissions and times (copy_noreplace).
bool move_file(const platform& os, const path& from, const path& to, std::string& not_kept,
               const file_facts* known = nullptr) {
    if (os.rename_noreplace(from, to)) return true;
    const std::optional<file_facts> before = known ? std::optional(*known) : os.facts(from);
    not_kept = os.copy_noreplace(from, to);
    try {
        // The copy's name is on the disk before the source is removed: a power cut between the two leaves
        // the document in both places, never in neither.
        os.flush_folder(folder_of(to));
        const std::optional<file_facts> after = os.facts(from), copy = os.facts(to);
        if (!before || !after || !copy || after->size != before->size || after->write_time != before->write_time ||
            copy->size != before->size)
            throw failure("the document " + in_quotes(from_path(from)) +
                          " changed while it was being copied (it is still being written?); the copy was "
                          "removed and the document left where it is.");
        os.remove_file(from);
    } catch (const failure&) {
        try {
            os.remove_file(to);
        } catch (const failure& e) {
            throw failure("The document " + in_quotes(from_path(from)) + " was copied to " + in_quotes(from_path(to)) +
                          " but could not be removed from its old place, nor could the copy be removed: " + e.what() +
                          " It now lies in both places.");
        }
        throw;
    }
    return false;
}

// Flushed in order after a move: the folder the file went to has its new name on the disk (a copy had
// that done before its source went), then the folder it left loses the old one, and both before
// anything that follows (the shortcut, the count) relies on the move.
void flush_moved(const platform& os, const path& from, const path& to, bool renamed) {
    if (renamed) os.flush_folder(folder_of(to));
    os.flush_folder(folder_of(from));
}

// Everything one filing will do, read and checked before anything moves.
struct filing_plan {
    std::string document_path;            // as chosen
    path document;                        // where the document lies now
    std::string filed;                    // where it will lie: the shortcut's target
    path filed_at;                        //
    std::string serial;                   // the number it gets
    std::string link;                     // the shortcut path
    path link_at;                         //
    std::optional<std::string> old_link;  // a shortcut already under that number (the count was set back)
    file_facts source;                    // the document as it was when planned
    bool one_folder = false;              // the links folder is the files folder
};

// Whether two looks found the same file or folder.
bool same(const file_look& a, const file_look& b) {
    return a.kind != file_kind::none && b.kind != file_kind::none && a.facts.device == b.facts.device &&
           a.facts.inode == b.facts.inode;
}

// Reads and checks everything a filing needs; refuses with nothing changed (what lies at the shortcut
// path, when it is no shortcut, is set aside, after every check). Each path is built once and
// each is asked about once: what the plan learns is kept in it.
filing_plan plan_filing(const sett_file& file, const settings_list& mas, const std::string& document_path,
                        const register_lock& held) {
    const platform& os = *file.os;
    filing_plan plan;
    plan.document_path = document_path;
    plan.document = to_path(document_path);
    const file_look document = os.look(plan.document);
    if (document.kind == file_kind::symlink)
        throw failure(in_quotes(document_path) +
                      " is a symbolic link, not a document: file the document that it points to instead.");
    if (document.kind != file_kind::regular) throw failure("it is not an ordinary file (or it is no longer there).");
    os.check_readable(plan.document);
    const std::string name = document_name(document_path);
    if (is_temp_name(name)) throw failure("its name is one that the register keeps for its own temporary files.");
    if (document.facts.device == held.facts.device && document.facts.inode == held.facts.inode)
        throw failure("it is the settings file of the register.");
    plan.source = document.facts;

    if (mas.size() <= setting::count)
        throw failure("the settings file " + in_quotes(from_path(file.path)) + " has no count on its third line.");
    const std::optional<count_number> count = read_count(mas[setting::count]);
    if (!count)
        throw failure("the count " + in_quotes(without_break(mas[setting::count])) + " in " +
                      in_quotes(from_path(file.path)) + " is not a whole number.");
    plan.serial = write_count(plus_one(*count));

    const std::string& files_folder = mas[setting::files_folder];
    const file_look files = os.look(to_path(files_folder));
    if (files.kind != file_kind::directory)
        throw failure("the files folder " + in_quotes(files_folder) + " is not an existing folder.");
    plan.filed = filed_path(files_folder, name);
    plan.filed_at = to_path(plan.filed);
    if (os.kind(plan.filed_at) != file_kind::none)
        throw failure("the files folder already holds " + in_quotes(plan.filed) + ".");

    plan.link = shortcut_path(mas[setting::links_folder], plan.serial);
    plan.link_at = to_path(plan.link);
    // The shortcut goes into the links folder: without it nothing moves.
    const file_look links = os.look(folder_of(plan.link_at));
    if (links.kind != file_kind::directory)
        throw failure("the links folder " + in_quotes(mas[setting::links_folder]) + " is not an existing folder.");
    // The register's own files are never filed (its temporary files and sett.txt are refused above; in
    // the links folder, its shortcuts too), and a shortcut never takes a document's place.
    if (is_shortcut_name(name) && same(os.look(folder_of(plan.document)), links)) {
        const std::optional<std::string> bytes = os.read_file(plan.document);
        if (bytes && shell_link::is_shell_link(*bytes))
            throw failure("it is the shortcut of a number, in the links folder " +
                          in_quotes(mas[setting::links_folder]) + ".");
    }
    // Where the files folder is the links folder, a document named like the shortcut of this number or a
    // later one would lie where that shortcut goes: the filing of that number could then neither write its
    // shortcut there nor move the document away.
    plan.one_folder = same(files, links);
    if (plan.one_folder) {
        const std::optional<count_number> named = shortcut_number(name);
        const std::optional<count_number> serial = read_count(plan.serial);
        const int later = named && serial ? compare_counts(*named, *serial) : -1;
        if (later == 0)
            throw failure("the files folder is the links folder, and the document would lie at " +
                          in_quotes(plan.link) + ", where its own shortcut goes.");
        if (later > 0)
            throw failure("the files folder is the links folder, and the document would lie at " +
                          in_quotes(plan.filed) + ", where the shortcut of the number " + write_count(*named) +
                          " goes.");
    }
    // A shortcut already under this number is kept as it was until the count has been written, so that
    // it can be put back. Anything else there is set aside, the one change a plan makes: it is last, and
    // what lay there keeps its bytes under its new name whether or not the filing goes through.
    try {
        plan.old_link = clear_shortcut_place(file, plan.link_at, plan.link, to_path(files_folder), plan.filed);
    } catch (const failure& e) {
        // Where the links folder is the files folder, a shortcut under this number that leads elsewhere
        // may be that of a filing cut short after its shortcut took the number and before the count went
        // in: what was cut short is settled first (its staged count gives it the number), and the
        // refusal stands only under a settled lock.
        if (plan.one_folder && !held.settled) throw temp_name_taken(e.what());
        throw;
    }
    return plan;
}

// The document goes back where it was chosen; returns `why` with what became of it.
std::string put_document_back(const platform& os, const filing_plan& plan, const std::string& why) {
    bool renamed = false;
    std::string not_kept;
    try {
        renamed = move_file(os, plan.filed_at, plan.document, not_kept);
    } catch (const failure& e) {
        return why + " The document could not be moved back either, and lies at " + in_quotes(plan.filed) + ": " +
               e.what();
    }
    try {
        flush_moved(os, plan.filed_at, plan.document, renamed);
    } catch (const failure&) {
        // It is back where it was chosen; a power cut before the OS has written that down on its own
        // leaves it in the files folder, whose record of the filing is still on the disk then, so the next
        // change settles it.
    }
    if (!not_kept.empty())
        return why + " The document was copied back to " + in_quotes(plan.document_path) +
               ", but the copy could not keep " + not_kept + ".";
    return why + " The document was moved back to " + in_quotes(plan.document_path) + ".";
}

// What a filing has staged: the new count beside sett.txt, and in the files folder its record, which is
// the staged shortcut or, where this OS stages none, a record file of its own.
struct staged_filing {
    sett_change count;
    path link;    // empty: nothing staged
    path record;  //
};

// What was staged for a filing that will not be committed goes. The record goes only once the document
// is not in the files folder (nor anything else under its name there): a document left there keeps what
// the next change of the register settles it by. A temporary file that cannot be removed names no
// number and changes nothing the program reads.
void discard_staged(const sett_file& file, const filing_plan& plan, const staged_filing& staged) noexcept {
    const platform& os = *file.os;
    discard_change(file, staged.count);
    try {
        if (os.kind(plan.filed_at) != file_kind::none) return;
    } catch (const failure&) {
        return;
    }
    for (const path& p : {staged.link, staged.record}) {
        if (p.empty()) continue;
        try {
            os.remove_file(p);
        } catch (const failure&) {
        }
    }
}

// Whether the shortcut at the number's path leads to the document being filed.
bool leads_to_filed(const platform& os, const filing_plan& plan) noexcept {
    try {
        const std::optional<std::string> bytes = os.read_file(plan.link_at);
        return bytes && shell_link::is_shell_link(*bytes) && shortcut_leads_to(*bytes, plan.link_at, plan.filed);
    } catch (const failure&) {
        return false;
    }
}

// The shortcut as it was before this filing (or none), then the document back; ends with `why`. After a
// failed commit of the count, `count_folder` is the folder of sett.txt, where that commit renamed its mark
// back to the staged count: that goes to the disk before anything is undone.
[[noreturn]] void undo_filing(const sett_file& file, const filing_plan& plan, const staged_filing& staged,
                              std::string why, const path& count_folder = {}) {
    const platform& os = *file.os;
    // The staged shortcut became the number's shortcut, so the filing has no record left; it gets one
    // again before the shortcut goes, so that a filing stopped while it is being undone is still settled
    // by the next change of the register, and its document does not stay in the files folder without a
    // number.
    if (!staged.link.empty()) stage_record_again(os, plan.link_at, staged.link);
    // The mark of the count's write is gone from the folder of sett.txt, but a power cut before that is on
    // the disk would bring it back, and with it this number, which the undo then leaves to nothing.
    if (!count_folder.empty()) {
        try {
            os.flush_folder(count_folder);
        } catch (const failure& e) {
            why += std::string(" The undoing went on though the folder of the settings file could not be flushed: ") +
                   e.what();
        }
    }
    try {
        if (plan.old_link)
            os.write_file_atomic(plan.link_at, *plan.old_link);
        else
            os.remove_file(plan.link_at);
    } catch (const failure& undo) {
        why += " The shortcut " + in_quotes(plan.link) + " could not be put back as it was: " + undo.what();
    }
    why = put_document_back(os, plan, why);
    discard_staged(file, plan, staged);
    throw failure(why);
}

filing_record record_of(const settings_list& mas, const filing_plan& plan) {
    return filing_record{.links_folder = mas[setting::links_folder],
                         .files_folder = mas[setting::files_folder],
                         .name = document_name(plan.document_path),
                         .serial = plan.serial,
                         .size = plan.source.size,
                         .source = plan.document_path};
}

// Carries a checked plan out: the slow writing first, then the move, the shortcut and the count.
void carry_out(const sett_file& file, const settings_list& mas, const filing_plan& plan, register_lock& held) {
    const platform& os = *file.os;
    // The new count is written beside sett.txt and flushed now, so a read-only or locked sett.txt stops
    // the filing before the document moves, and after the shortcut only a rename is left to do: a
    // crash between the two can hardly fall there. So is the shortcut, in the files folder: the flush of
    // that folder after the move puts the two names on the disk together, so the staged shortcut, which
    // names the filed document, is the record by which a filing cut short is settled, at no flush of its
    // own. Where this OS cannot stage the shortcut, a record file there, written through to the disk,
    // takes its place; its name reaches the disk with the move, which this OS writes through as well.
    // Under a lock that is not settled, the staged count and the record are made only where nothing lies
    // under their names: a file there is what a filing cut short left, and temp_name_taken, thrown before
    // anything has moved and with what was staged gone, has the filing settle it and begin again.
    staged_filing staged;
    staged.count = prepare_change_in_sett(file, setting::count, plan.serial, &held);
    bool renamed = false;
    std::string not_kept;
    try {
        staged.link = os.stage_shortcut(plan.link_at, plan.filed, plan.source, plan.old_link, &held);
        if (staged.link.empty()) {
            const path record = record_path(mas[setting::files_folder]);
            try {
                os.write_new_file(record, write_record(record_of(mas, plan)));
            } catch (const failure&) {
                // A record already there is one that a filing cut short left, where it was not looked
                // for yet: it is settled first.
                if (!held.settled && os.kind(record) != file_kind::none)
                    throw temp_name_taken("a filing cut short left its record " + in_quotes(from_path(record)) + ".");
                throw;
            }
            staged.record = record;
        }
        renamed = move_file(os, plan.document, plan.filed_at, not_kept, &plan.source);
    } catch (const failure&) {
        discard_staged(file, plan, staged);
        throw;
    }

    try {
        flush_moved(os, plan.document, plan.filed_at, renamed);
        // Where the links folder is the files folder, the staged shortcut's name goes from that folder with
        // the same flush that puts the number's shortcut there, and the staged count is then the filing's
        // only record until the count is in: its name is on the disk first. (A record file stays until then.)
        if (plan.one_folder && !staged.link.empty() && !staged.count.staged.empty())
            os.flush_folder(folder_of(staged.count.staged));
        os.save_shortcut(plan.link_at, plan.filed, staged.link);
    } catch (const failure& e) {
        // A shortcut that took the number before the step failed (its folder would not flush) goes with
        // the rest: left, it would lead to nothing, and where the links folder is the files folder no
        // filing could tell it from a clerk's letter.
        if (leads_to_filed(os, plan)) undo_filing(file, plan, staged, e.what());
        const std::string why = put_document_back(os, plan, e.what());
        discard_staged(file, plan, staged);
        throw failure(why);
    }

    // On a share whose lock another desk took over meanwhile, the count is not this desk's to write.
    try {
        check_register_lock_kept();
    } catch (const failure& e) {
        undo_filing(file, plan, staged, e.what());
    }
    try {
        commit_change_keeping_staged(file, staged.count, &held);
    } catch (const change_kept_in_mark& e) {
        // The count is the register's though sett.txt does not hold it yet: its whole text waits beside it,
        // a start reads it from there and the next change writes it in. Undone now, the filing would leave
        // that number to nothing; so it stands.
        tell(file, "The document " + in_quotes(plan.document_path) + " was filed as number " + plan.serial +
                       ", though the settings file does not hold that count yet: " + e.what());
    } catch (const failure& e) {
        // The staged count is under its name again, and records the filing until the undo is done.
        undo_filing(file, plan, staged, e.what(),
                    staged.count.staged.empty() ? path() : folder_of(staged.count.staged));
    }
    // The filing is whole; a record file that cannot be removed is settled again, doing nothing, by the
    // next change of the register.
    if (!staged.record.empty()) {
        try {
            os.remove_file(staged.record);
        } catch (const failure&) {
        }
    }
    if (!not_kept.empty())
        tell(file, "The document " + in_quotes(plan.document_path) + " was filed as number " + plan.serial +
                       ", copied to " + in_quotes(plan.filed) + ", but the copy could not keep " + not_kept +
                       ": it has those that the filesystem gave it.");
}

}  // namespace

std::string file_document(const sett_file& file, settings_list& mas, const std::string& document_path) {
    try {
        std::string serial;
        // What a filing cut short left under the names this one stages its count and its record under is
        // found by staging them, so that a filing asks nothing more of the folders where nothing was cut
        // short: the body then runs again, from the start, once all of it is settled.
        under_register_lock(
            file,
            [&](register_lock& held) {
                // Another desk may have filed or changed a folder since this one last looked, or a filing cut
                // short has just been finished: the folders and the count are the file's. mas follows them
                // even when this filing then fails, since they are what the register holds.
                take_settings_from_file(file, mas, &held);
                const filing_plan plan = plan_filing(file, mas, document_path, held);
                carry_out(file, mas, plan, held);
                mas[setting::count] = plan.serial;
                serial = plan.serial;
            },
            cut_short::found_by_staging);
        return serial;
    } catch (const failure& e) {
        throw failure("Filing " + in_quotes(document_path) + " failed: " + e.what());
    }
}

void open_by_number(const platform& os, const settings_list& mas, const std::string& typed) {
    const std::string what = "Opening the document numbered " + in_quotes(typed) + " failed: ";
    // The typed text names a file inside the links folder and nothing else: on Windows, where '\\', '/'
    // and ':' (a drive, or a stream of a file) all lead elsewhere, none of them; elsewhere only '/'.
    const bool windows = path_separator == '\\';
    if (typed == "." || typed == ".." || typed.find_first_of(windows ? "\\/:" : "/") != std::string::npos)
        throw failure(what + (windows ? "a number may not contain \\, / or : and may not be . or .., since it names a "
                                        "shortcut inside the links folder."
                                      : "a number may not contain / and may not be . or .., since it names a shortcut "
                                        "inside the links folder."));
    const std::string link = shortcut_path(mas.at(setting::links_folder), typed);
    os.shell_open(to_path(link));
}

}  // namespace skrilon
