#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skrilon {

// What lies at a path. A symbolic link that leads to a folder (on Windows also a junction) is taken as
// that folder, since a user who links a folder means the folder; any other symbolic link is `symlink`,
// never followed: a document that is one is refused, and one at a filed path takes the name.
enum class file_kind { none, regular, directory, symlink, other };

// What the filesystem says about one file or folder: which one it is (two paths name the same file when
// device and inode agree; on Windows the volume serial number and the file index), its size, when it
// was last written and read (in the OS's own steps: nanoseconds since 1970 on POSIX, 100-nanosecond steps
// since 1601 on Windows), and whether it is read-only. A shortcut's header describes its target by them.
struct file_facts {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t write_time = 0;
    std::int64_t access_time = 0;
    bool read_only = false;
    bool operator==(const file_facts&) const = default;
};

// What lies at a path and what it is, in one question: its kind (as platform::kind tells it) and, when
// anything is there, its facts (a symbolic link that leads to a folder: the folder's).
struct file_look {
    file_kind kind = file_kind::none;
    file_facts facts;
};

// The register's temporary files. Each has one fixed, short name, the same length for all, in the
// folder it belongs to, so that a filing cut short is found again by looking at these few names and
// never by listing a folder, and so that any name that fits its folder can be filed. One change of the
// register runs at a time, so a file already under one of these names is a leftover and is replaced.
namespace temp_names {
// In the files folder, where the shortcut cannot be staged before the move (stages_shortcut false): what
// a filing does. In the links folder: the same, left by the program's earlier versions.
inline constexpr std::string_view journal = ".skrilon-j.tmp";
inline constexpr std::string_view count = ".skrilon-c.tmp";  // beside sett.txt: its new text
// In the files folder: a filing's shortcut before it takes its number, which is also the record of that
// filing. In the links folder: a shortcut being put in place whole (write_file_atomic, save_shortcut).
inline constexpr std::string_view shortcut = ".skrilon-l.tmp";
inline constexpr std::string_view copy = ".skrilon-f.tmp";  // where a copy across filesystems goes
// Beside sett.txt: its new text while it is being written into sett.txt in place. Whole and flushed
// before the first byte of sett.txt changes, so a write cut short is finished from it.
inline constexpr std::string_view writing = ".skrilon-w.tmp";
// In the links folder, where desks reach the register through a client whose locks stay on the desk
// (FUSE): the lock that the server keeps, made by an exclusive create; the token of a desk that is
// taking over a lock whose holder died; the token of the desk that waits next; and the file that asks
// the server for its time.
inline constexpr std::string_view lock = ".skrilon-k.tmp";
inline constexpr std::string_view lock_break = ".skrilon-b.tmp";
inline constexpr std::string_view lock_queue = ".skrilon-q.tmp";  // the desk next in line for it
inline constexpr std::string_view clock = ".skrilon-t.tmp";
}  // namespace temp_names

// The register's lock, held for as long as this object lives. It is handed to the steps of a change made
// under it. What the lock learnt of sett.txt when it was granted is kept here, so that a change under it
// asks each of these once.
struct register_lock {
    virtual ~register_lock() = default;
    // sett.txt's bytes, read through the lock's own descriptor (the file known to be at the path) and
    // followed by every update made under the lock; nullopt once they are not known.
    std::optional<std::string> text;
    // The locked file: which one it is.
    file_facts facts;
    // The file that an update replaces: sett.txt, or the file it leads to when it is a symbolic link.
    std::filesystem::path target;
    // Whether the lock's descriptor may write the file: then what open_settings checks is known.
    bool writable = false;
    // Whether what a change cut short may have left under the names that a change stages its files under
    // (the staged count, and in the files folder a filing's record) has been looked for and settled
    // already. Where it has not, stage_settings and stage_shortcut make their file only where nothing
    // lies, and throw temp_name_taken instead of replacing what does: a filing then settles what was cut
    // short first, and begins again.
    bool settled = true;
};

// What staging does with a file already under the temporary name it makes: replaces it (a leftover), or,
// under a lock that is not settled, leaves it as it is and throws temp_name_taken.
enum class leftover { replaced, told };
inline leftover leftover_under(const register_lock* held) {
    return held && !held->settled ? leftover::told : leftover::replaced;
}

// The OS services that filing, opening and the settings file need, and nothing more. There is one real
// instance per OS (platform_posix.cpp, platform_win.cpp, filled from posix/ and win/); tests put fakes in
// its place, and a fake can fail any call, which is how the all-or-nothing filing is proved. Every member
// throws `failure` with one sentence (what, which path, the OS's reason) when the OS refuses.
struct platform {
    using path = std::filesystem::path;

