#include "reestr/core/check.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "filing/paths.h"
#include "filing/register_files.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "reestr/core/text.h"

namespace skrilon::reestr {
namespace {

using std::filesystem::path;

struct identity {
    std::uint64_t device = 0, inode = 0;
    auto operator<=>(const identity&) const = default;
};

identity identity_of(const file_facts& f) {
    return {f.device, f.inode};
}

// A content hash of a whole file read in pieces (64-bit FNV-1a); nullopt when it cannot be read.
std::optional<std::uint64_t> content_hash(const path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint64_t h = 1469598103934665603ull;
    char buf[1 << 16];
    while (in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 1099511628211ull;
        }
    }
    if (in.bad()) return std::nullopt;
    return h;
}

// Whether two files hold the same bytes, read side by side.
bool same_bytes(const path& a, const path& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    char ba[1 << 16], bb[1 << 16];
    for (;;) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        const std::streamsize na = fa.gcount(), nb = fb.gcount();
        if (na != nb || !std::equal(ba, ba + na, bb)) return false;
        if (na == 0 || !fa || !fb) return !fa.bad() && !fb.bad() && (fa.eof() == fb.eof());
    }
}

std::string number_text(std::uint64_t n) {
    return "№ " + decimal(n);
}

}  // namespace

std::string finding_line(const finding& f) {
    return (f.number ? decimal(*f.number) : std::string("-")) + "\t" + f.what + "\t" + without_controls(f.path);
}

std::vector<finding> check_register(const register_reader& reader,
                                    const std::function<void(std::uint64_t done)>& progress) {
    const platform& os = *reader.file().os;
    std::vector<finding> found;
    // Each document some shortcut names: the first number that names it.
    std::map<identity, std::uint64_t> named;
    // The documents of the numbers, each once, for the same-bytes test: by size, then by content.
    std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, path>>> by_size;
    // The paths the shortcuts spell, to know most documents of the files folder by name alone.
    std::set<std::string> named_text;

    auto take = [&](const entry& e, bool above_count) {
        const bool has_document = e.state != entry_state::no_shortcut && e.state != entry_state::not_a_shortcut;
        if (e.state != entry_state::present)
            found.push_back({e.number, state_text(e.state), has_document ? e.document : e.link});
        if (!has_document) return;
        if (above_count) found.push_back({e.number, "ярлык сверх счёта " + decimal(reader.count()), e.link});
        if (!e.facts) return;
        const auto [first, fresh] = named.emplace(identity_of(*e.facts), e.number);
        if (!fresh) {
            found.push_back({e.number, "тот же документ, что у " + number_text(first->second), e.document});
            return;
        }
        by_size[e.facts->size].emplace_back(e.number, to_path(e.document));
        named_text.insert(e.document);
    };

    // Read in pieces, each piece side by side, so memory stays bounded and progress can be told.
    const std::uint64_t count = reader.count();
    constexpr std::uint64_t piece = 16384;
    for (std::uint64_t first = 1; first <= count; first += piece) {
        const std::uint64_t last = std::min(count, first + piece - 1);
        for (const entry& e : read_range(reader, first, last))
            take(e, false);
        if (progress) progress(last);
    }
    for (std::uint64_t n : reader.numbers_above_count())
        take(reader.read(n), true);

    for (const std::string& name : reader.other_links_files()) {
        std::string why;
        const std::string link = reader.links_folder() + path_separator + name;
        if (!reader.shortcut_target(to_path(link), why)) found.push_back({std::nullopt, "не ярлык", link});
    }

    // A document of the files folder whose path a shortcut spells is named; the others are looked at,
    // since a shortcut may spell its path otherwise (letter case on Windows, another way to the folder).
    const std::vector<std::string> names = reader.files_folder_documents();
    std::vector<std::string> documents(names.size());
    std::vector<char> unnamed(names.size(), 0);
    for_each_index(names.size(), [&](std::size_t i) {
        documents[i] = filed_path(reader.files_folder(), names[i]);
        if (named_text.count(documents[i])) return;
        std::optional<file_facts> f;
        try {
            f = os.facts(to_path(documents[i]));
        } catch (const failure&) {
        }
        unnamed[i] = f && !named.count(identity_of(*f));
    });
    for (std::size_t i = 0; i < documents.size(); ++i)
        if (unnamed[i]) found.push_back({std::nullopt, "документ без номера", documents[i]});

    // The same bytes: among documents of one size, those of one hash, then compared byte for byte with
    // the first of them (a hash alone could be equal by chance).
    // Only ordinary files are read for their bytes: a device or a pipe in a document's place is never
    // opened. The hashes are made side by side.
    std::vector<std::pair<std::uint64_t, path>*> candidates;
    for (auto& [size, docs] : by_size)
        if (docs.size() >= 2)
            for (auto& d : docs)
                candidates.push_back(&d);
    std::vector<std::optional<std::uint64_t>> hashes(candidates.size());
    for_each_index(candidates.size(), [&](std::size_t i) {
        try {
            if (os.kind(candidates[i]->second) == file_kind::regular) hashes[i] = content_hash(candidates[i]->second);
        } catch (const failure&) {
        }
    });
    std::size_t at = 0;
    for (auto& [size, docs] : by_size) {
        if (docs.size() < 2) continue;
        std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, path>>> by_hash;
        for (auto& d : docs) {
            if (const std::optional<std::uint64_t>& h = hashes[at++]) by_hash[*h].push_back(d);
        }
        for (auto& [h, same] : by_hash) {
            if (same.size() < 2) continue;
            std::vector<std::pair<std::uint64_t, path>> firsts;
            for (auto& d : same) {
                bool matched = false;
                for (auto& f : firsts)
                    if (same_bytes(f.second, d.second)) {
                        found.push_back({d.first, "те же байты, что у " + number_text(f.first), from_path(d.second)});
                        matched = true;
                        break;
                    }
                if (!matched) firsts.push_back(d);
            }
        }
    }

    std::stable_sort(found.begin(), found.end(), [](const finding& a, const finding& b) {
        if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
        if (a.number && *a.number != *b.number) return *a.number < *b.number;
        if (!a.number) return natural_less(a.path, b.path);
        return false;
    });
    return found;
}

}  // namespace skrilon::reestr
