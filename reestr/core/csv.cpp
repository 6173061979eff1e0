#include "reestr/core/csv.h"

#include <algorithm>
#include <system_error>

#include "filing/register_files.h"
#include "os/codepage.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "reestr/core/text.h"

namespace skrilon::reestr {

const std::vector<std::string> journal_columns = {
    "№",           "Дата регистрации",     "Документ", "Корреспондент", "Исходящий № и дата", "Краткое содержание",
    "Исполнитель", "Отметка об исполнении"};

std::string csv_field(std::string_view text) {
    // A field that begins like a formula (=, +, -, @, or a tab or carriage return that a spreadsheet may
    // drop before one) is one that a spreadsheet would calculate, and a shortcut's target is whatever any
    // clerk who may write to the links folder put there: it is kept as text by a leading apostrophe. A
    // path, which is what the journal's fields hold, never begins so.
    const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    const bool quote =
        formula || text.find_first_of(";\"\r\n") != std::string_view::npos ||
        (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t'));
    if (!quote) return std::string(text);
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

namespace {

std::string csv_row(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ';';
        line += csv_field(fields[i]);
    }
    return line + "\r\n";
}

}  // namespace

std::string journal_csv(const register_reader& reader, csv_encoding encoding,
                        const std::function<void(std::uint64_t done)>& progress, std::vector<std::string>* problems) {
    const code_page cp = cp1251();
    auto put = [&](std::string& out, const std::string& line, std::uint64_t number) {
        if (encoding == csv_encoding::utf8) {
            out += line;
            return;
        }
        try {
            out += encode(cp, line);
        } catch (const failure& e) {
            throw failure("Exporting the journal in cp1251 failed: the row of number " + decimal(number) +
                          " holds a character that cp1251 lacks (" + e.what() + "); export it in UTF-8.");
        }
    };
    std::string out = encoding == csv_encoding::utf8 ? "\xEF\xBB\xBF" : "";
    put(out, csv_row(journal_columns), 0);
    const std::vector<std::string> blanks(journal_columns.size() - 3);
    const std::uint64_t count = reader.count();
    constexpr std::uint64_t piece = 16384;
    for (std::uint64_t first = 1; first <= count; first += piece) {
        const std::uint64_t last = std::min(count, first + piece - 1);
        for (const entry& e : read_range(reader, first, last)) {
            if (problems && e.state == entry_state::not_a_shortcut) problems->push_back(e.problem);
            std::vector<std::string> fields = {decimal(e.number), e.date_ru, e.document};
            fields.insert(fields.end(), blanks.begin(), blanks.end());
            put(out, csv_row(fields), e.number);
        }
        if (progress) progress(last);
    }
    return out;
}

void export_journal(const register_reader& reader, const std::filesystem::path& target, csv_encoding encoding,
                    const std::function<void(std::uint64_t done)>& progress, std::vector<std::string>* problems) {
    const platform& os = *reader.file().os;
    const std::string what = "Exporting the journal to " + in_quotes(from_path(target)) + " failed: ";
    const std::filesystem::path folder = folder_of(target);
    if (same_file(os, target, reader.file().path)) throw failure(what + "that is the register's settings file.");
    const std::pair<const char*, const std::string*> folders[] = {{"links folder", &reader.links_folder()},
                                                                  {"files folder", &reader.files_folder()}};
    for (const auto& [which, register_folder] : folders)
        if (same_file(os, folder, to_path(*register_folder)))
            throw failure(what + "it lies in the register's " + which + " " + in_quotes(*register_folder) +
                          ", which the export never writes to.");
    if (os.kind(target) == file_kind::directory) throw failure(what + "it is a folder.");
    const std::string bytes = journal_csv(reader, encoding, progress, problems);

    // The journal is written under a name of its own beside the target, whole and flushed, and takes the
    // target's name only then. That name is made anew, never opened as it is: what lay under it (what an
    // export cut short left, or, in a folder that others may write to, a link that someone put there to
    // another file of this user's) is removed first, and a link is removed, not followed.
    const std::filesystem::path part = folder / to_path(from_path(target.filename()) + ".part");
    std::error_code gone;
    std::filesystem::remove(part, gone);
    try {
        os.write_new_file(part, bytes);
    } catch (const failure& e) {
        throw failure(what + "the journal cannot be written there: " + e.what());
    }
    std::error_code ec;
    std::filesystem::rename(part, target, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        throw failure(what + ec.message() + ".");
    }
}

}  // namespace skrilon::reestr
