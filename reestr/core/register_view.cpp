/*
 * Reads a register without changing it: the settings give the folders and the count, and each
 * number is resolved from its shortcut file to the document that file names, ending in one state.
 * The constructor refuses an unusable register up front, while a single bad shortcut becomes a
 * state and a sentence in its entry. The links folder is listed only on demand, and that listing
 * and the folder answers are cached behind a once-flag and a mutex, so one reader can serve
 * several threads. read_range relies on this when it spreads reads over for_each_index.
 */
#include "reestr/core/register_view.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

#include "filing/paths.h"
#include "filing/register_files.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "reestr/core/text.h"
#include "settings/count.h"
#include "shell_link/shell_link.h"

namespace skrilon::reestr {
namespace {

using std::filesystem::path;

// Folds only A to Z, independent of the locale, which is enough for the ".lnk" ending it is used
// on.
bool same_ascii_case_aside(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Windows compares names case aside; elsewhere the name is its bytes.
bool names_fold_case() {
    return path_separator == '\\';
}

[[noreturn]] void cannot_list(const std::string& what, const std::string& folder, const std::error_code& ec) {
    throw failure("Reading the register failed: the " + what + " " + in_quotes(folder) +
                  " cannot be listed: " + ec.message() + ".");
}

// The name of a listed entry, taken from the end of its path: no path object is made for it (a folder
// of 100,000 documents is listed many times faster so).
template <class String>
std::string name_at_end(const String& n) {
    using C = typename String::value_type;
    // Walks back to just after the last separator, so "links/42.lnk" gives "42.lnk"; a text
    // without a separator is returned whole.
    std::size_t at = n.size();
    while (at > 0 && n[at - 1] != path::preferred_separator && n[at - 1] != C('/'))
        --at;
    if constexpr (std::is_same_v<C, char>)
        return n.substr(at);
    else
        return from_path(path(n.substr(at)));
}

std::string entry_name(const path& p) {
    return name_at_end(p.native());
}

}  // namespace

const char* state_text(entry_state s) {
    switch (s) {
        case entry_state::present:
            return "есть";
        case entry_state::no_document:
            return "документа нет";
        case entry_state::no_shortcut:
            return "ярлыка нет";
        case entry_state::not_a_shortcut:
            return "не ярлык";
        case entry_state::outside_files:
            return "вне папки файлов";
    }
    return "";
}

std::string entry::name() const {
    return document.empty() ? std::string() : document_name(document);
}

// Cuts the name off the end of the document's path, then one trailing separator: "C:\in\a.doc"
// gives "C:\in". A root keeps its separator, because "C:" or an empty text would mean something
// else: "C:\a.doc" gives "C:\" and "/a.doc" gives "/".
std::string entry::folder() const {
    const std::string n = name();
    if (document.empty()) return {};
    std::string f = document.substr(0, document.size() - n.size());
    if (f.size() > 1 && (f.back() == '\\' || f.back() == '/') && f[f.size() - 2] != ':') f.pop_back();
    return f;
}

std::optional<std::uint64_t> number_of_link_name(std::string_view name) {
    constexpr std::string_view ext = ".lnk";
    // At least one character must stand before the ending, so digits[0] below exists. At most 19
    // may, because the largest 19-digit number, just under 10^19, still fits in 64 bits and the
    // sum below cannot overflow.
    if (name.size() <= ext.size() || name.size() > ext.size() + 19) return std::nullopt;
    const std::string_view digits = name.substr(0, name.size() - ext.size());
    const std::string_view tail = name.substr(digits.size());
    if (names_fold_case() ? !same_ascii_case_aside(tail, ext) : tail != ext) return std::nullopt;
    // Refusing a leading zero leaves one name per number: "042.lnk" is not a second 42, and
    // "0.lnk" is no number at all.
    if (digits[0] == '0') return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

register_reader::register_reader(const sett_file& file) : file_(file) {
    const platform& os = *file.os;
    mas_ = load_as_written(file);
    const std::string where = in_quotes(from_path(file.path));
    // Checked before the count is indexed, as a short settings file would otherwise be read past
    // its end.
    if (mas_.size() <= setting::count)
        throw failure("Reading the register failed: the settings file " + where + " has no count on its third line.");
    const std::optional<count_number> count = read_count(mas_[setting::count]);
    if (!count)
        throw failure("Reading the register failed: the count " + in_quotes(without_break(mas_[setting::count])) +
                      " in " + where + " is not a whole number.");
    // A negative or zero count is accepted as an empty register, with count_ left at 0.
    if (!count->negative && count->digits != "0") {
        // The length is tested first, so std::stoull never sees a text too long for it. The limit
        // 10,000,000 has 8 digits: 123456789 is refused by length, 10000001 by value.
        if (count->digits.size() > 8 || std::stoull(count->digits) > most_numbers)
            throw failure("Reading the register failed: the count " + count->digits + " in " + where +
                          " is more numbers than skrilon-reestr reads (at most " + decimal(most_numbers) + ").");
        count_ = std::stoull(count->digits);
    }

    // The links folder must be there to be read; it is listed only when the check asks what else lies
    // there, since a number's shortcut is found by its name.
    std::error_code ec;
    std::filesystem::directory_iterator it(to_path(links_folder()), ec);
    if (ec) cannot_list("links folder", links_folder(), ec);
    // Taken once and compared with each document's folder later. Without a value here,
    // in_files_folder answers false for every document.
    files_folder_facts_ = os.facts(to_path(files_folder()));
}

void register_reader::list_links() const {
    // Threads that ask at the same time wait here while one of them fills both lists.
    std::call_once(listed_, [this] {
        std::error_code ec;
        std::filesystem::directory_iterator it(to_path(links_folder()), ec);
        if (ec) cannot_list("links folder", links_folder(), ec);
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            const std::string name = entry_name(it->path());
            // The type the listing gave, with no look at each file: a folder is skipped, a symbolic link
            // kept (it is no shortcut).
            const bool folder = !it->is_symlink(ec) && it->is_directory(ec);
            // Leaving at once keeps the error: the loop's next increment would overwrite ec, and
            // the check after the loop would miss it.
            if (ec) break;
            if (folder) continue;
            if (const std::optional<std::uint64_t> n = number_of_link_name(name))
                numbered_.push_back(*n);
            else if (!is_temp_name(name))
                others_.push_back(name);
        }
        // An increment that fails also ends the loop, as the iterator then equals end, so a
        // listing cut short is reported and not taken for a whole one.
        if (ec) cannot_list("links folder", links_folder(), ec);
        std::sort(numbered_.begin(), numbered_.end());
        std::sort(others_.begin(), others_.end(), natural_less);
    });
}

const std::vector<std::string>& register_reader::other_links_files() const {
    list_links();
    return others_;
}

std::optional<std::string> register_reader::shortcut_target(const path& p, std::string& why) const {
    std::optional<file_facts> f;
    try {
        f = file_.os->facts(p);
    } catch (const failure& e) {
        why = e.what();
        return std::nullopt;
    }
    return shortcut_target(p, f, why);
}

// Takes facts already looked up, so that read() does not ask the system for them twice. The tests
// go from cheap to costly: the size is checked before the file is loaded, and the bytes are parsed
// only when they look like a shortcut. Each way of returning nothing sets `why`.
std::optional<std::string> register_reader::shortcut_target(const path& p, const std::optional<file_facts>& f,
                                                            std::string& why) const {
    const platform& os = *file_.os;
    try {
        if (!f) {
            why = "it leads nowhere (a symbolic link whose file is gone).";
            return std::nullopt;
        }
        if (f->size > largest_shortcut) {
            why = "it is " + decimal(f->size) + " bytes long, far more than a Windows shortcut.";
            return std::nullopt;
        }
        // The file may vanish between the look at its facts and this read.
        const std::optional<std::string> bytes = os.read_file(p);
        if (!bytes) {
            why = "it is no longer there.";
            return std::nullopt;
        }
        if (!shell_link::is_shell_link(*bytes)) {
            why = "it is not a Windows shortcut.";
            return std::nullopt;
        }
        std::optional<std::string> target =
            shell_link::read_target(*bytes, file_.cp, from_path(to_path(links_folder())));
        if (!target) why = "it is a broken Windows shortcut that names no document.";
        return target;
    } catch (const failure& e) {
        why = e.what();
        return std::nullopt;
    }
}

// Compares folders by device and inode, not by spelling, so another path to the same folder still
// counts. The answer is kept per folder text, and many documents in one folder cost one lookup. A
// lookup that fails counts as false, and that answer is kept too.
bool register_reader::in_files_folder(const std::string& document) const {
    const std::string folder = from_path(folder_of(to_path(document)));
    {
        std::lock_guard<std::mutex> hold(folders_lock_);
        if (auto it = folder_is_files_.find(folder); it != folder_is_files_.end()) return it->second;
    }
    bool same = false;
    try {
        const std::optional<file_facts> f = file_.os->facts(to_path(folder));
        same = f && files_folder_facts_ && f->device == files_folder_facts_->device &&
               f->inode == files_folder_facts_->inode;
    } catch (const failure&) {
    }
    // The lock is not held during the lookup, so slow file access does not block other threads.
    // Two of them may work out the same folder; emplace keeps the first answer.
    std::lock_guard<std::mutex> hold(folders_lock_);
    folder_is_files_.emplace(folder, same);
    return same;
}

entry register_reader::read(std::uint64_t number) const {
    entry e;
    e.number = number;
    e.link = shortcut_path(links_folder(), decimal(number));
    const path link = to_path(e.link);
    std::optional<file_facts> link_facts;
    std::string why;
    try {
        link_facts = file_.os->facts(link);
        // Nothing there at all (a symbolic link that leads nowhere is something, and no shortcut).
        if (!link_facts && file_.os->kind(link) == file_kind::none) {
            e.state = entry_state::no_shortcut;
            return e;
        }
    } catch (const failure& ex) {
        // The number is not given up here: a filled `why` skips the reading of the shortcut below,
        // and the entry ends as not_a_shortcut with this reason.
        why = ex.what();
    }
    const minute_texts when = written_at(link);
    e.date = when.iso;
    e.date_ru = when.russian;
    const std::optional<std::string> target = why.empty() ? shortcut_target(link, link_facts, why) : std::nullopt;
    if (!target) {
        e.state = entry_state::not_a_shortcut;
        e.problem =
            "The shortcut " + in_quotes(from_path(link)) + " of number " + decimal(number) + " cannot be read: " + why;
        return e;
    }
    e.document = *target;
    try {
        e.facts = file_.os->facts(to_path(*target));
    } catch (const failure&) {
        // A document that cannot even be looked at is no document the register can reach.
    }
    if (!e.facts)
        e.state = entry_state::no_document;
    else
        e.state = in_files_folder(*target) ? entry_state::present : entry_state::outside_files;
    return e;
}

// Calls come in no fixed order and from several threads, so `work` must allow that.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
    constexpr std::size_t block = 256;
    // One thread per block of 256 at most, and never more than 8: a count of 600 gives (600 + 255)
    // / 256 = 3. hardware_concurrency may return 0, hence the max with 1. A count of 0 gives 0
    // threads and falls into the plain loop, which does nothing.
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, (count + block - 1) / block});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failed;
    std::mutex failed_lock;
    auto worker = [&] {
        try {
            // fetch_add hands each block to one worker: for 600 they start at 0, 256 and 512, the
            // last one ending at 599. A start of 768 or more ends the worker.
            for (std::size_t start; (start = next.fetch_add(block)) < count;)
                for (std::size_t i = start; i < std::min(count, start + block); ++i)
                    work(i);
        } catch (...) {
            std::lock_guard<std::mutex> hold(failed_lock);
            if (!failed) failed = std::current_exception();
            // Makes the other workers stop after the block they are on; only the first failure is
            // kept.
            next = count;
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works as well.
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    // All threads are joined before the failure is thrown on, since they use this function's local
    // variables.
    for (std::thread& t : pool)
        t.join();
    if (failed) std::rethrow_exception(failed);
}

std::vector<entry> read_range(const register_reader& reader, std::uint64_t first, std::uint64_t last) {
    // Also guards the unsigned subtraction below, which would wrap round for a reversed range.
    if (last < first) return {};
    std::vector<entry> out(static_cast<std::size_t>(last - first + 1));
    // Each call writes only its own slot, so no lock is needed and the order holds: for 10 to 12,
    // index 2 is number 12.
    for_each_index(out.size(), [&](std::size_t i) { out[i] = reader.read(first + i); });
    return out;
}

std::vector<std::uint64_t> register_reader::numbers_above_count() const {
    std::vector<std::uint64_t> out;
    // The listing leaves numbered_ sorted, so the result is in ascending order.
    list_links();
    for (std::uint64_t n : numbered_)
        if (n > count_) out.push_back(n);
    return out;
}

// Lists the folder anew on each call and keeps the order the system gives, unlike the links
// folder's lists.
std::vector<std::string> register_reader::files_folder_documents() const {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(to_path(files_folder()), ec);
    if (ec) cannot_list("files folder", files_folder(), ec);
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        // A folder, or a symbolic link to one, is no document; the listing's type says which, and only a
        // symbolic link is followed to see.
        const bool folder = it->is_directory(ec);
        if (ec) break;
        if (folder) continue;
        std::string name = entry_name(it->path());
        if (!is_temp_name(name)) out.push_back(std::move(name));
    }
    if (ec) cannot_list("files folder", files_folder(), ec);
    return out;
}

}  // namespace skrilon::reestr
