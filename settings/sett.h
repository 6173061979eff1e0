#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os/codepage.h"

namespace skrilon {

struct platform;
struct register_lock;

// The settings in memory: [0] links folder, [1] files folder, [2] count exactly as read (it may end in a
// line break). Two entries when sett.txt has only two lines.
using settings_list = std::vector<std::string>;

// The three settings by name: each one's place in mas and, counted from 0, its line in sett.txt.
namespace setting {
inline constexpr int links_folder = 0;
inline constexpr int files_folder = 1;
inline constexpr int count = 2;
}  // namespace setting

// Which sett.txt, in which code page, through which OS services. The path is made absolute once at
// start-up, so nothing that changes the working directory later can change which file is written.
// `lock_wait` is how long a change of the register waits for the register's lock (filing/register.h).
// `note` takes the sentence of something a change settled or set aside on its way and then went on
// (filing/recovery.h): the program hands it to qWarning(); unset, it goes to standard error.
struct sett_file {
    std::filesystem::path path;
    code_page cp;
    const platform* os = nullptr;
    std::chrono::milliseconds lock_wait{5000};
    std::function<void(const std::string&)> note = nullptr;
};

// A setting as a sentence quotes it: without the line break that the count, kept as read, may end in.
std::string_view without_break(std::string_view line);

// Hands one sentence to file.note (or standard error).
void tell(const sett_file& file, const std::string& sentence);

// Removes one of the register's temporary files (platform::remove_leftover), and tells where a folder that
// lay under its name was set aside to. Throws `failure` when neither can be done.
void remove_register_file(const sett_file& file, const std::filesystem::path& p);

// Reads sett.txt: the first two lines without their line break, the third exactly as read. Throws
// `failure` when the file is missing or unreadable, holds a byte the code page leaves undefined, or has
// no second line. Under the register's lock (`held`), the text is the one the lock read.
settings_list load(const sett_file& file, const register_lock* held = nullptr);

// The settings as sett.txt holds them once every write of it is done, for a program that starts or a
// reader of the register, outside the lock: where a write of sett.txt was cut short (a power cut while the
// count went in, or another desk writing it right now), its whole new text waits in the mark beside it
// (finish_interrupted_write), and that text is read instead of what the write left of the file. Nothing is
// changed: the next change under the lock writes that text into sett.txt. A mark that holds no whole
// text (finish_interrupted_write removes it) leaves sett.txt read as `load` reads it.
settings_list load_as_written(const sett_file& file);

// Writes `value` as setting `setting` (0 links folder, 1 files folder, 2 count) into sett.txt: only that
// line's text changes, every other line is kept, every line break is written as CR LF, and the file is
// written in place (sett.txt is never replaced: the program holds it open for the register's lock), its whole new text
// first flushed beside it, so that a write cut short is finished (finish_interrupted_write). A line break at the end of
// the value is left off; one inside it is refused. The whole new text is encoded before the file is touched. Throws
// `failure`, with the file unchanged, or change_kept_in_mark (below), with the change made. `mas` is the caller's to
// update, and only after this has returned.
void change_in_sett(const sett_file& file, int setting, const std::string& value, register_lock* held = nullptr);

// change_in_sett in two steps, for a caller that must have every check and all the slow writing done
// before it changes anything else: prepare reads, checks and encodes the new text and writes it, flushed,
// beside sett.txt; commit then writes it into sett.txt (a failed commit leaves sett.txt as it was and the
// staged file gone, or throws change_kept_in_mark where the whole new text waits beside it: that change is
// made, and the next change of the register writes it in); discard removes a prepared change that will
// not be committed. Where this user may not make a file in the folder of sett.txt, nothing is staged and
// commit rewrites sett.txt in place with the text encoded at prepare, and puts the old text back where that
// fails.
struct sett_change {
    std::filesystem::path staged;  // empty: rewritten in place
    std::string bytes;
};
// Under the register's lock, prepare takes the text the lock knows and commit leaves the new text there.
// changed_text is prepare's new text, read, checked and encoded, with nothing written.
std::string changed_text(const sett_file& file, int setting, const std::string& value,
                         const register_lock* held = nullptr);
sett_change prepare_change_in_sett(const sett_file& file, int setting, const std::string& value,
                                   register_lock* held = nullptr);
void commit_change(const sett_file& file, const sett_change& change, register_lock* held = nullptr);
// commit_change for a caller that undoes what it did for the change where the commit fails: the staged text
// is then left under its staged name, where it still records the change until the caller, having undone
// the rest, discards it.
void commit_change_keeping_staged(const sett_file& file, const sett_change& change, register_lock* held);
void discard_change(const sett_file& file, const sett_change& change) noexcept;

// A write of sett.txt cut short (by a crash or a power cut while its text went into the file in place) is
// finished: the whole new text, kept beside it under temp_names::writing until the write was done, is
// written into sett.txt again and the mark removed. Returns whether there was such a write. Run under the
// register's lock (`held`, which then knows the text written) before anything reads the file for a change.
bool finish_interrupted_write(const sett_file& file, register_lock* held = nullptr);

// Where that mark lies: beside sett.txt (the file that sett.txt is or leads to).
std::filesystem::path write_mark(const sett_file& file, const register_lock* held = nullptr);

// The text of sett.txt split into lines as read: CR LF, LF and CR each end a line and become one "\n";
// each line keeps its line break, the last one has none when the file does not end with one.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace skrilon
