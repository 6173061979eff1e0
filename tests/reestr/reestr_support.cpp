#include "reestr_support.h"

#include <map>

#include "os/codepage.h"
#include "os/path_text.h"
#include "reestr/core/command_line.h"
#include "shell_link/shell_link.h"

namespace skrilon::test {

void reestr_fixture::SetUp() {
    for (const auto& d : {links(), files(), inbox()})
        std::filesystem::create_directory(d);
    set_count("0");
}

void reestr_fixture::set_count(const std::string& count) {
    write_bytes(file.path, encode(file.cp, from_path(links()) + "\r\n" + from_path(files()) + "\r\n" + count + "\r\n"));
}

std::string reestr_fixture::document(const std::string& name, const std::string& bytes,
                                     const std::filesystem::path& folder) {
    const std::filesystem::path p = (folder.empty() ? files() : folder) / to_path(name);
    write_bytes(p, bytes);
    return from_path(p);
}

void reestr_fixture::shortcut(std::uint64_t number, const std::string& target) {
    write_bytes(links() / (std::to_string(number) + ".lnk"),
                shell_link::write(target, shell_link::target_facts{}, std::nullopt, file.cp));
}

void reestr_fixture::links_file(const std::string& name, const std::string& bytes) {
    write_bytes(links() / to_path(name), bytes);
}

reestr_fixture::ran reestr_fixture::run(std::vector<std::string> args) const {
    args.push_back("--settings");
    args.push_back(from_path(file.path));
    ran r;
    const reestr::request req = reestr::parse_arguments(args);
    r.status = reestr::run_command(
        req, *file.os,
        reestr::command_output{[&](std::string_view s) { r.out += s; }, [&](std::string_view s) { r.err += s; }});
    return r;
}

std::string reestr_fixture::shown(std::string text) const {
    const std::string root = from_path(dir.path);
    for (std::size_t at; (at = text.find(root)) != std::string::npos;)
        text.replace(at, root.size(), "R");
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        files[from_path(std::filesystem::relative(e.path(), root))] =
            e.is_regular_file() ? read_bytes(e.path()) : std::string("<folder>");
    std::string out;
    for (const auto& [name, bytes] : files)
        out += name + "=" + bytes + "\n";
    return out;
}

}  // namespace skrilon::test
