#include "filing/share_lock.h"

#include <cstdio>
#include <optional>
#include <random>

#include "filing/register_files.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"

namespace skrilon {
namespace {

using clock_type = std::chrono::steady_clock;

// A waiting desk looks at the lock this often (and up to 30 ms later, so that two desks do not keep
// meeting).
constexpr std::chrono::milliseconds poll_at_least{10};

std::string seconds_text(std::chrono::milliseconds ms) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", static_cast<double>(ms.count()) / 1000.0);
    return s;
}

// A number of this process alone, so that two processes of one name on one machine are told apart.
std::string nonce() {
    std::random_device device;
    std::mt19937_64 mix(device() ^ static_cast<std::uint64_t>(clock_type::now().time_since_epoch().count()));
    char s[24];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(mix()));
    return s;
}

// When this thread last let go of a lock on a share (its own desk's), on the steady clock.
thread_local clock_type::time_point let_go_at{};

// The file inside a lock's folder that names its holder.
std::filesystem::path holder_file(const std::filesystem::path& folder) {
    return folder / "holder";
}

// Removes a folder whose file was just removed. A desk that looks at that file at the same moment has it
// open on the server, and a file removed while open goes only when it is closed (on Windows, and on a
// Samba share for every client, since a look at a file there is an open): the folder is not yet empty
// then, for as long as the look takes. Asked again for a moment, so that a lock let go does not stand,
// empty, until it is stale, keeping every desk out meanwhile.
void remove_emptied_folder(const platform& os, const std::filesystem::path& folder) {
    for (std::chrono::milliseconds pause{2};; pause *= 2) {
        try {
            os.remove_folder(folder);
            return;
        } catch (const failure&) {
            if (pause > std::chrono::milliseconds(128) || os.kind(folder) != file_kind::directory) throw;
        }
        std::this_thread::sleep_for(pause);
    }
}

// What stands, stale, under one of the lock's names, its holder's file gone: a lock's emptied folder is
// removed. Anything else there is none of a desk's locks, and goes as the register's leftovers do
// (platform::remove_leftover): a file (no desk makes one there) is removed, and a folder that still
// holds something (a clerk's, since no desk puts more than its holder's file in one) is set aside with
// what it holds.
void clear_stale(const platform& os, const std::filesystem::path& folder) {
    if (os.kind(folder) == file_kind::directory) {
        try {
            os.remove_folder(folder);
            return;
        } catch (const failure&) {
        }
    }
    os.remove_leftover(folder);
}

}  // namespace

