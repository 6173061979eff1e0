/*
 * Turns the program's arguments into a request and carries it out, giving back an exit status.
 * parse_arguments checks the shape of the whole command and leaves any error as text in the
 * request; wants_window then tells whether the window is meant, and otherwise run_command picks
 * one function per command. Those functions rely on the checks already made, such as an operand
 * for find or a path for export. Results go to io.out and complaints to io.err, and a failure
 * thrown on the way ends in run_command as bad input.
 */
#include "reestr/core/command_line.h"

#include <algorithm>
#include <system_error>

#include "os/codepage.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "reestr/core/bulk_filing.h"
#include "reestr/core/check.h"
#include "reestr/core/csv.h"
#include "reestr/core/text.h"

namespace skrilon::reestr {

// Both language halves list the same commands, options and exit statuses, so a change to
// parse_arguments or to the statuses has to be made in each half.
const char* const help_text =
    "skrilon-reestr — реестр писем Скрилона: список, поиск, проверка, выгрузка и сохранение пачкой\n"
    "\n"
    "Вызов:\n"
    "  skrilon-reestr                      окно «Реестр писем»\n"
    "  skrilon-reestr list                 все номера: номер, дата, состояние, путь документа\n"
    "  skrilon-reestr find ТЕКСТ           номера, в имени документа которых есть ТЕКСТ (регистр не важен)\n"
    "  skrilon-reestr check                проверка реестра: 0 — всё цело, 1 — по строке на замечание\n"
    "  skrilon-reestr export --csv ФАЙЛ [--encoding cp1251]\n"
    "                                      журнал регистрации в CSV (UTF-8 с BOM или Windows-1251)\n"
    "  skrilon-reestr file ПУТЬ...         сохранить документы и документы папок по порядку имён\n"
    "Ключи:\n"
    "  --settings ПУТЬ   другой файл настроек вместо sett.txt в текущей папке\n"
    "  --help            эта справка;  --version  версия\n"
    "Коды выхода: 0 — готово; 1 — проверка нашла замечания или сохранение отказано;\n"
    "2 — неверный ввод (нет sett.txt, папка не читается, ярлык не читается, неизвестная команда);\n"
    "при коде 2 ничего не изменено.\n"
    "\n"
    "skrilon-reestr — the register of Скрилон писем: list, find, check, export, file in bulk\n"
    "\n"
    "Usage:\n"
    "  skrilon-reestr                      the window «Реестр писем»\n"
    "  skrilon-reestr list                 every number: number, date, state, document path (tab-separated)\n"
    "  skrilon-reestr find TEXT            the numbers whose document name holds TEXT, case aside\n"
    "  skrilon-reestr check                checks the register: exit 0 when whole, else 1 and a line a finding\n"
    "  skrilon-reestr export --csv FILE [--encoding cp1251]\n"
    "                                      the registration journal as CSV (UTF-8 with BOM, or Windows-1251)\n"
    "  skrilon-reestr file PATH...         files the documents, and each folder's documents in name order\n"
    "Options:\n"
    "  --settings PATH   another settings file than sett.txt in the working folder\n"
    "  --help            this text;  --version  the version\n"
    "Exit status: 0 done; 1 the check found something, or a filing was refused; 2 bad input (no sett.txt,\n"
    "a folder or a shortcut that cannot be read, an unknown command), and then nothing was changed.\n";

// Options and operands may be mixed in any order; the first plain argument is the command. A bad
// option returns at once, so "--help --bogus" is an error and shows no help, since run_command
// looks at the error first.
request parse_arguments(const std::vector<std::string>& args) {
    request r;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tells whether the argument is this option, not whether its value was good: with the
        // value missing it sets the error and still returns true, or the chain below would call
        // the option unknown. "--csv=a.csv" matches on its first six characters and gives "a.csv";
        // "--csvx" matches neither form.
        auto value = [&](const std::string& name, std::optional<std::string>& into) {
            if (a.size() > name.size() && a.compare(0, name.size() + 1, name + "=") == 0) {
                into = a.substr(name.size() + 1);
                return true;
            }
            if (a != name) return false;
            if (i + 1 >= args.size()) {
                r.error = name + " needs a value.";
            } else {
                // The next argument is taken whatever it looks like, even if it starts with '-',
                // and the loop then passes over it.
                into = args[++i];
            }
            return true;
        };
        // Everything after the first "--" is a command or an operand, so a document whose name
        // starts with '-' can be named. A lone "-" is an operand even without it.
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.size() > 1 && a[0] == '-') {
            std::optional<std::string> enc;
            if (a == "--help" || a == "-h") {
                r.help = true;
            } else if (a == "--version") {
                r.version = true;
            } else if (value("--settings", r.settings) || value("--csv", r.csv)) {
            } else if (value("--encoding", enc)) {
                // Folded so that "CP1251" meets the lower-case names compared below; the value
                // itself is judged only for export.
                if (enc) r.encoding = fold_case(*enc);
            } else {
                r.error = "unknown option \"" + a + "\".";
            }
            if (!r.error.empty()) return r;
            continue;
        }
        if (r.command.empty())
            r.command = a;
        else
            r.operands.push_back(a);
    }
    // Comes before the checks of the command, so that "find --help" shows the help instead of
    // asking for a text.
    if (r.help || r.version) return r;
    if (r.command.empty()) {
        if (r.csv) r.error = "--csv belongs to the command export.";
        return r;
    }
    const std::string& c = r.command;
    if (c == "help") {
        r.help = true;
    } else if (c == "list" || c == "check") {
        if (!r.operands.empty()) r.error = c + " takes no text or path (\"" + r.operands[0] + "\" is one too many).";
    } else if (c == "find") {
        if (r.operands.size() != 1) r.error = "find takes one text to look for.";
    } else if (c == "export") {
        if (!r.operands.empty())
            r.error = "export takes its file as --csv FILE (\"" + r.operands[0] + "\" is one too many).";
        else if (!r.csv)
            r.error = "export needs --csv FILE.";
        else if (r.encoding != "utf-8" && r.encoding != "utf8" && r.encoding != "cp1251" &&
                 r.encoding != "windows-1251")
            r.error = "--encoding takes utf-8 or cp1251, not \"" + r.encoding + "\".";
    } else if (c == "file") {
        if (r.operands.empty()) r.error = "file needs at least one document or folder.";
    } else {
        r.error = "unknown command \"" + c + "\".";
    }
    // An error found above is kept, since it tells more about the command than the stray option
    // does.
    if (r.csv && c != "export" && r.error.empty()) r.error = "--csv belongs to the command export.";
    return r;
}

