#pragma once
// The register of 100,000 numbers that the skrilon-reestr benchmarks read: made once per process under
// SKRILON_BENCH_DIR (else the temporary folder), removed at the end.
#include <cstddef>
#include <filesystem>
#include <string>

#include "settings/sett.h"

namespace skrilon::bench {

struct big_register {
    static constexpr int numbers = 100000;
    std::filesystem::path root;
    sett_file file;

    static const big_register& get();
    // Runs one command of the command line on it; the bytes it printed; its exit status.
    int run(const char* command, std::size_t& printed) const;

private:
    big_register();
    ~big_register();
};

}  // namespace skrilon::bench