    // What lies at a path; a final symbolic link is followed only to see whether it leads to a folder.
    std::function<file_kind(const path&)> kind;
    // Whether the file may be opened for reading: refused as opening it would be.
    std::function<void(const path&)> check_readable;
    // Renames `from` to `to`, never replacing anything at `to`. Returns false when the two places cannot
    // be joined by a rename (another filesystem or volume, or one that cannot rename without replacing),
    // so that the caller copies instead; throws when `to` is taken.
    std::function<bool(const path& from, const path& to)> rename_noreplace;
    // Copies into a new file `to` (refused if anything lies there) with the source's permissions or
    // read-only attribute and its access and modification times. A partial copy is removed before it
    // throws, so a full disk leaves nothing behind. The copy is made as temp_names::copy beside `to`, and
    // takes its name only when it is whole and on the disk; the caller flushes the folder (flush_folder).
    // Where the filesystem keeps such things itself and lets no one but the owner it names change them (a
    // drive mounted for another user), the copy keeps what it was made with and goes on: returns what it
    // could not keep, as words of a sentence with the OS's reason ("its permissions (…)"), else empty.
    std::function<std::string(const path& from, const path& to)> copy_noreplace;
    // Puts every change of the folder's names made so far (a file that took a name there, or left it) on
    // the disk, so that a later step may rely on it even across a power cut. A filesystem that cannot
    // flush a folder (it keeps such changes by itself, as Windows does with write-through moves) is left
    // to do so.
    std::function<void(const path& folder)> flush_folder;
    // What lies at a path, following symbolic links; nullopt when nothing does.
    std::function<std::optional<file_facts>(const path&)> facts;
    // kind and facts in one question, for a filing that keeps what it learns in its plan.
    std::function<file_look(const path&)> look;
    // Creates a new file with `bytes`, flushed to the disk with its folder; refused when anything lies at
    // the path.
    std::function<void(const path&, const std::string& bytes)> write_new_file;
    // Removes one file.
    std::function<void(const path&)> remove_file;
    // Removes one of the register's temporary files; nothing there is nothing to do. A folder under such
    // a name, which the register never makes there, is no leftover of its own and is not removed: it is
    // set aside (set_aside), and its new path returned (else an empty path). Making a temporary file does
    // the same with a folder lying under its name.
    std::function<path(const path&)> remove_leftover;
    // Renames what lies at the path (a clerk's file or folder under a name the register needs) out of the
    // way, with everything in it, to the first free one of "NAME set aside 1", "NAME set aside 2", ...
    // beside it, never replacing anything; returns the new path.
    std::function<path(const path&)> set_aside;
    // The whole content of a file; nullopt when nothing lies at the path.
    std::function<std::optional<std::string>(const path&)> read_file;
    // Puts `bytes` at the path through a temporary file beside it (temp_names::shortcut: it is how a
    // shortcut is put back), renamed into place, keeping the mode and owner of a file it replaces.
    std::function<void(const path&, const std::string& bytes)> write_file_atomic;
    // The Windows shortcut `link` with `target` as its target path, in two steps, so that what is slow
    // can be done before the document moves. stage_shortcut writes, beside `target` (in the files folder)
    // and flushed, the whole shortcut before the target exists (describing `source`, the facts of the
    // document that is about to become the target: a move keeps them) and returns that file, or an empty
    // path when this OS cannot (stages_shortcut false); `existing` is the Shell Link already at `link`
    // (nullopt: nothing is there), as the caller found it. save_shortcut then puts the shortcut in place:
    // the staged file renamed over `link` (where the two folders lie on different filesystems, its bytes
    // written at `link` through a flushed temporary file there and the staged file removed), or, with
    // nothing staged, the whole shortcut written now; the links folder is flushed. A shortcut already at
    // `link` keeps every property that does not describe its target, and its mode and owner. A staged file
    // that is not saved is removed with remove_file. The staged file is temp_names::shortcut in the files
    // folder: the flush of that folder after the move puts both on the disk, so it is the filing's record.
    // A file already under that name is replaced, unless `held`, the lock of the filing, is not settled:
    // then it is left as it is, and temp_name_taken thrown.
    std::function<path(const path& link, const std::string& target, const file_facts& source,
                       const std::optional<std::string>& existing, const register_lock* held)>
        stage_shortcut;
    std::function<void(const path& link, const std::string& target, const path& staged)> save_shortcut;
    // Whether stage_shortcut stages the shortcut on this OS (WScript.Shell writes it only whole, after the
    // move): where it does not, a filing records itself in a file of its own (temp_names::journal).
    bool stages_shortcut = true;
    // Has the desktop open the file with its default action, without waiting for what it starts.
    std::function<void(const path&)> shell_open;
    // sett.txt: the load reads it; an update first opens it for reading and writing without creating it
    // (which fails for a missing, read-only or locked file) and reads it, then stages the new text in a
    // flushed temporary file beside it (returned; one already under its name is replaced, or, under a lock
    // that is not settled, left as it is and temp_name_taken thrown), then commits it. sett.txt is never replaced by
    // another file: the program holds it open for the register's lock, and file servers refuse to replace a file that
    // is open (Samba through FUSE, Windows servers for a file opened without delete sharing); it also keeps its owner,
    // group, mode, attributes and every name that way. So commit_settings, given the staged file and the bytes staged
    // in it (not read back), renames it to temp_names::writing (the mark that the text in it is whole and is going into
    // sett.txt), flushes that, writes the text into sett.txt in place (rewrite_settings) and removes the mark. A commit
    // cut short, even by a power cut, leaves the mark, from which the next change of the register finishes the write
    // (finish_interrupted_write): old text or new, never a torn one. A failed commit leaves sett.txt as it was and
    // the staged text under its staged name again (the mark renamed back; that reaching the disk is the caller's
    // to flush, before it undoes anything), or, when sett.txt may have been written in part or the mark can go
    // neither way, keeps the mark and throws change_kept_in_mark: the change is then made, and the next change of
    // the register writes it in. A staged file that is not committed is removed with remove_file. Where the folder
    // of sett.txt may not be written to, nothing is staged (an empty path) and the update is rewrite_settings alone.
    // rewrite_settings opens sett.txt for reading and writing without creating it, writes the whole text, cuts it to
    // that length and flushes it; it changes nothing when the file cannot be opened. settings_staged names the staged
    // file (temp_names::count, beside the file that sett.txt is or leads to) without touching anything;
    // temp_names::writing lies beside it. Each is given the register's lock that the change runs under (nullptr for a
    // load or a change made without it) and takes from it what it knows instead of asking again: the text
    // (read_settings, and open_settings where the lock may write), the file that is written, its mode, and a descriptor
    // to write through (rewrite_settings, commit_settings), after which the lock's text is the one written.
    // commit_settings takes the old text that it puts back on a failed write from the lock where it knows it. Where the
    // folder takes no new file from this user, making the staged file is what finds it out.
    std::function<std::string(const path&, const register_lock* held)> read_settings;
    std::function<std::string(const path&, const register_lock* held)> open_settings;
    std::function<path(const path&, const std::string& bytes, register_lock* held)> stage_settings;
    std::function<void(const path& file, const path& staged, const std::string& bytes, register_lock* held)>
        commit_settings;
    std::function<void(const path& file, const std::string& bytes, register_lock* held)> rewrite_settings;
    std::function<path(const path&, const register_lock* held)> settings_staged;
    // The register's lock: one exclusive lock on sett.txt that every instance of the program takes around
    // each change of the register, and waits for, up to `wait`. Readers and editors of the text are not
    // stopped by it, nor are this program's own reading and writing of sett.txt. The lock is on the file
    // found at the path when it is granted (an older copy of the program may have replaced sett.txt by a
    // new file, which is then locked instead). Once it is granted, the text is read through it, once.
    // Throws `failure` when it is not granted within `wait`, or sett.txt cannot be opened.
    std::function<std::unique_ptr<register_lock>(const path& file, std::chrono::milliseconds wait)> lock_register;

