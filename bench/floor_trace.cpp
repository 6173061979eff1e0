// A floor (floor.h) between the marks of tests/core/filing_trace.cpp, so that one trace counts the
// calls of both in the same way (bench/count-calls, tests/core/calls_posix_test.cpp):
//
//   floor_trace FOLDER COUNT [now]     makes a register of its own in FOLDER and files COUNT documents,
//                                      through floor_file, or floor_now_file with `now`
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "floor.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "now")) {
        std::fprintf(stderr, "usage: floor_trace FOLDER COUNT [now]\n");
        return 2;
    }
    const bool now = argc == 4;
    const fs::path root = fs::absolute(argv[1]);
    const int n = std::stoi(argv[2]);
    for (const char* d : {"links", "files", "inbox"})
        fs::create_directories(root / d);
    const std::string sett = (root / "sett.txt").string(), sett_new = (root / "sett.new").string(), dir = root.string(),
                      links = (root / "links").string(), files = (root / "files").string(),
                      mark = (root / "sett.mark").string(), inbox = (root / "inbox").string();
    std::ofstream(sett, std::ios::binary) << links << "\r\n" << files << "\r\n0\r\n";
    const floor_register r{sett.c_str(), sett_new.c_str(), dir.c_str(), links.c_str(), files.c_str(), mark.c_str()};
    const std::string link_bytes(400, 'L');
    for (int i = 1; i <= n; ++i)
        std::ofstream(root / "inbox" / ("letter-" + std::to_string(i) + ".txt"), std::ios::binary) << "letter " << i;
    for (int i = 1; i <= n; ++i) {
        const std::string name = "letter-" + std::to_string(i) + ".txt";
        const std::string doc = (root / "inbox" / name).string(), filed = files + "/" + name,
                          link = links + "/" + std::to_string(i) + ".lnk";
        (void)::access("/skrilon-trace-begin", F_OK);
        const int r_ =
            now ? floor_now_file(&r, doc.c_str(), inbox.c_str(), filed.c_str(), link.c_str(), link_bytes.data(),
                                 link_bytes.size())
                : floor_file(&r, doc.c_str(), filed.c_str(), link.c_str(), link_bytes.data(), link_bytes.size());
        (void)::access("/skrilon-trace-end", F_OK);
        if (r_ != 0) {
            std::perror("the floor");
            return 1;
        }
    }
    return 0;
}
