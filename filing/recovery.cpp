#include "filing/recovery.h"

#include <algorithm>
#include <vector>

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

void remove_if_there(const platform& os, const path& p) {
    if (os.kind(p) != file_kind::none) os.remove_file(p);
}

// Why the record cannot be one that a filing of this register wrote; empty when it fits. Everything that
// recovery will touch is named by it, so every name is rebuilt by the register's own rules from the
// folders in sett.txt and compared.
std::string misfit(const sett_file& file, const filing_record& r) {
    const platform& os = *file.os;
    if (r.sett != from_path(file.path)) return "it belongs to the settings file " + in_quotes(r.sett);
    const settings_list mas = load(file);
    if (r.links_folder != mas[setting::links_folder] || r.files_folder != mas[setting::files_folder])
        return "its folders " + in_quotes(r.links_folder) + " and " + in_quotes(r.files_folder) +
               " are not the ones in the settings file";
    const std::optional<count_number> n = read_count(r.serial);
    if (!n || write_count(*n) != r.serial) return "its number " + in_quotes(r.serial) + " is not a count";
    // The number is the one after the count, or the count itself once that was written: no other number's
    // shortcut is ever touched.
    const std::optional<count_number> count =
        mas.size() > setting::count ? read_count(mas[setting::count]) : std::nullopt;
    if (!count || (write_count(*count) != r.serial && write_count(plus_one(*count)) != r.serial))
        return "its number " + r.serial + " is neither the count in the settings file nor the one after it";
    if (r.link != shortcut_path(r.links_folder, r.serial))
        return "its shortcut " + in_quotes(r.link) + " is not the one of number " + r.serial;
    const std::string name = document_name(r.source);
    if (name.empty() || name == "." || name == ".." || is_temp_name(name))
        return "its document " + in_quotes(r.source) + " has no name that can be filed";
    if (r.filed != filed_path(r.files_folder, name))
        return "its filed path " + in_quotes(r.filed) + " is not the files folder and the document's name";
    const path source_folder = folder_of(to_path(r.source));
    if (same_file(os, source_folder, to_path(r.files_folder)) || same_file(os, source_folder, to_path(r.links_folder)))
        return "its document " + in_quotes(r.source) + " lies in a folder of the register";
    return {};
}

// The staged count is put in place only when it is the text this filing meant: the folders of sett.txt
// as they are, and the filing's number.
bool staged_count_fits(const sett_file& file, const path& staged, const filing_record& r) {
    const std::optional<std::string> bytes = file.os->read_file(staged);
    if (!bytes) return false;
    std::string text;
    try {
        text = decode(file.cp, *bytes);
    } catch (const failure&) {
        return false;
    }
    std::vector<std::string> lines = split_lines(text);
    if (lines.size() < 3) return false;
    for (std::string& l : lines) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
    }
    const std::optional<count_number> n = read_count(lines[2]);
    return lines[0] == r.links_folder && lines[1] == r.files_folder && n && write_count(*n) == r.serial;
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

// The document lies in the files folder: its shortcut and its count are put in place.
void finish(const sett_file& file, const filing_record& r, register_lock* held) {
    const platform& os = *file.os;
    const path link = to_path(r.link);
    const path staged_link = folder_of(link) / to_path(temp_names::shortcut);
    if (os.kind(staged_link) != file_kind::none) {
        if (leads_to(os, staged_link, r.filed)) {
            check_shortcut_place(os, link, r.link);
            os.save_shortcut(link, r.filed, staged_link);
        } else {
            os.remove_file(staged_link);
        }
    }
    // Nothing was staged where the OS writes the shortcut at once (WScript.Shell), or it was saved
    // already: it is written now unless it is in place.
    if (!leads_to(os, link, r.filed)) {
        check_shortcut_place(os, link, r.link);
        os.save_shortcut(link, r.filed, path());
    }
    remove_if_there(os, staged_link);

    const path staged_count = os.settings_staged(file.path);
    if (const file_kind kind = os.kind(staged_count); kind != file_kind::none) {
        // Only an ordinary file of the right text takes sett.txt's place; a link or anything else goes.
        if (kind == file_kind::regular && staged_count_fits(file, staged_count, r))
            commit_change(file, sett_change{staged_count, {}}, held);
        else
            os.remove_file(staged_count);
    }
    // The count is written now when it still stands before the filing's number (its staged text was
    // lost, or a failed update had taken it away before the program stopped).
    const settings_list mas = load(file);
    if (mas.size() > setting::count) {
        const std::optional<count_number> now = read_count(mas[setting::count]);
        if (now && write_count(plus_one(*now)) == r.serial) change_in_sett(file, setting::count, r.serial, held);
    }
}

// Everything staged goes; the document lies where it was chosen and is not touched.
void undo(const sett_file& file, const filing_record& r) {
    const platform& os = *file.os;
    remove_if_there(os, folder_of(to_path(r.link)) / to_path(temp_names::shortcut));
    remove_if_there(os, os.settings_staged(file.path));
}

