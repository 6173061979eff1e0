#pragma once
// What both crash checks share: the rules of numbering they hold a register to after the filing that
// follows a kill or a power cut, and where the files folder goes.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace skrilon::crash {

struct numbering_faults {
    long numbers_without_document = 0;  // a number up to the count that leads to no filed document of its own
    long shortcuts_beyond_count = 0;    // a shortcut of a number the count has not reached
    long documents_without_number = 0;  // a document in the files folder that no number reaches
};

// `targets`: each number's shortcut target; `filed`: the documents' names in the files folder, whose
// path is `files_prefix` + name. Each fault is also told to `report` in a sentence.
numbering_faults check_numbering(long count, const std::map<long, std::string>& targets,
                                 const std::set<std::string>& filed, const std::string& files_prefix,
                                 const std::function<void(const std::string&)>& report);

// The folders of a register made for a check: `root` (a new folder under /tmp) holds sett.txt, source/
// and links/; the files folder lies there too or, with `files_on`, in a folder made there for it
// (another filesystem, so that every move is a copy).
struct register_paths {
    std::filesystem::path root, src, links, files, sett;
    std::filesystem::path files_root;  // the folder that holds files/: root, or the one under files_on
};

// Makes root from `root_template` (mkdtemp); nullopt when it cannot, or when `files_on` is not another
// filesystem than /tmp (then `skipped` is set and nothing is left behind). The folders themselves are the
// caller's to make.
std::optional<register_paths> make_register_paths(std::string root_template, const std::string& files_on,
                                                  bool& skipped);

}  // namespace skrilon::crash
