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
    std::optional<std::int64_t> server_then;
    clock_type::time_point asked{};
    const auto steps = [](clock_type::duration d) {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) *
               time_steps_per_second / 1000000;
    };
    const auto server_now = [&] {
        const auto now = clock_type::now();
        if (!server_then || now - asked > std::chrono::seconds(2)) {
            server_then = os_.filesystem_time(folder_);
            asked = now;
        }
        return *server_then + steps(now - asked);
    };
    bool queued = false;
    const auto leave_queue = [&] {
        if (!queued) return;
        try {
            os_.remove_file(queue_);
        } catch (const failure&) {
        }
    };
    for (;;) {
        // A desk's own view of a share's folder may be a second old; the server answers an exclusive
        // create at once, so the place in line is taken that way too.
        if (!queued) queued = os_.create_exclusive(queue_, holder_);
        if (queued && os_.create_exclusive(lock_, text(0))) break;
        if (!queued) remove_if_stale(queue_, server_now());
        const std::optional<std::string> seen = os_.read_file(lock_);
        const std::optional<file_facts> facts = os_.facts(lock_);
        if (seen && facts) {
            const std::int64_t now = server_now();
            if (now - facts->write_time > steps(timing_.stale_after)) try_take_over(*seen, facts->write_time, now);
        }
        if (clock_type::now() >= deadline) {
            leave_queue();
            throw failure("Waiting for the register's lock on the share, " + in_quotes(from_path(lock_)) +
                          ", failed: another desk has held it for more than " + seconds_text(wait) +
                          " seconds, so nothing was changed. Try again when it has finished.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + jitter() % 30));
    }
    leave_queue();
    renewer_ = std::thread([this] {
        std::uint64_t beat = 0;
        std::unique_lock<std::mutex> guard(mutex_);
        while (!stop_.wait_for(guard, timing_.renew_every, [this] { return stopping_; })) {
            guard.unlock();
            try {
                const std::optional<std::string> now = os_.read_file(lock_);
                if (!now || !ours(*now))
                    lost_ = true;
                else
                    os_.rewrite_file(lock_, text(++beat));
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
    try {
        const std::optional<std::string> now = os_.read_file(lock_);
        if (now && ours(*now)) os_.remove_file(lock_);
    } catch (const failure&) {
        // A lock file that cannot be removed stands until it is stale, then another desk takes it over.
    }
}

void share_lock::check_kept() {
    if (!lost_) {
        const std::optional<std::string> now = os_.read_file(lock_);
        if (!now || !ours(*now)) lost_ = true;
    }
    if (lost_)
        throw failure("the register's lock on the share, " + in_quotes(from_path(lock_)) +
                      ", was taken over by another desk, since this desk could not renew it for " +
                      seconds_text(timing_.stale_after) + " seconds.");
}

std::string share_lock::text(std::uint64_t beat) const {
    return holder_ + "renewed " + std::to_string(beat) + "\n";
}

bool share_lock::ours(const std::string& bytes) const {
    return bytes.compare(0, holder_.size(), holder_) == 0;
}

void share_lock::try_take_over(const std::string& seen, std::int64_t seen_time, std::int64_t server_now) {
    if (!os_.create_exclusive(token_, holder_)) {
        // Another desk is taking it over, or one died doing so: its token too goes once it is stale.
        remove_if_stale(token_, server_now);
        return;
    }
    try {
        const std::optional<std::string> again = os_.read_file(lock_);
        const std::optional<file_facts> facts = os_.facts(lock_);
        if (again && facts && *again == seen && facts->write_time == seen_time) os_.remove_file(lock_);
    } catch (const failure&) {
    }
    try {
        os_.remove_file(token_);
    } catch (const failure&) {
    }
}

// A token of a desk that died while it waited or took a lock over stands until it is stale.
void share_lock::remove_if_stale(const std::filesystem::path& p, std::int64_t server_now) {
    try {
        const std::optional<file_facts> facts = os_.facts(p);
        if (facts && server_now - facts->write_time >
                         static_cast<std::int64_t>(timing_.stale_after.count()) * time_steps_per_second / 1000)
            os_.remove_file(p);
    } catch (const failure&) {
    }
}

}  // namespace skrilon
