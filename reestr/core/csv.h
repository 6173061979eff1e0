#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "reestr/core/register_view.h"

namespace skrilon::reestr {

// The character sets a journal is written in: UTF-8 with a byte-order mark (what Russian Excel and
// LibreOffice open as it is), or Windows-1251 without one, for older spreadsheets.
enum class csv_encoding { utf8, cp1251 };

// The journal's columns, as offices keep a register of incoming letters; the register fills the first
// three, the clerk the others.
extern const std::vector<std::string> journal_columns;

// One field as spreadsheets read it: in double quotes, with each quote doubled, when it holds a ';', a
// quote, a line break, or space at either end; as it is otherwise. One that begins with =, +, -, @, a
// tab or a carriage return gets a leading apostrophe inside its quotes, so that no spreadsheet calculates it.
std::string csv_field(std::string_view text);

// The whole journal: the column row, then one row a number (№, when its shortcut was written, the
// document's path), each row ended by CR LF, in `encoding`. Throws `failure` naming the number whose
// text the character set cannot hold.
// `problems`, when given, gets the sentence of each shortcut that could not be read (its row is left
// with an empty date and document).
std::string journal_csv(const register_reader& reader, csv_encoding encoding,
                        const std::function<void(std::uint64_t done)>& progress = {},
                        std::vector<std::string>* problems = nullptr);

// Writes the journal to `target` through a temporary file beside it that takes its name when whole, so
// a failed export leaves no part of a file. A target that is the register's own (sett.txt, or a file in
// its links or files folder) is refused: exporting never changes the register.
void export_journal(const register_reader& reader, const std::filesystem::path& target, csv_encoding encoding,
                    const std::function<void(std::uint64_t done)>& progress = {},
                    std::vector<std::string>* problems = nullptr);

}  // namespace skrilon::reestr
