#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skrilon {

// What one filing is about to do, as recovery reads it: from the shortcut a filing stages in the files
// folder before the move, or, where the OS cannot stage one, from a record file written there
// (temp_names::journal, the bytes of write_record) and removed when the filing has ended; the program's
// earlier versions wrote that file in the links folder. A filing cut short (the program killed, the power
// gone) is found by it and finished or undone before the register is changed again.
//
// Any clerk who may file can write these files, so a record names no path that recovery acts on:
// recovery rebuilds every name from the folders in sett.txt, the document's name and the number, and the
// folders recorded here only tell whether the record belongs to the register that sett.txt describes now.
struct filing_record {
    std::string links_folder;  // sett.txt's first two lines as the filing read them under the lock
    std::string files_folder;  //
    std::string name;          // the document's name: it lies, or is to lie, in the files folder under it
    std::string serial;        // the number it gets
    std::uint64_t size = 0;    // the document's size when the filing was planned
    bool size_low_32 = false;  // only the low 32 bits of it are known (a shortcut's header holds no more)
    std::string source;        // where the document was chosen: named in sentences, never looked at;
                               // empty when the record does not know it
};

// The record as the bytes of the journal, and back. read_record takes only bytes that write_record
// makes (whole, with its closing line), or that the program's earlier form of the journal made, whose
// names it reads the same way; anything else is nullopt.
std::string write_record(const filing_record& record);
std::optional<filing_record> read_record(std::string_view bytes);

// Whether the bytes end with the record's closing line, which is written last: a journal without it was
// cut short while it was being written.
bool record_closed(std::string_view bytes);

}  // namespace skrilon
