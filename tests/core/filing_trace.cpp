// Files documents between two marks that a trace of its system calls can find, so that a test (or a
// person with strace) counts the calls of one filing and nothing around it:
//
//   filing_trace SETT_TXT INBOX COUNT
//       writes COUNT documents into INBOX, then files each of them through the real OS services,
//       asking before each filing whether /skrilon-trace-begin exists and after it whether
//       /skrilon-trace-end does (neither does; the question is the mark).
//
// Exit status 0 when every filing went through, 1 at the first refusal (its sentence on stderr), 2 for
// wrong arguments.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "filing/filing.h"
#include "os/path_text.h"
#include "os/platform.h"

int main(int argc, char** argv) {
    using namespace skrilon;
    if (argc != 4) {
        std::fprintf(stderr, "usage: filing_trace SETT_TXT INBOX COUNT\n");
        return 2;
    }
    std::setlocale(LC_CTYPE, "");
    try {
        const sett_file file{std::filesystem::absolute(argv[1]), system_code_page(), &real_platform()};
        settings_list mas = load(file);
        const std::filesystem::path inbox = argv[2];
        const int n = std::stoi(argv[3]);
        for (int i = 1; i <= n; ++i)
            std::ofstream(inbox / ("letter-" + std::to_string(i) + ".txt"), std::ios::binary) << "letter " << i;
        for (int i = 1; i <= n; ++i) {
            const std::string doc = from_path(inbox / ("letter-" + std::to_string(i) + ".txt"));
            (void)::access("/skrilon-trace-begin", F_OK);
            file_document(file, mas, doc);
            (void)::access("/skrilon-trace-end", F_OK);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
