// What one clerk does to a shared register, as a program of its own, so that a test run by root can run
// it as an ordinary user through setpriv:
//   clerk_tool change SETT INDEX VALUE    change_in_sett on SETT (CP1251)
//   clerk_tool file SETT DOCUMENT         loads SETT and files DOCUMENT
// Exits 0 when done; else writes the failure's sentence to standard error and exits 1.
#include <cstdio>
#include <string>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "settings/sett.h"

int main(int argc, char** argv) {
    using namespace skrilon;
    if (argc != 4 && argc != 5) return 2;
    const std::string what = argv[1];
    const sett_file file{to_path(argv[2]), cp1251(), &real_platform()};
    try {
        if (what == "change" && argc == 5) {
            change_in_sett(file, std::stoi(argv[3]), argv[4]);
        } else if (what == "file" && argc == 4) {
            settings_list mas = load(file);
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
