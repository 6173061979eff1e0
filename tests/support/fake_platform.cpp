#include "support/fake_platform.h"

#include <algorithm>
#include <filesystem>

#include "os/failure.h"

namespace skrilon::test {
namespace {

// Wraps one member of the real platform: logs the call and passes it on, failing it instead when chosen,
// or after it when chosen so.
template <class R, class... A>
std::function<R(A...)> wrap(fake_platform* self, const char* name, std::function<R(A...)> real) {
    return [self, name, real](A... args) -> R {
        self->calls.emplace_back(name);
        // The name is already logged, so the count includes this call: with fail_on 2 the first
        // call counts 1 and passes, the second counts 2 and fails, the third passes again.
        // Clearing calls restarts the count.
        if (self->fail_at != name || self->count(name) != self->fail_on) return real(args...);
        if (self->fail_after) {
            // The result is dropped because the caller gets an exception; if the real call throws,
            // its own exception goes out instead.
            real(args...);
            throw failure(std::string("injected fault after ") + name + " had done its work.");
        }
        throw failure(std::string("injected fault in ") + name + ".");
    };
}

}  // namespace

fake_platform::fake_platform() {
    const platform& r = real_platform();
    os.kind = wrap(this, "kind", r.kind);
    os.check_readable = wrap(this, "check_readable", r.check_readable);
    // The decltype cast turns the lambda into a std::function, without which wrap could not deduce
    // R and A. Capturing r copies the real table into the lambda.
    os.rename_noreplace =
        wrap(this, "rename_noreplace",
             decltype(r.rename_noreplace)([this, r](const platform::path& a, const platform::path& b) {
                 return rename_across ? false : r.rename_noreplace(a, b);
             }));
    os.copy_noreplace = wrap(this, "copy_noreplace",
                             decltype(r.copy_noreplace)([this, r](const platform::path& a, const platform::path& b) {
                                 std::string not_kept = r.copy_noreplace(a, b);
                                 // Cutting 3 bytes from a 10-byte copy leaves 7; cutting 12 leaves
                                 // 0, where a plain unsigned subtraction would wrap to a huge
                                 // size.
                                 if (copy_short_by > 0) {
                                     const std::uintmax_t size = std::filesystem::file_size(b);
                                     std::filesystem::resize_file(b, size > copy_short_by ? size - copy_short_by : 0);
                                 }
                                 if (after_copy) after_copy(a);
                                 return not_kept;
                             }));
    os.flush_folder = wrap(this, "flush_folder", decltype(r.flush_folder)([this, r](const platform::path& folder) {
                               // Noted before the real flush, so a folder whose flush throws is
                               // listed too; a fault injected before the call leaves it out.
                               flushed.push_back(folder);
                               r.flush_folder(folder);
                           }));
    os.facts = wrap(this, "facts", r.facts);
    os.look = wrap(this, "look", r.look);
    os.write_new_file = wrap(this, "write_new_file", r.write_new_file);
    os.remove_file = wrap(this, "remove_file", r.remove_file);
    os.remove_leftover = wrap(this, "remove_leftover", r.remove_leftover);
    os.set_aside = wrap(this, "set_aside", r.set_aside);
    os.read_file = wrap(this, "read_file", r.read_file);
    os.write_file_atomic = wrap(this, "write_file_atomic", r.write_file_atomic);
    os.stage_shortcut = wrap(this, "stage_shortcut", r.stage_shortcut);
    os.save_shortcut = wrap(this, "save_shortcut", r.save_shortcut);
    // A plain value, not a function, so it is copied and reading it leaves no log entry.
    os.stages_shortcut = r.stages_shortcut;
    os.shell_open =
        wrap(this, "shell_open", decltype(r.shell_open)([this](const platform::path& p) { opened.push_back(p); }));
    os.read_settings = wrap(this, "read_settings", r.read_settings);
    os.open_settings = wrap(this, "open_settings", r.open_settings);
    os.stage_settings = wrap(this, "stage_settings", r.stage_settings);
    os.commit_settings = wrap(this, "commit_settings", r.commit_settings);
    os.rewrite_settings = wrap(this, "rewrite_settings", r.rewrite_settings);
    os.settings_staged = wrap(this, "settings_staged", r.settings_staged);
    os.lock_register = wrap(this, "lock_register", r.lock_register);
    os.locks_stay_local =
        wrap(this, "locks_stay_local", decltype(r.locks_stay_local)([this, r](const platform::path& p) {
                 return !locks_reach_the_server && r.locks_stay_local(p);
             }));
    os.create_exclusive = wrap(this, "create_exclusive", r.create_exclusive);
    os.make_folder = wrap(this, "make_folder", r.make_folder);
    os.remove_folder = wrap(this, "remove_folder", r.remove_folder);
    os.rewrite_file = wrap(this, "rewrite_file", r.rewrite_file);
    os.filesystem_time = wrap(this, "filesystem_time", r.filesystem_time);
}

void fake_platform::stage_nothing() {
    os.stages_shortcut = false;
    // Changed together with the flag, so both tell the same story. The same name keeps logging and
    // faults working.
    os.stage_shortcut = wrap(this, "stage_shortcut",
                             decltype(os.stage_shortcut)([](const platform::path&, const std::string&,
                                                            const file_facts&, const std::optional<std::string>&,
                                                            const register_lock*) { return platform::path(); }));
}

int fake_platform::count(const std::string& service) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), service));
}

}  // namespace skrilon::test
