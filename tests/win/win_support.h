#pragma once
// Helpers of the Windows tests: where the test programs lie, Wine's own view of a path, a file that
// really refuses writes, and late-bound calls to WScript.Shell and shell32's shortcut object, so tests
// can write and read shortcuts with Windows' own code.
#include <windows.h>

#include <filesystem>
#include <string>

namespace skrilon::test {

// The folder that holds win_tests.exe (and marker_tool.exe beside it).
std::filesystem::path exe_folder();

// True when these programs run under Wine.
bool under_wine();

// UTF-16 and UTF-8 both ways, for the texts that Windows hands back.
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& w);

// A file that refuses to be opened for writing for the life of the guard: the read-only attribute, and
// under Wine run as root (who writes through a read-only mode) also the immutable attribute of the Linux
// file behind it, set by chattr. `ok` says whether writing really is refused.
struct write_refused {
    std::filesystem::path path;
    bool immutable = false;
    bool ok = false;
    explicit write_refused(std::filesystem::path p);
    ~write_refused();
    write_refused(const write_refused&) = delete;
    write_refused& operator=(const write_refused&) = delete;
};

// Whether the file can be opened for writing right now.
bool writable(const std::filesystem::path& p);

// Everything that shell32's IShellLinkW tells about a shortcut file.
struct link_properties {
    std::string path, description, arguments, working_directory, icon_location;
    int icon_index = 0;
    int show_command = 0;
    WORD hotkey = 0;
    bool operator==(const link_properties&) const = default;
};

// Loads a shortcut with shell32 (IShellLinkW + IPersistFile::Load); throws std::runtime_error on failure.
link_properties shell32_read(const std::filesystem::path& link);

// Writes a shortcut with WScript.Shell's CreateShortCut, as a script would, with these properties
// (empty ones are not set; window_style is 1, 3 or 7, 0 for not set). No hotkey: Wine's WScript.Shell
// refuses to set one (its Hotkey property is not implemented).
struct wsh_shortcut {
    std::string target, arguments, description, working_directory, icon_location;
    int window_style = 0;
};
void wsh_write(const std::filesystem::path& link, const wsh_shortcut& props);

}  // namespace skrilon::test
