#include "support/register_fixture.h"

#include "os/shell_link.h"

namespace skrilon::test {

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = from_path(std::filesystem::relative(e.path(), root));
        out[rel] = e.is_regular_file() ? read_bytes(e.path()) : std::string("<folder>");
    }
    return out;
}

void register_fixture::SetUp() {
    std::filesystem::create_directory(dir / "links");
    std::filesystem::create_directory(dir / "files");
    std::filesystem::create_directory(dir / "inbox");
    write_sett(links() + "\n", files() + "\n", "0\n");
}

void register_fixture::write_sett(const std::string& links_line, const std::string& files_line,
                                  const std::string& count_line) {
    write_bytes(file.path, encode(file.cp, links_line + files_line + count_line));
    mas = load(file);
}

std::string register_fixture::document(const std::string& name, const std::string& bytes) {
    write_bytes(inbox(name), bytes);
    return from_path(inbox(name));
}

std::string register_fixture::target_of(const std::filesystem::path& link) const {
    std::optional<std::string> t =
        shell_link::read_target(read_bytes(link), system_code_page(), from_path(link.parent_path()));
    return t.value_or("<no target>");
}

}  // namespace skrilon::test
