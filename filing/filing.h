#pragma once
#include <string>

#include "settings/sett.h"

namespace skrilon {

// Files one document: moves it into the files folder (mas[1]) under its own name, writes the shortcut
// named by the next serial number into the links folder (mas[0]) pointing at it, writes that number into
// sett.txt and then into mas[2]. It runs under the register's lock, and takes the count from sett.txt
// as it is then (filing/register.h), so desks sharing the register never hand out one number twice.
// All or nothing: the count is read and checked before anything moves, and when the shortcut or the
// count cannot be written, the shortcut is put back as it was and the document goes back where it came
// from. Returns the serial number; throws `failure` with one sentence.
std::string file_document(const sett_file& file, settings_list& mas, const std::string& document_path);

// Opens by number: the links folder (mas[0]) + separator + `typed` + ".lnk", handed to the desktop's
// default open action without waiting. Text that could reach outside the links folder (with '\', '/' or
// ':', or "." or "..") opens nothing. Throws `failure`; writes nothing.
void open_by_number(const platform& os, const settings_list& mas, const std::string& typed);

}  // namespace skrilon