    // Whether locks taken on this file stay on this machine instead of reaching the file server, so that
    // desks on other machines do not see them: true on FUSE filesystems (a desktop's SMB or SSH mount),
    // and on kernel NFS and SMB mounts made with local locks only; everywhere under Wine, whose LockFileEx
    // no other Wine prefix sees. Found from the filesystem and the system themselves, never from names.
    // The register then also takes a lock that the server keeps (filing/share_lock.h).
    std::function<bool(const path&)> locks_stay_local;
    // Creates a new file holding `bytes`, flushed; false, with nothing changed, when anything lies at the
    // path already. Through some clients of a file server two desks can both make it (smbnetfs looks for
    // the name first, then creates the file): a lock on a share is a folder.
    std::function<bool(const path&, const std::string& bytes)> create_exclusive;
    // Makes a new folder, with the permissions of the folder it is made in; false, with nothing changed,
    // when anything lies at the path already. The file server decides this at once, for every desk: it is
    // how a lock on a share is taken. remove_folder removes an empty folder.
    std::function<bool(const path&)> make_folder;
    std::function<void(const path&)> remove_folder;
    // Writes `bytes` into the existing file at the path in place, cut to their length, and closes it, so
    // that the file server gives it its own time of writing. The file lies in a folder that every clerk
    // may write to: on POSIX a symbolic link at the path is refused, not followed (on Windows, making one
    // takes a right that a clerk's account does not have).
    std::function<void(const path&, const std::string& bytes)> rewrite_file;
    // The time by the clock of the filesystem that holds `folder` (a file server's, on a share), in the
    // steps of file_facts::write_time: a file temp_names::clock is written there, its time of writing read
    // and the file removed.
    std::function<std::int64_t(const path& folder)> filesystem_time;
};

// The real services of this OS.
const platform& real_platform();

// Makes the calling thread ready for the OS services for the rest of its life: COM as a single-threaded
// apartment on Windows; nothing elsewhere. For a program that runs them without Qt's windows plugin
// (skrilon-reestr's command line); a Qt program's user-interface thread is that apartment already
// (Qt makes it one, OleInitialize), and each service makes COM ready for its own call besides.
void platform_start();

// The character that joins a folder and a name on this OS: '\\' on Windows, '/' elsewhere.
extern const char path_separator;

// This desk and process, as a lock on a share names its holder: the machine's name and the process id.
std::string this_desk();

// How many steps of file_facts::write_time make a second on this OS.
extern const std::int64_t time_steps_per_second;

}  // namespace skrilon
