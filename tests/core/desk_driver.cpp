// One desk of the shared-register test: a program of its own, started several times at once on one
// sett.txt, that changes the register through the same code as the program's buttons.
//
//   desk_driver file SETT_TXT INBOX COUNT NAME
//       files COUNT documents, one after another, as "Добавить файл" does: each, NAME-I.txt holding
//       its own name, is written into INBOX just before it is filed;
//   desk_driver settings SETT_TXT COUNT
//       applies the links folder, unedited, COUNT times, as "Изменить" does.
//
// mas is loaded once at the start, as the program does. Exit status 0 when every change went through,
// 1 at the first refusal (its sentence on stderr), 2 for wrong arguments.
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filing/filing.h"
#include "filing/paths.h"
#include "filing/register.h"
#include "os/platform.h"
#include "settings/sett.h"

int main(int argc, char** argv) {
    using namespace skrilon;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "file" && argc == 6) || (mode == "settings" && argc == 4))) {
        std::fprintf(stderr, "usage: desk_driver file SETT_TXT INBOX COUNT NAME | settings SETT_TXT COUNT\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    try {
        const sett_file file{std::filesystem::absolute(argv[2]), system_code_page(), &real_platform()};
        settings_list mas = load(file);
        if (mode == "settings") {
            for (int i = 0, n = std::stoi(argv[3]); i < n; ++i)
                change_setting(file, mas, setting::links_folder, mas[setting::links_folder]);
            return 0;
        }
        const std::filesystem::path inbox = argv[3];
        for (int i = 1, n = std::stoi(argv[4]); i <= n; ++i) {
            const std::string name = std::string(argv[5]) + "-" + std::to_string(i) + ".txt";
            std::ofstream(inbox / name, std::ios::binary) << name;
            file_document(file, mas, from_path(inbox / name));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