// Whether sett.txt already holds the filing's number as its count.
bool count_written(const sett_file& file, const filing_record& r) {
    const settings_list mas = load(file);
    if (mas.size() <= setting::count) return false;
    const std::optional<count_number> now = read_count(mas[setting::count]);
    return now && write_count(*now) == r.serial;
}

bool recover(const sett_file& file, const path& journal, const std::string& bytes, register_lock* held) {
    const platform& os = *file.os;
    // A journal without its closing line was being written when the program stopped: nothing had been
    // staged or moved yet, since that waits until the journal is on the disk.
    if (!record_closed(bytes)) {
        remove_if_there(os, os.settings_staged(file.path));
        os.remove_file(journal);
        return false;
    }
    const std::optional<filing_record> record = read_record(bytes);
    if (!record) throw failure("it is not a record that this program writes.");
    const filing_record& r = *record;
    std::string why;
    try {
        why = misfit(file, r);
    } catch (const failure& e) {
        why = e.what();
    }
    if (!why.empty()) throw failure(why + "; nothing was touched.");

    const path source = to_path(r.source), filed = to_path(r.filed);
    const path copy_in_files = folder_of(filed) / to_path(temp_names::copy);
    const path copy_at_source = folder_of(source) / to_path(temp_names::copy);
    const file_kind at_source = os.kind(source), in_files = os.kind(filed);
    if (in_files != file_kind::none && in_files != file_kind::regular)
        throw failure("something that is not an ordinary file lies at " + in_quotes(r.filed) +
                      "; nothing was touched.");

    bool finished = false;
    if (count_written(file, r)) {
        // The filing had reached its end but for the journal: it is only checked, never redone, so that
        // no shortcut of a number already handed out is written again.
        if (at_source != file_kind::none || in_files != file_kind::regular || !leads_to(os, to_path(r.link), r.filed))
            throw failure("the count already stands at " + r.serial + ", yet the document is not at " +
                          in_quotes(r.filed) + " with its shortcut; nothing was touched.");
        undo(file, r);
        finished = true;
    } else if (at_source == file_kind::regular && in_files == file_kind::regular) {
        // A copy onto another filesystem was whole and under its name, and the source was not yet
        // removed (or the other way round, when it was being moved back). A copy takes its name only once
        // it is whole and on the disk; what both places hold byte for byte, one may lose.
        const std::optional<std::string> a = os.read_file(source), b = os.read_file(filed);
        const std::optional<file_facts> copy = os.facts(filed);
        if (a && b && *a == *b) {
            os.remove_file(source);
            finish(file, r, held);
            finished = true;
        } else if (copy && copy->write_time == r.source_write_time) {
            // The document changed after the copy was made from it: the copy, which carries the time of
            // the document as it was planned, goes, and the document stays where it is, as it is now.
            os.remove_file(filed);
            undo(file, r);
        } else {
            throw failure("the document lies both at " + in_quotes(r.source) + " and at " + in_quotes(r.filed) +
                          " with different contents, and neither can be told to be the copy; both were left.");
        }
    } else if (in_files == file_kind::regular) {
        finish(file, r, held);
        finished = true;
    } else if (at_source == file_kind::regular) {
        undo(file, r);
    } else {
        // The document is in neither place: a copy under a temporary name may hold it, and stays.
        for (const path& p : {copy_in_files, copy_at_source})
            if (os.kind(p) != file_kind::none)
                throw failure("the document is neither at " + in_quotes(r.source) + " nor at " + in_quotes(r.filed) +
                              ", and " + in_quotes(from_path(p)) + " may hold it; it was left.");
        undo(file, r);
    }
    remove_if_there(os, copy_in_files);
    remove_if_there(os, copy_at_source);
    os.remove_file(journal);
    return finished;
}

}  // namespace

std::filesystem::path journal_path(const std::string& links_folder) {
    return folder_of(to_path(shortcut_path(links_folder, "0"))) / to_path(temp_names::journal);
}

std::filesystem::path journal_path(const sett_file& file) {
    const settings_list now = load(file);
    return journal_path(now[setting::links_folder]);
}

bool finish_interrupted_filing(const sett_file& file, register_lock* held) {
    const platform& os = *file.os;
    const path journal = journal_path(file);
    try {
        const std::optional<std::string> bytes = os.read_file(journal);
        if (!bytes) {
            // No filing was cut short; a settings change cut short leaves at most its staged text.
            remove_if_there(os, os.settings_staged(file.path));
            return false;
        }
        return recover(file, journal, *bytes, held);
    } catch (const failure& e) {
        throw failure("Finishing the filing that was cut short, recorded in " + in_quotes(from_path(journal)) +
                      ", failed: " + e.what());
    }
}

}  // namespace skrilon
