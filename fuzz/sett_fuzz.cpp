// libFuzzer target for the settings file: any bytes as sett.txt in CP1251, loaded, then one setting
// updated with a value taken from the input. The file lives in memory behind a platform of our own, so
// the real load and update run without touching the disk.
//
// The input: byte 0 chooses the setting (0-2), bytes 1.. up to the first 0x00 are the value, the rest
// is the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"

using namespace skrilon;

namespace {

struct memory_file {
    std::string bytes;
    std::string staged;
    bool replaced = false;
};

memory_file disk;

const platform& memory_platform() {
    static platform p = [] {
        platform m;
        m.read_settings = [](const platform::path&, const register_lock*) { return disk.bytes; };
        m.open_settings = [](const platform::path&, const register_lock*) { return disk.bytes; };
        m.stage_settings = [](const platform::path&, const std::string& b, register_lock*) {
            disk.staged = b;
            return platform::path("sett.txt.staged");
        };
        m.commit_settings = [](const platform::path&, const platform::path&, const std::string&, register_lock*) {
            disk.bytes = disk.staged;
            disk.replaced = true;
        };
        m.rewrite_settings = [](const platform::path&, const std::string& b, register_lock*) {
            disk.bytes = b;
            disk.replaced = true;
        };
        m.remove_file = [](const platform::path&) { disk.staged.clear(); };
        m.remove_leftover = [](const platform::path&) {
            disk.staged.clear();
            return platform::path();
        };
        m.kind = [](const platform::path&) { return file_kind::regular; };
        m.read_file = [](const platform::path&) { return std::optional<std::string>(); };
        m.settings_staged = [](const platform::path&, const register_lock*) {
            return platform::path("sett.txt.staged");
        };
        return m;
    }();
    return p;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string in(reinterpret_cast<const char*>(data), size);
    const int setting = static_cast<unsigned char>(in[0]) % 3;
    const std::size_t nul = in.find('\0', 1);
    const std::string value = in.substr(1, nul == std::string::npos ? std::string::npos : nul - 1);
    disk = {nul == std::string::npos ? std::string() : in.substr(nul + 1), {}, false};
    const sett_file file{"sett.txt", cp1251(), &memory_platform()};

    settings_list before;
    try {
        before = load(file);
    } catch (const failure&) {
        before.clear();
    }
    check(before.empty() || before.size() == 2 || before.size() == 3);

    const std::string old_bytes = disk.bytes;
    try {
        change_in_sett(file, setting, value);
    } catch (const failure&) {
        // A refused update leaves the file exactly as it was.
        check(!disk.replaced && disk.bytes == old_bytes);
        return 0;
    }
    check(disk.replaced);
    // The update wrote only CR LF line breaks, and the setting reads back as the value without its
    // trailing line break; the other settings read back as they were.
    for (std::size_t i = 0; i < disk.bytes.size(); ++i)
        if (disk.bytes[i] == '\n') check(i > 0 && disk.bytes[i - 1] == '\r');
    if (before.size() >= 2) {
        const settings_list after = load(file);
        std::string v = value;
        if (v.size() >= 2 && v.compare(v.size() - 2, 2, "\r\n") == 0)
            v.resize(v.size() - 2);
        else if (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
            v.pop_back();
        const std::string got = after[static_cast<std::size_t>(setting)];
        check(setting == 2 ? (got == v || got == v + "\n") : got == v);
        for (int i = 0; i < 2; ++i)
            if (i != setting) check(after[static_cast<std::size_t>(i)] == before[static_cast<std::size_t>(i)]);
    }
    return 0;
}
