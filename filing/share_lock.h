#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "os/platform.h"

namespace skrilon {

// How often a holder renews the lock on a share, and how long a lock that nobody renews stands before
// another desk may take it over.
// try_every: how often a waiting desk tries to make the lock's folder (or its place in line) while the
// file that names its holder is there. after_own_turn: how long a desk that has just let the lock go
// leaves the place in line to others before it takes it for its next change (longer than a waiting desk
// takes to look again; a desk filing alone pays it only when its next change follows within that time).
struct share_lock_timing {
    std::chrono::milliseconds renew_every{500};
    std::chrono::milliseconds stale_after{4000};
    std::chrono::milliseconds try_every{200};
    std::chrono::milliseconds after_own_turn{60};
};

// The register's lock as the file server keeps it, for desks whose own locks stay on their machine
// (platform::locks_stay_local). It is the folder temp_names::lock in the links folder, made by
// platform::make_folder, which the server grants to one desk at a time (an exclusive create of a file is
// not: smbnetfs checks for the name and then creates the file, so two desks both made it in 146 tries
// of 200, measured); a file in it names its holder (the machine and process) and a number that the
// holder writes anew every renew_every, for as long as it holds the lock, so that a long filing keeps
// it. A lock that the server has not seen written for stale_after, by the server's own clock
// (platform::filesystem_time), belongs to a desk that died or was cut off: a waiting desk then takes it
// over, under the token temp_names::lock_break (a folder too) so that two waiting desks never both do,
// and only when it is still the lock it judged. One waiting desk at a time stands next in line
// (temp_names::lock_queue, a folder with its holder's file, written anew while it waits): the desk that
// has just let the lock go does not take it again before it, so a desk filing one document after
// another never keeps the others out. Dropped, the lock goes, when it is still this desk's.
class share_lock {
public:
    // Waits until `deadline`; throws `failure` with the refusal sentence when the lock is not had by then.
    share_lock(const platform& os, const std::filesystem::path& links_folder,
               std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait,
               share_lock_timing timing = {});
    ~share_lock();
    share_lock(const share_lock&) = delete;
    share_lock& operator=(const share_lock&) = delete;

    // Throws `failure` when another desk has taken the lock over (this desk could not renew it in time):
    // what is about to be written must not be.
    void check_kept();

private:
    static std::int64_t steps(std::chrono::steady_clock::duration d);
    std::string text(std::uint64_t beat) const;
    bool ours(const std::string& bytes) const;
    // Makes `folder` and the file in it that names this desk; false when the folder was there.
    bool take(const std::filesystem::path& folder, const std::string& says);
    // Removes `folder` and the file in it when that names this desk: read first when it may no longer be
    // this desk's (maybe_ours); the folder alone when the file was never made in it.
    enum class what_is_there { maybe_ours, ours, the_folder_alone };
    void drop(const std::filesystem::path& folder, what_is_there there) noexcept;
    // Whether `folder` is to be tried for now: its holder's file is gone (as this desk's client sees it,
    // which may be up to a second late), or it was last tried for try_every ago.
    bool free_or_due(const std::filesystem::path& folder, std::chrono::steady_clock::time_point tried,
                     std::chrono::steady_clock::time_point now) const;
    // What tells the age of a lock, a place in line or a token: the time its holder last wrote it.
    std::optional<file_facts> age_of(const std::filesystem::path& folder) const;
    void try_take_over(const std::optional<std::string>& seen, std::int64_t seen_time, std::int64_t server_now);
    void remove_if_stale(const std::filesystem::path& folder, std::int64_t server_now);

    const platform& os_;
    std::filesystem::path lock_, token_, queue_, folder_;
    share_lock_timing timing_;
    std::string holder_;
    std::atomic<bool> lost_{false};
    // When the lock was last found to be this desk's (taken, or renewed after reading it), on the steady
    // clock.
    std::atomic<std::chrono::steady_clock::rep> confirmed_{0};
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread renewer_;
};

}  // namespace skrilon
