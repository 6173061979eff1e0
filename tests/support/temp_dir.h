#pragma once
#include <filesystem>
#include <string>

namespace skrilon::test {

// A fresh folder under the system's temporary folder (or under `under`), removed with everything in it
// at the end. Its path is canonical (absolute, no "." or "..", no symbolic link on the way), as the OS
// and the open-file dialog answer with it, whatever TMPDIR says.
struct temp_dir {
    std::filesystem::path path;
    temp_dir();
    explicit temp_dir(const std::filesystem::path& under);
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

std::string read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::string& bytes);

}  // namespace skrilon::test
