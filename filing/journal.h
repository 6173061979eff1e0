#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skrilon {

// What one filing is about to do, written and flushed in the links folder (temp_names::journal) before
// anything is staged or moved, and removed when the filing has ended. A filing cut short (the program
// killed, the power gone) is found by it and finished or undone before the register is changed again.
struct filing_record {
    std::string sett;               // the settings file of the register, as the program names it
    std::string links_folder;       // mas[0] and mas[1] as the filing used them
    std::string files_folder;       //
    std::string source;             // the document path as chosen
    std::string filed;              // where it goes: the shortcut's target
    std::string link;               // the shortcut path
    std::string serial;             // the number it gets
    std::uint64_t source_size = 0;  // the document when the filing was planned
    std::int64_t source_write_time = 0;
};

// The record as the bytes of the journal, and back. read_record takes only bytes that write_record
// makes (whole, with its closing line); anything else is nullopt.
std::string write_record(const filing_record& record);
std::optional<filing_record> read_record(std::string_view bytes);

// Whether the bytes end with the record's closing line, which is written last: a journal without it was
// cut short while it was being written.
bool record_closed(std::string_view bytes);

}  // namespace skrilon
