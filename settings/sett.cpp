#include "settings/sett.h"

#include <cstdio>
#include <optional>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/quote.h"

namespace skrilon {
namespace {

std::string where(const sett_file& f) {
    return in_quotes(from_path(f.path));
}

// The file's text in the code page, with every line break (CR LF, LF, CR) made one "\n".
std::string read_text(const sett_file& f, const std::string& bytes, const char* doing) {
    std::string text;
    try {
        text = decode(f.cp, bytes);
    } catch (const failure& e) {
        throw failure(std::string(doing) + " " + where(f) + " failed: " + e.what() + ".");
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ends_in_break(std::string_view s) {
    return !s.empty() && s.back() == '\n';
}

}  // namespace

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

namespace {

// The settings that `bytes`, a whole text of sett.txt, hold, by the rules of the load.
settings_list settings_of(const sett_file& f, const std::string& bytes) {
    const std::string text = read_text(f, bytes, "Reading the settings file");
    std::vector<std::string> lines = split_lines(text);
    if (lines.size() < 2)
        throw failure("Reading the settings file " + where(f) + " failed: it has " +
                      (lines.empty() ? std::string("no lines") : std::string("only one line")) +
                      ", and it needs the links folder and the files folder on its first two lines.");
    settings_list mas;
    // A folder line loses its line break. The second line of a two-line file may end the file without
    // one; then nothing is cut, so the folder keeps its last character.
    for (int i = 0; i < 2; ++i) {
        std::string& line = lines[static_cast<std::size_t>(i)];
        if (ends_in_break(line)) line.pop_back();
        mas.push_back(line);
    }
    if (lines.size() > 2) mas.push_back(lines[2]);
    return mas;
}

}  // namespace

settings_list load(const sett_file& f, const register_lock* held) {
    return settings_of(f, f.os->read_settings(f.path, held));
}

settings_list load_as_written(const sett_file& f) {
    const platform& os = *f.os;
    const std::filesystem::path mark = write_mark(f);
    if (os.kind(mark) == file_kind::regular) {
        try {
            if (const std::optional<std::string> bytes = os.read_file(mark)) return settings_of(f, *bytes);
        } catch (const failure&) {
            // No whole text of a settings file: the next change removes it, and sett.txt is the settings.
        }
    }
    return load(f);
}

std::string changed_text(const sett_file& f, int setting, const std::string& value, const register_lock* held) {
    static const char* const names[] = {"links folder", "files folder", "count"};
    if (setting < 0 || setting > 2) throw failure("There is no setting number " + std::to_string(setting) + ".");
    const std::string doing = std::string("Writing the ") + names[setting] + " into the settings file";

    // The value's own line breaks, read as the file's are: one at its end is left off, since the line
    // keeps its own; one inside it would split the setting over two lines, so it is refused.
    std::string v;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        v += value[i] == '\r' ? '\n' : value[i];
    }
    if (ends_in_break(v)) v.pop_back();
    if (v.find('\n') != std::string::npos)
        throw failure(doing + " " + where(f) +
                      " failed: the value has a line break inside it, and the file keeps one value a line.");

    // Opening for reading and writing without creating is what fails for a file that is gone,
    // read-only or held by another program; nothing has been touched then.
    const std::string text = read_text(f, f.os->open_settings(f.path, held), doing.c_str());
    std::vector<std::string> lines = split_lines(text);
    auto index = static_cast<std::size_t>(setting);
    if (index >= lines.size())
        throw failure(doing + " " + where(f) + " failed: the file has no line " + std::to_string(setting + 1) +
                      " to hold it.");
    std::string& line = lines[index];
    // The line keeps its own line break. A last line without one that becomes empty would vanish and
    // take its setting with it (an empty files folder on a two-line file would leave a file that no
    // longer starts), so it gets one then.
    line = v + (ends_in_break(line) || v.empty() ? "\n" : "");

    std::string out;
    for (const std::string& l : lines) {
        out.append(l, 0, ends_in_break(l) ? l.size() - 1 : l.size());
        if (ends_in_break(l)) out += "\r\n";
    }
    // The whole text is encoded before the file is touched: a character the code page lacks leaves the
    // file exactly as it was.
    try {
        return encode(f.cp, out);
    } catch (const failure& e) {
        throw failure(doing + " " + where(f) + " failed: " + e.what() + ".");
    }
}

sett_change prepare_change_in_sett(const sett_file& f, int setting, const std::string& value, register_lock* held) {
    const std::string bytes = changed_text(f, setting, value, held);
    return {f.os->stage_settings(f.path, bytes, held), bytes};
}

namespace {

void commit(const sett_file& f, const sett_change& change, register_lock* held, bool keep_staged) {
    // Whatever happens, the lock no longer knows the text unless the change went through. A commit takes
    // the old text from the lock (to put it back on a failed write) and leaves the new one there.
    if (change.staged.empty()) {
        // Nothing waits beside sett.txt here, so a write that fails puts back the old text (the one the
        // lock knows, else read first): the change is then not made, and its caller may undo what it did
        // for it.
        std::optional<std::string> old = held ? held->text : std::nullopt;
        if (!old) {
            try {
                old = f.os->read_settings(f.path, held);
            } catch (const failure&) {
                // Unread, it cannot be put back; the write is tried all the same.
            }
        }
        if (held) held->text.reset();
        try {
            f.os->rewrite_settings(f.path, change.bytes, held);
        } catch (const failure&) {
            if (old) {
                try {
                    f.os->rewrite_settings(f.path, *old, held);
                    if (held) held->text = old;
                } catch (const failure&) {
                }
            }
            throw;
        }
        if (held) held->text = change.bytes;
        return;
    }
    try {
        f.os->commit_settings(f.path, change.staged, change.bytes, held);
        if (held) held->text = change.bytes;
    } catch (...) {
        if (held) held->text.reset();
        if (!keep_staged) discard_change(f, change);
        throw;
    }
}

}  // namespace

void commit_change(const sett_file& f, const sett_change& change, register_lock* held) {
    commit(f, change, held, false);
}

void commit_change_keeping_staged(const sett_file& f, const sett_change& change, register_lock* held) {
    commit(f, change, held, true);
}

void discard_change(const sett_file& f, const sett_change& change) noexcept {
    if (change.staged.empty()) return;
    try {
        // While sett.txt is still there, the staged text is of no more use. Were sett.txt gone (the OS
        // took it away and then failed), the staged file would hold the only text left: it stays.
        if (f.os->kind(f.path) == file_kind::none) return;
    } catch (...) {
    }
    try {
        f.os->remove_file(change.staged);
    } catch (...) {
        // A temporary file left beside sett.txt changes nothing the program reads.
    }
}

std::string_view without_break(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

void tell(const sett_file& f, const std::string& sentence) {
    if (f.note)
        f.note(sentence);
    else
        std::fprintf(stderr, "%s\n", sentence.c_str());
}

void remove_register_file(const sett_file& f, const std::filesystem::path& p) {
    const std::filesystem::path aside = f.os->remove_leftover(p);
    if (!aside.empty())
        tell(f, "The folder " + in_quotes(from_path(p)) +
                    " lay under a name that the register keeps for its own temporary files; it was renamed to " +
                    in_quotes(from_path(aside)) + " with everything in it, and the register goes on.");
}

std::filesystem::path write_mark(const sett_file& f, const register_lock* held) {
    return f.os->settings_staged(f.path, held).parent_path() / std::string(temp_names::writing);
}

bool finish_interrupted_write(const sett_file& f, register_lock* held) {
    const platform& os = *f.os;
    const std::filesystem::path mark = write_mark(f, held);
    const file_kind kind = os.kind(mark);
    if (kind == file_kind::none) return false;
    // Only the whole text of a settings file goes in; anything else lying under the name is no write of
    // ours and goes (a folder is set aside, with what it holds).
    std::optional<std::string> bytes;
    if (kind == file_kind::regular) bytes = os.read_file(mark);
    bool fits = false;
    if (bytes) {
        try {
            fits = split_lines(read_text(f, *bytes, "Reading")).size() >= 2;
        } catch (const failure&) {
        }
    }
    if (fits) {
        if (held) held->text.reset();
        os.rewrite_settings(f.path, *bytes, held);
        if (held) held->text = *bytes;
    }
    remove_register_file(f, mark);
    return fits;
}

void change_in_sett(const sett_file& f, int setting, const std::string& value, register_lock* held) {
    commit_change(f, prepare_change_in_sett(f, setting, value, held), held);
}

}  // namespace skrilon
