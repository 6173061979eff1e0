// Any bytes as a shortcut: the reader must not fail on them, and a rewrite of them must be a shortcut
// to the new target whose second rewrite changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "os/codepage.h"
#include "shell_link/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace skrilon;
    static const code_page cp = cp1251();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)shell_link::read_target(bytes, cp, "/home/u/links");

    const std::string target = "/home/u/файлы/письмо.pdf";
    const shell_link::target_facts facts{0x20, 1, 2, 3, 4};
    const std::string rewritten = shell_link::write(target, facts, bytes, cp);
    if (shell_link::read_target(rewritten, cp, "/home/u/links") != target) std::abort();
    if (shell_link::write(target, facts, rewritten, cp) != rewritten) std::abort();
    return 0;
}
