// The OS services on Windows: the table that fills the seam, and COM made ready for the user-interface
// thread. Each service lives in the file of its group under win/ (files and temporary names; moves and
// the copy path; COM and the shell object; the settings file and the register's lock; opening through
// the desktop; a register on a file server).
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/services.h"

namespace skrilon {

const char path_separator = '\\';
const std::int64_t time_steps_per_second = 10000000;

std::string this_desk() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    const std::string host =
        ::GetComputerNameW(name, &size) ? from_path(std::filesystem::path(name)) : std::string("?");
    return host + " process " + std::to_string(::GetCurrentProcessId());
}

void platform_start() {
    // The user-interface thread is a single-threaded apartment for the life of the program: the shell's
    // objects, the open-file dialog and WScript.Shell all expect one. It is never uninitialised.
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        throw failure(std::string("Making COM ready for the user-interface thread failed: error ") + code + ".");
    }
}

const platform& real_platform() {
    using namespace side;
    static const platform p{
        .kind = kind_of,
        .check_readable = check_readable,
        .rename_noreplace = rename_noreplace,
        .copy_noreplace = copy_noreplace,
        .flush_folder = flush_folder,
        .facts = facts,
        .look = look,
        .write_new_file = write_new_file,
        .remove_file = remove_file,
        .remove_leftover = remove_leftover,
        .set_aside = set_aside,
        .read_file = read_file,
        .write_file_atomic = write_file_atomic,
        .stage_shortcut = stage_shortcut,
        .save_shortcut = save_shortcut,
        .stages_shortcut = false,
        .shell_open = shell_open,
        .read_settings = read_settings,
        .open_settings = open_settings,
        .stage_settings = stage_settings,
        .commit_settings = commit_settings,
        .rewrite_settings = rewrite_settings,
        .settings_staged = settings_staged,
        .lock_register = lock_register,
        .locks_stay_local = locks_stay_local,
        .create_exclusive = create_exclusive,
        .make_folder = make_folder,
        .remove_folder = remove_folder,
        .rewrite_file = rewrite_file,
        .filesystem_time = filesystem_time,
    };
    return p;
}

}  // namespace skrilon
