#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/platform.h"
#include "os/quote.h"
#include "settings/count.h"
#include "settings/sett.h"

namespace skrilon {

// What filing and its recovery both check about the register's own files.

// Whether `name` is one of the register's fixed temporary names: no document may be filed under one.
bool is_temp_name(std::string_view name);

// Whether two names are the same letters, ASCII case aside (as Windows compares them; on Linux this
// refuses a little more than it must).
bool same_name(std::string_view a, std::string_view b);

// Whether `name` is named like the shortcut of a number ("42.lnk", "-1.LNK"): the register's own name
// in its links folder.
bool is_shortcut_name(std::string_view name);
// That number, or nullopt for any other name.
std::optional<count_number> shortcut_number(std::string_view name);

// Whether `bytes`, the Shell Link lying at `link`, leads to `target` (slashes and backslashes alike).
bool shortcut_leads_to(const std::string& bytes, const std::filesystem::path& link, const std::string& target);

// Whether two paths lead to the same file or folder, as the filesystem sees it (same device and inode,
// or volume and file index), whatever their text; false when either is missing.
bool same_file(const platform& os, const std::filesystem::path& a, const std::filesystem::path& b);

// The folder a path lies in ("." for a bare name).
std::filesystem::path folder_of(const std::filesystem::path& p);

// A shortcut is written at `link` only over nothing or over a Shell Link. A document, a folder or
// anything else that lies there (saved by a clerk under the name of a number) would stop every filing
// at that number: it is set aside instead (platform::set_aside), with everything in it, and a sentence
// that names `link_text` and where it went is told. Where the links folder is the files folder
// (`files_folder`), what lies there may be a filed document, a Windows shortcut filed as a letter too,
// which keeps its place: that refuses, with `link_text` named in the sentence, unless it is the Shell
// Link that leads to `filed`, the document whose shortcut goes there. Returns the Shell Link that is
// there (nullopt: nothing is, or is any longer).
std::optional<std::string> clear_shortcut_place(const sett_file& file, const std::filesystem::path& link,
                                                const std::string& link_text, const std::filesystem::path& files_folder,
                                                const std::string& filed);

// Stages a filing's record again from the shortcut its number now has (`link`, where the staged shortcut
// `staged_link` went), so that the next change of the register settles the filing; a shortcut that
// cannot be read or a record that cannot be written leaves things as they are.
void stage_record_again(const platform& os, const std::filesystem::path& link,
                        const std::filesystem::path& staged_link) noexcept;

}  // namespace skrilon
