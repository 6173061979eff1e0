// Files every document of a source folder into a register, one after another, through the real OS
// services, exactly as "Добавить файл" does for each. crash_check kills it at random moments and looks
// at what every kill left.
//
//   crash_driver SETT_TXT SOURCE_FOLDER
//
// The documents are taken in name order; one that the files folder already holds (a filing of it cut
// short was finished, and this copy kept where it was) is left. Exit status 0 when all were filed, 1 at the first
// refusal (its sentence on stderr), 2 for wrong arguments.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: crash_driver SETT_TXT SOURCE_FOLDER\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    try {
        // What a filing tells of one cut short before it is crash_check's to count, not to print.
        const skrilon::sett_file file{std::filesystem::absolute(argv[1]), skrilon::system_code_page(),
                                      &skrilon::real_platform(), std::chrono::milliseconds(5000),
                                      [](const std::string&) {}};
        skrilon::settings_list mas = skrilon::load(file);

        std::vector<std::filesystem::path> documents;
        for (const auto& e : std::filesystem::directory_iterator(argv[2]))
            if (e.is_regular_file()) documents.push_back(e.path());
        std::sort(documents.begin(), documents.end());

        for (const auto& d : documents) {
            // A filing of it cut short was finished by the one before, which kept this copy where it was
            // and said so: the clerk does not file it twice.
            if (mas.size() > 1 && std::filesystem::exists(skrilon::to_path(mas[1]) / d.filename())) continue;
            skrilon::file_document(file, mas, skrilon::from_path(d));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
