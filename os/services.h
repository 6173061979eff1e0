#pragma once
// The services of the seam as each side of it defines them: posix/ on Linux and other POSIX systems,
// win/ on Windows, one file for each group of services. platform_posix.cpp or platform_win.cpp puts
// them into the seam by name; platform.h says what each does.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "os/platform.h"

namespace skrilon::side {

using path = std::filesystem::path;

// Files and temporary names (files.cpp).
file_kind kind_of(const path& p);
void check_readable(const path& p);
std::optional<file_facts> facts(const path& p);
file_look look(const path& p);
void write_new_file(const path& p, const std::string& bytes);
void remove_file(const path& p);
path remove_leftover(const path& p);
path set_aside(const path& p);
std::optional<std::string> read_file(const path& p);
void write_file_atomic(const path& p, const std::string& bytes);
bool create_exclusive(const path& p, const std::string& bytes);
bool make_folder(const path& p);
void remove_folder(const path& p);
void rewrite_file(const path& p, const std::string& bytes);

// Moves and the copy path, and the flush of the folders a move changed (moves.cpp).
bool rename_noreplace(const path& from, const path& to);
std::string copy_noreplace(const path& from, const path& to);
void flush_folder(const path& folder);

// Shortcuts: the project's own writer on POSIX (shortcut.cpp), WScript.Shell on Windows
// (shell_object.cpp).
path stage_shortcut(const path& link, const std::string& target, const file_facts& source,
                    const std::optional<std::string>& existing, const register_lock* held);
void save_shortcut(const path& link, const std::string& target, const path& staged);

// Opening through the desktop (desktop.cpp).
void shell_open(const path& link);

// The settings file and the register's lock (settings_file.cpp).
std::string read_settings(const path& p, const register_lock* held);
std::string open_settings(const path& p, const register_lock* held);
path stage_settings(const path& p, const std::string& bytes, register_lock* held);
void commit_settings(const path& p, const path& staged, const std::string& bytes, register_lock* held);
void rewrite_settings(const path& p, const std::string& bytes, register_lock* held);
path settings_staged(const path& p, const register_lock* held);
std::unique_ptr<register_lock> lock_register(const path& p, std::chrono::milliseconds wait);

// A register on a file server: whether this desk's locks reach the server, and its clock (share.cpp).
bool locks_stay_local(const path& p);
std::int64_t filesystem_time(const path& folder);

}  // namespace skrilon::side
