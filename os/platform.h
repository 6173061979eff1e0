#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace skrilon {

enum class file_kind { none, regular, directory, other };

// The register's lock, held for as long as this object lives.
struct register_lock {
    virtual ~register_lock() = default;
};

// The OS services that filing, opening and the settings file need, and nothing more. There is one real
// instance per OS (platform_posix.cpp, platform_win.cpp); tests put fakes in its place, and a fake can
// fail any call, which is how the all-or-nothing filing is proved. Every member throws `failure` with
// one sentence (what, which path, the OS's reason) when the OS refuses.
struct platform {
    using path = std::filesystem::path;

    // What lies at a path, without following a final symbolic link.
    std::function<file_kind(const path&)> kind;
    // Opens the file for reading and closes it again at once.
    std::function<void(const path&)> check_readable;
    // Renames `from` to `to`, never replacing anything at `to`. Returns false when the two places cannot
    // be joined by a rename (another filesystem or volume, or one that cannot rename without replacing),
    // so that the caller copies instead; throws when `to` is taken.
    std::function<bool(const path& from, const path& to)> rename_noreplace;
    // Copies into a new file `to` (refused if anything lies there) with the source's permissions or
    // read-only attribute and its access and modification times. A partial copy is removed before it
    // throws, so a full disk leaves nothing behind.
    std::function<void(const path& from, const path& to)> copy_noreplace;
    // Removes one file.
    std::function<void(const path&)> remove_file;
    // The whole content of a file; nullopt when nothing lies at the path.
    std::function<std::optional<std::string>(const path&)> read_file;
    // Puts `bytes` at the path through a temporary file beside it, renamed into place.
    std::function<void(const path&, const std::string& bytes)> write_file_atomic;
    // The Windows shortcut `link` with `target` as its target path, in two steps, so that what is slow
    // can be done before the document moves. stage_shortcut writes, beside `link` and flushed, as much of
    // the shortcut as this OS can before the target exists (describing `source`, the document that is
    // about to become the target) and returns that file, or an empty path when nothing can be staged.
    // save_shortcut then puts the shortcut in place: the staged file renamed over `link`, or, with
    // nothing staged, the whole shortcut written now. A shortcut already at `link` keeps every property
    // that does not describe its target. A staged file that is not saved is removed with remove_file.
    std::function<path(const path& link, const std::string& target, const path& source)> stage_shortcut;
    std::function<void(const path& link, const std::string& target, const path& staged)> save_shortcut;
    // Has the desktop open the file with its default action, without waiting for what it starts.
    std::function<void(const path&)> shell_open;
    // sett.txt: the load reads it; an update first opens it for reading and writing without creating it
    // (which fails for a missing, read-only or locked file) and reads it, then stages the new text in a
    // flushed temporary file beside it (returned), then commits it: the staged file takes the place of
    // sett.txt at once, keeping its permissions or attributes. A failed commit removes the staged file,
    // unless the OS had already taken the old file away (then the sentence says where the text is). A
    // staged file that is not committed is removed with remove_file.
    std::function<std::string(const path&)> read_settings;
    std::function<std::string(const path&)> open_settings;
    std::function<path(const path&, const std::string& bytes)> stage_settings;
    std::function<void(const path& file, const path& staged)> commit_settings;
    // The register's lock: one exclusive lock on sett.txt that every instance of the program takes around
    // each change of the register, and waits for, up to `wait`. Readers and editors of the text are not
    // stopped by it, nor are this program's own reading and replacing of sett.txt. The lock is on the file
    // found at the path when it is granted (a replaced sett.txt is a new file, so it is taken again), and
    // commit_settings, replacing sett.txt under it, takes it along to the new file.
    // Throws `failure` when it is not granted within `wait`, or sett.txt cannot be opened.
    std::function<std::unique_ptr<register_lock>(const path& file, std::chrono::milliseconds wait)> lock_register;
};

// The real services of this OS.
const platform& real_platform();

// Makes the OS ready for the user-interface thread before the window system starts: COM as a
// single-threaded apartment on Windows, for the life of the program; nothing elsewhere.
void platform_start();

// The character that joins a folder and a name on this OS: '\\' on Windows, '/' elsewhere.
extern const char path_separator;

}  // namespace skrilon