// A request with an error does not open the window even when no command was given; it goes to
// run_command, which prints the error.
bool wants_window(const request& r) {
    return r.command.empty() && !r.help && !r.version && r.error.empty();
}

// Only builds the path and opens nothing. The result holds a pointer to os, which must outlive it.
sett_file settings_of(const request& r, const platform& os) {
    const std::filesystem::path given = to_path(r.settings.value_or("sett.txt"));
    std::error_code ec;
    std::filesystem::path where = std::filesystem::absolute(given, ec);
    if (ec) where = given;
    return sett_file{where, system_code_page(), &os};
}

// A path is written without its control characters (without_controls): a tab or a line break in a name
// would split the row, and an escape in a shortcut's target, which any clerk may write, would reach the
// terminal as a command.
std::string list_line(const entry& e) {
    return decimal(e.number) + "\t" + e.date + "\t" + state_text(e.state) + "\t" + without_controls(e.document) + "\n";
}

namespace {

// Lines gathered and written in pieces: a console is slow to write to line by line.
struct batched {
    const command_output& io;
    std::string pending;
    void line(const std::string& s) {
        pending += s;
        // Tested after the whole line is added, so a line is never split between two writes.
        if (pending.size() >= (1 << 16)) flush();
    }
    // Must be called after the last line: there is no destructor to do it, and what is still
    // pending would be lost.
    void flush() {
        if (!pending.empty()) io.out(pending);
        pending.clear();
    }
};

// Serves both list and find. One bad shortcut does not stop the listing: its problem is kept until
// the rows are written, then goes to io.err and turns the exit status into bad input.
int list_or_find(const register_reader& reader, const request& r, const command_output& io) {
    const bool finding = r.command == "find";
    const std::string part = finding ? fold_case(r.operands[0]) : std::string();
    batched out{io, {}};
    std::vector<std::string> problems;
    constexpr std::uint64_t piece = 16384;
    // Reading in pieces bounds the memory. A count of 20000 gives 1 to 16384, then 16385 to 20000;
    // a count of 0 gives no piece.
    for (std::uint64_t first = 1; first <= reader.count(); first += piece) {
        for (const entry& e : read_range(reader, first, std::min(reader.count(), first + piece - 1))) {
            // Stands before the filter, so find also reports shortcuts it could not read and
            // therefore could not match.
            if (e.state == entry_state::not_a_shortcut) problems.push_back(e.problem);
            if (finding && (e.document.empty() || fold_case(e.name()).find(part) == std::string::npos)) continue;
            out.line(list_line(e));
        }
    }
    out.flush();
    for (const std::string& p : problems)
        io.err(p + "\n");
    return problems.empty() ? exit_status::done : exit_status::bad_input;
}

// Findings are the result asked for and go to io.out, unlike the problems of the other commands.
int check(const register_reader& reader, const command_output& io) {
    const std::vector<finding> found = check_register(reader);
    batched out{io, {}};
    for (const finding& f : found)
        out.line(finding_line(f) + "\n");
    out.flush();
    return found.empty() ? exit_status::done : exit_status::findings;
}

int export_csv(const register_reader& reader, const request& r, const command_output& io) {
    // Any other name means UTF-8 here, because parse_arguments has already refused unknown ones.
    const csv_encoding enc =
        r.encoding == "cp1251" || r.encoding == "windows-1251" ? csv_encoding::cp1251 : csv_encoding::utf8;
    std::error_code ec;
    std::filesystem::path target = std::filesystem::absolute(to_path(*r.csv), ec);
    if (ec) target = to_path(*r.csv);
    std::vector<std::string> problems;
    export_journal(reader, target, enc, {}, &problems);
    for (const std::string& p : problems)
        io.err(p + "\n");
    return problems.empty() ? exit_status::done : exit_status::bad_input;
}

// The paths are checked and the settings loaded before the first filing, so a failure in either
// leaves the register untouched and ends as bad input. A refusal later has its own status, as
// documents before it may already be filed.
int file_documents(const sett_file& file, const request& r, const command_output& io) {
    const std::vector<std::string> documents = documents_to_file(*file.os, r.operands);
    settings_list mas = load_as_written(file);
    if (documents.empty()) {
        io.err("Nothing was filed: the folders named hold no documents.\n");
        return exit_status::done;
    }
    // Written at once and not through batched, so that each number is out before the next filing
    // begins, even if the run is cut short.
    const std::string refused = file_all(file, mas, documents, [&](const std::string& n, const std::string& d) {
        io.out(n + "\t" + without_controls(d) + "\n");
    });
    if (refused.empty()) return exit_status::done;
    io.err(refused + "\n");
    return exit_status::findings;
}

}  // namespace

// Expects that wants_window was asked first: a request with no command, error, help or version
// would fall through to the last line and list the register.
int run_command(const request& r, const platform& os, const command_output& io) {
    if (!r.error.empty()) {
        io.err("skrilon-reestr: " + r.error + " (skrilon-reestr --help tells the commands.)\n");
        return exit_status::bad_input;
    }
    if (r.help) {
        io.out(help_text);
        return exit_status::done;
    }
    if (r.version) {
        io.out(std::string("skrilon-reestr ") + SKRILON_VERSION + "\n");
        return exit_status::done;
    }
    try {
        const sett_file file = settings_of(r, os);
        // Filing is split off before the reader is made; only the commands that read the register
        // need one.
        if (r.command == "file") return file_documents(file, r, io);
        const register_reader reader(file);
        if (r.command == "check") return check(reader, io);
        if (r.command == "export") return export_csv(reader, r, io);
        return list_or_find(reader, r, io);
    } catch (const failure& e) {
        io.err(std::string(e.what()) + "\n");
        return exit_status::bad_input;
    }
}

}  // namespace skrilon::reestr