share_lock::share_lock(const platform& os, const std::filesystem::path& links_folder, clock_type::time_point deadline,
                       std::chrono::milliseconds wait, share_lock_timing timing)
    : os_(os),
      lock_(links_folder / to_path(temp_names::lock)),
      token_(links_folder / to_path(temp_names::lock_break)),
      queue_(links_folder / to_path(temp_names::lock_queue)),
      folder_(links_folder),
      timing_(timing),
      holder_("skrilon register lock\nholder " + this_desk() + " " + nonce() + "\n") {
    std::minstd_rand jitter(static_cast<unsigned>(clock_type::now().time_since_epoch().count()));
    // The server's time, asked for once in a while and counted on by this desk's steady clock meanwhile.
    // Not to be had at the moment (another desk asking at once removed the file that tells it, and the
    // client went on saying it was not there: smbnetfs keeps a file it found missing missing for 3 s), it
    // is counted on from the last answer, or asked for again at the next turn, when nothing has been
    // judged stale yet.
    std::optional<std::int64_t> server_then;
    clock_type::time_point asked{};
    const auto server_now = [&]() -> std::optional<std::int64_t> {
        const auto now = clock_type::now();
        if (!server_then || now - asked > std::chrono::seconds(2)) {
            try {
                server_then = os_.filesystem_time(folder_);
                asked = now;
            } catch (const failure&) {
                if (!server_then) return std::nullopt;
            }
        }
        return *server_then + steps(now - asked);
    };
    // The place in line, taken as the lock is, and written anew while this desk waits, so that the other
    // desks see a waiter that lives.
    bool queued = false;
    clock_type::time_point queue_written{}, queue_tried{}, lock_tried{};
    // The server refused to make the folder of the place in line or of the lock (rather than finding it
    // there) at the last try: tried again until the deadline, since a server whose connection process
    // failed answers "Input/output error" for a moment; still so at the deadline, that is the sentence.
    std::optional<failure> refused;
    // Just let go by this desk, the lock is first left to a desk that was waiting meanwhile but could not
    // yet stand in line (the place was the one's whose turn it became): it looks again within this time,
    // while this desk asks the server for nothing (when it has that long to wait at all).
    if (const auto others_first = let_go_at + timing_.after_own_turn;
        others_first > clock_type::now() && others_first < deadline)
        std::this_thread::sleep_until(others_first);
    for (;;) {
        const auto now = clock_type::now();
        if (!queued) {
            if (free_or_due(queue_, queue_tried, now)) {
                try {
                    queued = take(queue_, holder_);
                    refused.reset();
                } catch (const failure& e) {
                    refused = e;
                }
                queue_tried = queue_written = now;
            }
        } else if (now - queue_written >= timing_.renew_every) {
            // Judged stale by another desk while this one could not write it: the place is taken again.
            try {
                const std::optional<std::string> was = os_.read_file(holder_file(queue_));
                queued = was && ours(*was);
                if (queued) os_.rewrite_file(holder_file(queue_), holder_);
            } catch (const failure&) {
                // Not to be had from the server at this moment (it failed on its own records, and the
                // client reconnects): the place stays this desk's, and is written again at the next turn.
            }
            queue_written = now;
        }
        if (queued && free_or_due(lock_, lock_tried, now)) {
            try {
                if (take(lock_, text(0))) break;
                refused.reset();
            } catch (const failure& e) {
                refused = e;
            }
            lock_tried = now;
        }
        if (!queued)
            if (const std::optional<std::int64_t> server = server_now()) remove_if_stale(queue_, *server);
        // Looked at, not read: a file that a desk holds open cannot be removed on a file server, and the
        // holder removes its file when it lets go. What it says counts only once it is stale.
        try {
            if (const std::optional<file_facts> facts = age_of(lock_)) {
                const std::optional<std::int64_t> server = server_now();
                if (server && *server - facts->write_time > steps(timing_.stale_after))
                    try_take_over(os_.read_file(holder_file(lock_)), facts->write_time, *server);
            }
        } catch (const failure&) {
            // Looked at again at the next turn.
        }
        if (clock_type::now() >= deadline) {
            if (queued) drop(queue_, what_is_there::maybe_ours);
            if (refused) throw *refused;
            throw failure("Waiting for the register's lock on the share, " + in_quotes(from_path(lock_)) +
                          ", failed: another desk has held it for more than " + seconds_text(wait) +
                          " seconds, so nothing was changed. Try again when it has finished.");
        }
        std::this_thread::sleep_for(poll_at_least + std::chrono::milliseconds(jitter() % 30));
    }
    // Written by this desk a moment ago, and nobody takes over a place in line before it is stale.
    drop(queue_,
         clock_type::now() - queue_written < timing_.stale_after / 2 ? what_is_there::ours : what_is_there::maybe_ours);
    confirmed_ = clock_type::now().time_since_epoch().count();
    renewer_ = std::thread([this] {
        std::uint64_t beat = 0;
        std::unique_lock<std::mutex> guard(mutex_);
        while (!stop_.wait_for(guard, timing_.renew_every, [this] { return stopping_; })) {
            guard.unlock();
            try {
                const std::optional<std::string> now = os_.read_file(holder_file(lock_));
                if (!now || !ours(*now))
                    lost_ = true;
                else {
                    const auto at = clock_type::now().time_since_epoch().count();
                    os_.rewrite_file(holder_file(lock_), text(++beat));
                    confirmed_ = at;
                }
            } catch (const failure&) {
                // A renewal that did not reach the server is tried again at the next beat; the lock's
                // age tells the other desks the rest.
            }
            guard.lock();
            if (lost_) return;
        }
    });
}

share_lock::~share_lock() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (renewer_.joinable()) renewer_.join();
    // A lock that cannot be removed stands until it is stale, then another desk takes it over. Known to be
    // this desk's while it was found so well within the stale time.
    const bool known = !lost_ && clock_type::now() - clock_type::time_point(clock_type::duration(confirmed_.load())) <
                                     timing_.stale_after / 2;
    drop(lock_, known ? what_is_there::ours : what_is_there::maybe_ours);
    let_go_at = clock_type::now();
}

