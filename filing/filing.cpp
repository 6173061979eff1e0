#include "filing/filing.h"

#include "filing/paths.h"
#include "filing/platform.h"
#include "settings/count.h"
#include "settings/failure.h"

namespace skrilon {
namespace {

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Moves a file without ever replacing one: a rename where the OS can, else a copy that is complete
// before the source is removed. A copy whose source cannot be removed is removed again, so the file
// is in one place only.
void move_file(const platform& os, const std::filesystem::path& from, const std::filesystem::path& to) {
    if (os.rename_noreplace(from, to)) return;
    os.copy_noreplace(from, to);
    try {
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
}

// The steps of a filing; each failure says what went wrong, and file_document says what was being filed.
std::string file_steps(const sett_file& file, settings_list& mas, const std::string& document_path) {
    const platform& os = *file.os;

    // Everything a filing needs is read and checked before anything moves, so a refusal leaves the
    // document where it was.
    const std::filesystem::path document = to_path(document_path);
    if (os.kind(document) != file_kind::regular)
        throw failure("it is not an ordinary file (or it is no longer there).");
    os.check_readable(document);

    if (mas.size() < 3)
        throw failure("the settings file " + in_quotes(from_path(file.path)) + " has no count on its third line.");
    std::optional<count_number> count = read_count(mas[2]);
    if (!count)
        throw failure("the count " + in_quotes(mas[2]) + " in " + in_quotes(from_path(file.path)) +
                      " is not a whole number.");
    const std::string serial = write_count(plus_one(*count));

    const std::string& files_folder = mas[1];
    if (os.kind(to_path(files_folder)) != file_kind::directory)
        throw failure("the files folder " + in_quotes(files_folder) + " is not an existing folder.");
    const std::string filed = filed_path(files_folder, document_name(document_path));
    const std::filesystem::path filed_at = to_path(filed);
    if (os.kind(filed_at) != file_kind::none) throw failure("the files folder already holds " + in_quotes(filed) + ".");

    const std::string link = shortcut_path(mas[0], serial);
    const std::filesystem::path link_at = to_path(link);
    // A shortcut already under this number (the count was set back) is kept as it was until the count
    // has been written, so that it can be put back.
    const std::optional<std::string> old_link = os.read_file(link_at);

    // The new count is written beside sett.txt and flushed now, so a read-only or locked sett.txt stops
    // the filing before the document moves, and after the shortcut only a rename is left to do: a
    // crash between the two can hardly fall there.
    const sett_change count_change = prepare_change_in_sett(file, 2, serial);
    std::filesystem::path staged_link;
    auto discard_staged = [&] {
        discard_change(file, count_change);
        if (!staged_link.empty()) {
            try {
                os.remove_file(staged_link);
            } catch (const failure&) {
                // A temporary file left in the links folder names no number.
            }
        }
    };

    try {
        // So is as much of the shortcut as this OS can write before its target is in place.
        staged_link = os.stage_shortcut(link_at, filed, document);
        move_file(os, document, filed_at);
    } catch (const failure&) {
        discard_staged();
        throw;
    }

    auto put_document_back = [&](const std::string& why) {
        try {
            move_file(os, filed_at, document);
        } catch (const failure& e) {
            throw failure(why + " The document could not be moved back either, and lies at " + in_quotes(filed) + ": " +
                          e.what());
        }
        throw failure(why + " The document was moved back to " + in_quotes(document_path) + ".");
    };

    try {
        os.save_shortcut(link_at, filed, staged_link);
    } catch (const failure& e) {
        discard_staged();
        put_document_back(e.what());
    }

    try {
        commit_change(file, count_change);
    } catch (const failure& e) {
        std::string why = e.what();
        try {
            if (old_link)
                os.write_file_atomic(link_at, *old_link);
            else
                os.remove_file(link_at);
        } catch (const failure& undo) {
            why += std::string(" The shortcut ") + in_quotes(link) + " could not be put back as it was: " + undo.what();
        }
        put_document_back(why);
    }
    mas[2] = serial;
    return serial;
}

}  // namespace

std::string file_document(const sett_file& file, settings_list& mas, const std::string& document_path) {
    try {
        return file_steps(file, mas, document_path);
    } catch (const failure& e) {
        throw failure("Filing " + in_quotes(document_path) + " failed: " + e.what());
    }
}

void open_by_number(const platform& os, const settings_list& mas, const std::string& typed) {
    const std::string what = "Opening the document numbered " + in_quotes(typed) + " failed: ";
    // The typed text names a file inside the links folder and nothing else.
    if (typed == "." || typed == ".." || typed.find_first_of("\\/:") != std::string::npos)
        throw failure(what +
                      "a number may not contain \\, / or : and may not be . or .., since it names a "
                      "shortcut inside the links folder.");
    const std::string link = shortcut_path(mas.at(0), typed);
    os.shell_open(to_path(link));
}

}  // namespace skrilon
