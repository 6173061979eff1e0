// What the benchmarks share: where their registers go, how they write a small file, their medians.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace skrilon::bench {

// The registers' folder: SKRILON_BENCH_DIR, else the temporary folder. On a tmpfs (/dev/shm) fsync costs
// nothing, which leaves the program's own work to be seen; on a disk the fsyncs dominate and vary.
inline std::filesystem::path where() {
    const char* dir = std::getenv("SKRILON_BENCH_DIR");
    return dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

// One small file, in the fewest calls: making a register of 100,000 takes seconds, not minutes.
inline void put(const std::filesystem::path& p, const std::string& bytes) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror(p.c_str());
        std::exit(1);
    }
    ::close(fd);
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace skrilon::bench
