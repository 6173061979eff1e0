// What one clerk does to a shared register, as a program of its own, so that a test run by root can run
// it as an ordinary user through setpriv, or kill it at a chosen step:
//   clerk_tool change SETT INDEX VALUE    change_in_sett on SETT (CP1251)
//   clerk_tool set SETT INDEX VALUE       the same as the settings window's «Изменить» makes it, under the
//                                         register's lock (change_setting)
//   clerk_tool put PATH MODE TEXT         writes TEXT into PATH (made or replaced), then gives it MODE (octal),
//                                         as another clerk of the group plants a file in the register
//   clerk_tool file SETT DOCUMENT [OPTIONS]
//                                         loads SETT and files DOCUMENT, with these options:
//     --remember LINKS FILES COUNT        mas as a desk that loaded sett.txt before it was changed holds it
//     --across                            every rename answers "another filesystem", so the move copies
//     --die-after SERVICE                 the process kills itself (SIGKILL) once that OS call has returned
// Exits 0 when done; else writes the failure's sentence to standard error and exits 1.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "filing/filing.h"
#include "filing/register.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "settings/sett.h"

namespace {

using namespace skrilon;

std::string die_after;

// The service `name` of `real`, which ends the process once it has returned.
template <class R, class... A>
std::function<R(A...)> deadly(const char* name, std::function<R(A...)> real) {
    return [name, real](A... args) -> R {
        if constexpr (std::is_void_v<R>) {
            real(args...);
            if (die_after == name) ::raise(SIGKILL);
        } else {
            R r = real(args...);
            if (die_after == name) ::raise(SIGKILL);
            return r;
        }
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string what = argv[1];
    if (what == "put" && argc == 5) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << argv[4];
        out.close();
        if (!out || ::chmod(argv[2], static_cast<mode_t>(std::stoul(argv[3], nullptr, 8))) != 0) {
            std::fprintf(stderr, "cannot write %s: %s\n", argv[2], std::strerror(errno));
            return 1;
        }
        return 0;
    }
    platform os = real_platform();
    bool across = false;
    settings_list remembered;
    if (what == "file") {
        for (int i = 4; i < argc; ++i) {
            if (!std::strcmp(argv[i], "--across"))
                across = true;
            else if (!std::strcmp(argv[i], "--die-after") && i + 1 < argc)
                die_after = argv[++i];
            else if (!std::strcmp(argv[i], "--remember") && i + 3 < argc)
                remembered = {argv[i + 1], argv[i + 2], argv[i + 3]}, i += 3;
            else
                return 2;
        }
    }
    os.rename_noreplace =
        deadly("rename_noreplace", std::function<bool(const platform::path&, const platform::path&)>(
                                       [across](const platform::path& from, const platform::path& to) {
                                           return !across && real_platform().rename_noreplace(from, to);
                                       }));
    os.copy_noreplace = deadly("copy_noreplace", os.copy_noreplace);
    os.remove_file = deadly("remove_file", os.remove_file);
    os.save_shortcut = deadly("save_shortcut", os.save_shortcut);
    os.write_new_file = deadly("write_new_file", os.write_new_file);
    const sett_file file{to_path(argv[2]), cp1251(), &os};
    try {
        if (what == "change" && argc == 5) {
            change_in_sett(file, std::stoi(argv[3]), argv[4]);
        } else if (what == "set" && argc == 5) {
            settings_list mas = load(file);
            change_setting(file, mas, std::stoi(argv[3]), argv[4]);
        } else if (what == "file") {
            settings_list mas = remembered.empty() ? load(file) : remembered;
            file_document(file, mas, argv[3]);
        } else {
            return 2;
        }
    } catch (const failure& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
