#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/platform.h"
#include "reestr/core/register_view.h"
#include "settings/sett.h"

namespace skrilon::reestr {

// The exit statuses of skrilon-reestr.
namespace exit_status {
inline constexpr int done = 0;       // done; the check found the register whole
inline constexpr int findings = 1;   // the check found something; a filing was refused
inline constexpr int bad_input = 2;  // bad input: nothing was changed
}  // namespace exit_status

// What the arguments ask for.
struct request {
    std::string command;                  // list, find, check, export, file; empty: the window
    std::vector<std::string> operands;    // find's text, file's paths
    std::optional<std::string> settings;  // --settings PATH
    std::optional<std::string> csv;       // export --csv FILE
    std::string encoding = "utf-8";       // export --encoding
    bool help = false;
    bool version = false;
    std::string error;  // a sentence when the arguments are wrong
};
request parse_arguments(const std::vector<std::string>& args);

// Whether the arguments ask for the window: no command, no help, nothing wrong.
bool wants_window(const request& r);

// The settings file a request names: --settings PATH, else sett.txt in the working folder, made
// absolute now so nothing later changes which file it is.
sett_file settings_of(const request& r, const platform& os);

// Where a command writes: its lines (out) and its sentences (err), UTF-8.
struct command_output {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

// Runs one command (not the window) and returns the exit status.
int run_command(const request& r, const platform& os, const command_output& io);

// The --help text, Russian then English.
extern const char* const help_text;

// The line `list` and `find` print for one number.
std::string list_line(const entry& e);

}  // namespace skrilon::reestr
