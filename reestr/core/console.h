#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace skrilon::reestr {

// The program's arguments as UTF-8. On Windows they come from the wide command line, so a Cyrillic path
// arrives whole whatever the ANSI code page; elsewhere they are the bytes given.
std::vector<std::string> arguments_utf8(int argc, char** argv);

// Makes the command line's output reach the console it was started from. On Windows skrilon-reestr.exe
// is a windowed program, so that Explorer shows no console beside its window; a command given to it in
// cmd.exe attaches to cmd's console here (standard handles that a redirection passed in are kept).
// Nothing elsewhere.
void use_parent_console();

// Writes UTF-8 text to standard output (out) or standard error (err), whole. A console on Windows gets
// the text as UTF-16 (WriteConsoleW), so Cyrillic shows right in any console code page; a file or a pipe
// gets the UTF-8 bytes.
void write_out(std::string_view utf8);
void write_err(std::string_view utf8);

}  // namespace skrilon::reestr
