#include "crash/common.h"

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
    for (const std::string& name : filed)
        if (!numbered.count(name)) {
            ++f.documents_without_number;
            report(name + " lies in the files folder without a number");
        }
    return f;
}

std::optional<std::filesystem::path> files_folder_root(const std::filesystem::path& root, const std::string& files_on) {
    if (files_on.empty()) return root;
    struct stat a {};
    struct stat b {};
    if (::stat(files_on.c_str(), &b) != 0 || ::stat(root.c_str(), &a) != 0 || a.st_dev == b.st_dev) return std::nullopt;
    const std::filesystem::path folder = std::filesystem::path(files_on) / root.filename();
    std::filesystem::create_directory(folder);
    return folder;
}

}  // namespace skrilon::crash
