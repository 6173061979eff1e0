// One desk of the shared-register test: a program of its own, started several times at once on one
// sett.txt, that changes the register through the same code as the program's buttons.
//
//   desk_driver file SETT_TXT INBOX COUNT NAME [HOLD_MS]
//       files COUNT documents, one after another, as "Добавить файл" does: each, NAME-I.txt holding
//       its own name, is saved into INBOX just before it is filed; with HOLD_MS, each filing waits
//       that long after its document has moved, before its shortcut and count are written (inside the
//       register's lock), as a slow share or a long copy would make it, so that filings of other desks
//       fall into it;
//   desk_driver settings SETT_TXT COUNT
//       applies the links folder, unedited, COUNT times, as "Изменить" does.
//
// mas is loaded once at the start, as the program does. Exit status 0 when every change went through
// (the longest wait for the register's lock, on a share the server's lock included, on stderr: "longest
// lock wait: N us"), 1 at the first
// refusal (its sentence on stderr), 2 for wrong arguments.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/register.h"
#include "os/platform.h"
#include "settings/sett.h"

namespace {

// The document is written under another name and then takes its own, as an editor saves a file. On a
// share that also waits until the server has the written file closed (a FUSE client tells it so a
// moment after close() returns, and a file still open there cannot be renamed: EBUSY), which is when it
// gets its last write time: filed before that, it would look as if it were still being written, and
// its copy would be refused. A clerk files a document long after it was saved.
void put_document(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::path part = p;
    part += ".part";
    std::ofstream(part, std::ios::binary) << text;
    for (int i = 0; i < 500 && std::rename(part.c_str(), p.c_str()) != 0 && errno == EBUSY; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace skrilon;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "file" && (argc == 6 || argc == 7)) || (mode == "settings" && argc == 4))) {
        std::fprintf(stderr, "usage: desk_driver file SETT_TXT INBOX COUNT NAME [HOLD_MS] | settings SETT_TXT COUNT\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    // The real services, with each wait for the register's lock timed: from asking for this desk's lock
    // until it is had, and on a share until the server's lock is had too (its folder made).
    platform os = real_platform();
    std::chrono::steady_clock::duration longest{};
    std::chrono::steady_clock::time_point asked{};
    os.lock_register = [&longest, &asked](const platform::path& p, std::chrono::milliseconds wait) {
        asked = std::chrono::steady_clock::now();
        auto lock = real_platform().lock_register(p, wait);
        longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        return lock;
    };
    os.make_folder = [&longest, &asked](const platform::path& p) {
        const bool made = real_platform().make_folder(p);
        if (made && from_path(p.filename()) == temp_names::lock)
            longest = std::max(longest, std::chrono::steady_clock::now() - asked);
        return made;
    };
    try {
        if (argc == 7) {
            const std::chrono::milliseconds hold(std::stoi(argv[6]));
            os.save_shortcut = [hold, save = os.save_shortcut](const std::filesystem::path& link,
                                                               const std::string& target,
                                                               const std::filesystem::path& staged) {
                std::this_thread::sleep_for(hold);
                save(link, target, staged);
            };
        }
        const sett_file file{std::filesystem::absolute(argv[2]), system_code_page(), &os};
        settings_list mas = load(file);
        if (mode == "settings") {
            for (int i = 0, n = std::stoi(argv[3]); i < n; ++i)
                change_setting(file, mas, setting::links_folder, mas[setting::links_folder]);
        } else {
            const std::filesystem::path inbox = argv[3];
            for (int i = 1, n = std::stoi(argv[4]); i <= n; ++i) {
                const std::string name = std::string(argv[5]) + "-" + std::to_string(i) + ".txt";
                put_document(inbox / name, name);
                file_document(file, mas, from_path(inbox / name));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "longest lock wait: %lld us\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    return 0;
}