void share_lock::check_kept() {
    if (!lost_) {
        const std::optional<std::string> now = os_.read_file(holder_file(lock_));
        if (!now || !ours(*now)) lost_ = true;
    }
    if (lost_)
        throw failure("the register's lock on the share, " + in_quotes(from_path(lock_)) +
                      ", was taken over by another desk, since this desk could not renew it for " +
                      seconds_text(timing_.stale_after) + " seconds.");
}

std::int64_t share_lock::steps(clock_type::duration d) {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) *
           time_steps_per_second / 1000000;
}

std::string share_lock::text(std::uint64_t beat) const {
    return holder_ + "renewed " + std::to_string(beat) + "\n";
}

bool share_lock::ours(const std::string& bytes) const {
    return bytes.compare(0, holder_.size(), holder_) == 0;
}

bool share_lock::take(const std::filesystem::path& folder, const std::string& says) {
    if (!os_.make_folder(folder)) return false;
    try {
        // Inside a folder that is this desk's alone, nobody else makes a file; the folder is gone only when
        // a desk that let go of its own removed this one by mistake, between its making and this file.
        if (os_.create_exclusive(holder_file(folder), says)) return true;
    } catch (const failure&) {
        if (!os_.facts(folder)) return false;
        drop(folder, what_is_there::the_folder_alone);
        throw;
    }
    drop(folder, what_is_there::the_folder_alone);
    return false;
}

void share_lock::drop(const std::filesystem::path& folder, what_is_there there) noexcept {
    try {
        if (there != what_is_there::the_folder_alone) {
            // Read only when it may no longer be this desk's: a file just read is still open on the server
            // for a moment, and cannot be removed then.
            if (there == what_is_there::maybe_ours) {
                const std::optional<std::string> now = os_.read_file(holder_file(folder));
                if (!now || !ours(*now)) return;
            }
            os_.remove_file(holder_file(folder));
        }
        remove_emptied_folder(os_, folder);
    } catch (const failure&) {
    }
}

bool share_lock::free_or_due(const std::filesystem::path& folder, clock_type::time_point tried,
                             clock_type::time_point now) const {
    if (now - tried >= timing_.try_every) return true;
    try {
        return !os_.facts(holder_file(folder));
    } catch (const failure&) {
        // The server could not say at this moment (its connection process failed, and the client answered
        // "Input/output error"): tried again when it is due.
        return false;
    }
}

std::optional<file_facts> share_lock::age_of(const std::filesystem::path& folder) const {
    // A desk that died between making the folder and the file inside left the folder alone: its own time
    // tells its age then.
    if (std::optional<file_facts> f = os_.facts(holder_file(folder))) return f;
    return os_.facts(folder);
}

void share_lock::try_take_over(const std::optional<std::string>& seen, std::int64_t seen_time,
                               std::int64_t server_now) {
    if (!os_.make_folder(token_)) {
        // Another desk is taking it over, or one died doing so: its token too goes once it is stale.
        remove_if_stale(token_, server_now);
        return;
    }
    try {
        // Taken over only when it is still the lock that was judged: the same holder, not written since.
        const std::optional<std::string> again = os_.read_file(holder_file(lock_));
        const std::optional<file_facts> facts = age_of(lock_);
        if (again == seen && facts && facts->write_time == seen_time) {
            if (again) os_.remove_file(holder_file(lock_));
            clear_stale(os_, lock_);
        }
    } catch (const failure&) {
    }
    try {
        os_.remove_folder(token_);
    } catch (const failure&) {
    }
}

// A place in line or a token of a desk that died while it waited or took a lock over stands until it
// is stale.
void share_lock::remove_if_stale(const std::filesystem::path& folder, std::int64_t server_now) {
    try {
        const std::optional<file_facts> facts = age_of(folder);
        if (!facts || server_now - facts->write_time <= steps(timing_.stale_after)) return;
        if (os_.facts(holder_file(folder))) os_.remove_file(holder_file(folder));
        clear_stale(os_, folder);
    } catch (const failure&) {
    }
}

}  // namespace skrilon
