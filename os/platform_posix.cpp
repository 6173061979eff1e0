// The OS services on Linux and other POSIX systems: the table that fills the seam. Each service lives in
// the file of its group under posix/ (files and temporary names; moves and the copy path; shortcuts; the
// settings file and the register's lock; opening through the desktop; a register on a file server).
#include <unistd.h>

#include "os/platform.h"
#include "os/services.h"

namespace skrilon {

const char path_separator = '/';
const std::int64_t time_steps_per_second = 1000000000;

std::string this_desk() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::string(host[0] ? host : "?") + " process " + std::to_string(::getpid());
}

void platform_start() {}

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
