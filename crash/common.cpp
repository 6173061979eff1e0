/*
 * Holds a register's count, shortcuts and filed documents against one another, and lays out the
 * paths of a register made for a check. The numbering check works on names alone and does not
 * touch the disk. Faults come back as counts and sentences, unusable folders as nullopt; what
 * follows from them is left to the caller.
 */
#include "crash/common.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace skrilon::crash {

numbering_faults check_numbering(long count, const std::map<long, std::string>& targets,
                                 const std::set<std::string>& filed, const std::string& files_prefix,
                                 const std::function<void(const std::string&)>& report) {
    numbering_faults f;
    std::set<std::string> numbered;
    for (long k = 1; k <= count; ++k) {
        auto it = targets.find(k);
        std::string name;
        if (it != targets.end() && it->second.compare(0, files_prefix.size(), files_prefix) == 0)
            name = it->second.substr(files_prefix.size());
        // A missing shortcut or a target outside the files folder leaves the name empty, which
        // fails here too. When 1 and 2 both lead to a.txt, 1 claims it and 2 is the fault.
        if (!filed.count(name) || !numbered.insert(name).second) {
            ++f.numbers_without_document;
            report("number " + std::to_string(k) + " leads to no filed document of its own (" +
                   (it == targets.end() ? std::string("no shortcut") : it->second) + ")");
        }
    }
    for (const auto& [k, target] : targets)
        if (k > count) {
            ++f.shortcuts_beyond_count;
            report("shortcut " + std::to_string(k) + " lies beyond the count " + std::to_string(count));
        }
    // A document reached only from beyond the count is reported here as well: with count 2,
    // shortcut 3 to c.txt makes two faults.
    for (const std::string& name : filed)
        if (!numbered.count(name)) {
            ++f.documents_without_number;
            report(name + " lies in the files folder without a number");
        }
    return f;
}

std::optional<register_paths> make_register_paths(std::string root_template, const std::string& files_on,
                                                  bool& skipped) {
    skipped = false;
    // mkdtemp writes the chosen name over the template in place, so the function works on its own
    // copy.
    if (!::mkdtemp(root_template.data())) return std::nullopt;
    register_paths r;
    r.root = root_template;
    r.src = r.root / "source";
    r.links = r.root / "links";
    r.sett = r.root / "sett.txt";
    r.files_root = r.root;
    if (!files_on.empty()) {
        struct stat a {};
        struct stat b {};
        // Equal device numbers mean one filesystem; a failed stat is treated as skipped too.
        if (::stat(files_on.c_str(), &b) != 0 || ::stat(r.root.c_str(), &a) != 0 || a.st_dev == b.st_dev) {
            std::filesystem::remove_all(r.root);
            skipped = true;
            return std::nullopt;
        }
        r.files_root = std::filesystem::path(files_on) / r.root.filename();
        std::filesystem::create_directory(r.files_root);
    }
    r.files = r.files_root / "files";
    return r;
}

}  // namespace skrilon::crash
