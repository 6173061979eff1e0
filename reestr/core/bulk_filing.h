#pragma once
#include <functional>
#include <string>
#include <vector>

#include "settings/sett.h"

namespace skrilon::reestr {

// The documents that `file PATH...` files, in the order they are filed: each path that names a document
// as it is, and for each that names a folder the documents directly in it (not those of its subfolders)
// in natural name order ("скан 9" before "скан 10"). Hidden files (a name starting with '.') and the
// thumbnail and folder-settings files that Windows leaves in folders (Thumbs.db, desktop.ini) are no
// documents. Paths are made absolute; one named twice is filed once. Throws `failure`, before anything is
// filed, for a path that is missing or neither a document nor a folder, or a folder that cannot be
// listed.
std::vector<std::string> documents_to_file(const platform& os, const std::vector<std::string>& paths);

// Files each document in turn, each as one ordinary filing (the register's lock, recovery, all or
// nothing: filing/filing.h), and tells `filed` its number as soon as it is filed. Stops at the first
// refusal, whose sentence it returns; the refused document and those after it stay where they are.
// Returns an empty text when every document was filed.
std::string file_all(const sett_file& file, settings_list& mas, const std::vector<std::string>& documents,
                     const std::function<void(const std::string& number, const std::string& document)>& filed);

}  // namespace skrilon::reestr
