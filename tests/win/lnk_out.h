#pragma once
#include <filesystem>
#include <string>

namespace skrilon::test {

// Leaves a copy of a shortcut in lnk_out/ beside win_tests.exe, named `name`.lnk, with `name`.expected
// holding the local path that lnkinfo must show for it (checked by the win_lnkinfo test after this
// program). The folder is emptied the first time this program leaves something there.
void leave_for_lnkinfo(const std::filesystem::path& link, const std::string& name, const std::string& expected);

}  // namespace skrilon::test
