/*
 * Makes a uniquely named folder that is deleted with its object, and reads and writes whole files
 * as raw bytes, throwing when that fails.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace skrilon::test {

temp_dir::temp_dir() : temp_dir(std::filesystem::temp_directory_path()) {}

temp_dir::temp_dir(const std::filesystem::path& under) {
    static std::atomic<unsigned> serial{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto name = "skrilon-test-" + std::to_string(rd()) + "-" + std::to_string(serial++);
        // Resolves symbolic links, so `under` must exist. If the name is already taken,
        // create_directory returns false and another is tried.
        auto p = std::filesystem::canonical(under) / name;
        if (std::filesystem::create_directory(p)) {
            path = p;
            return;
        }
    }
    throw std::runtime_error("could not make a temporary folder");
}

temp_dir::~temp_dir() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing here brings out write errors that the stream's destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace skrilon::test
