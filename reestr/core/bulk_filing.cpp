/*
 * Turns the paths given to a bulk filing into one flat list of documents, then files that list one
 * by one. The list is complete before the first filing starts, and building it only reads the
 * disk, so a bad path among many is refused while nothing has changed. The two steps share no
 * state: the caller carries the list from one to the other.
 */
#include "reestr/core/bulk_filing.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "filing/filing.h"
#include "filing/register_files.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "reestr/core/text.h"

namespace skrilon::reestr {
namespace {

// Asked only about names met while listing a folder; a path given by the user is not tested, so a
// Thumbs.db named outright is listed.
bool is_not_a_document(const std::string& name) {
    if (name.empty() || name[0] == '.') return true;
    const std::string folded = fold_case(name);
    return folded == "thumbs.db" || folded == "desktop.ini";
}

}  // namespace

std::vector<std::string> documents_to_file(const platform& os, const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](const std::filesystem::path& p) {
        const std::string text = from_path(p);
        if (seen.insert(text).second) out.push_back(text);
    };
    for (const std::string& given : paths) {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(to_path(given), ec);
        if (ec) p = to_path(given);
        // Works on the text alone: "in/../a.pdf" and "a.pdf" become one path and count once, while
        // two links to one file stay two.
        p = p.lexically_normal();
        const std::string shown = in_quotes(given);
        const file_kind kind = os.kind(p);
        if (kind == file_kind::none)
            throw failure("Filing failed before anything was filed: " + shown + " does not exist.");
        if (kind == file_kind::other)
            throw failure("Filing failed before anything was filed: " + shown + " is neither a document nor a folder.");
        if (kind != file_kind::directory) {
            add(p);
            continue;
        }
        std::vector<std::filesystem::path> found;
        // A failure to open the folder or to step through it lands in ec and ends the loop, so one
        // test after it covers both.
        std::filesystem::directory_iterator it(p, ec);
        for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = from_path(it->path().filename());
            if (is_not_a_document(name)) continue;
            const file_kind k = os.kind(it->path());
            if (k == file_kind::directory) continue;
            found.push_back(it->path());
        }
        if (ec)
            throw failure("Filing failed before anything was filed: the folder " + shown +
                          " cannot be listed: " + ec.message() + ".");
        // The directory iterator promises no order. Sorting is per folder: the given paths keep
        // their own order.
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return natural_less(from_path(a.filename()), from_path(b.filename()));
        });
        for (const auto& f : found)
            add(f);
    }
    return out;
}

std::string file_all(const sett_file& file, settings_list& mas, const std::vector<std::string>& documents,
                     const std::function<void(const std::string& number, const std::string& document)>& filed) {
    for (const std::string& document : documents) {
        try {
            const std::string number = file_document(file, mas, document);
            filed(number, document);
        } catch (const failure& e) {
            return e.what();
        }
    }
    return {};
}

}  // namespace skrilon::reestr
