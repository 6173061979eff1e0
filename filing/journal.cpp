/*
 * Turns a filing record into text and back. Writing puts length-prefixed fields between a head
 * line and an end line; reading carries one offset through the bytes, and each field moves it on
 * only when well formed, so fields must come in the written order. The head line decides which of
 * two layouts is read. Any departure from the layout gives no record at all, never a partly filled
 * one.
 */
#include "filing/journal.h"

#include <charconv>

#include "filing/paths.h"

namespace skrilon {
namespace {

constexpr std::string_view record_head = "skrilon filing 2\n";
// The earlier form, which named every path; only the document's name and the number are taken from it.
constexpr std::string_view earlier_head = "skrilon filing 1\n";
constexpr std::string_view record_end = "end\n";
// No path or number of a register is longer; a longer field is not one this program wrote.
constexpr std::size_t longest_field = 1 << 16;

// The length counts bytes, so a value may itself hold line breaks: key "name" with value "a.txt"
// becomes "name 5\na.txt\n".
void put_field(std::string& out, std::string_view key, std::string_view value) {
    out.append(key).append(" ").append(std::to_string(value.size())).append("\n").append(value).append("\n");
}

// Reads "KEY LENGTH\nVALUE\n" at `at`, moving past it.
std::optional<std::string> take_field(std::string_view bytes, std::size_t& at, std::string_view key) {
    // compare throws if `at` lies past the end. It can at most equal the size, since the head is
    // matched first and the bounds test below covers the closing newline.
    if (bytes.compare(at, key.size() + 1, std::string(key) + " ") != 0) return std::nullopt;
    std::size_t p = at + key.size() + 1;
    const std::size_t nl = bytes.find('\n', p);
    // Six digits are let through, but 65537 and above are still refused by the longest_field test.
    if (nl == std::string_view::npos || nl == p || nl - p > 6) return std::nullopt;
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(bytes.data() + p, bytes.data() + nl, size);
    if (ec != std::errc() || end != bytes.data() + nl || size > longest_field) return std::nullopt;
    p = nl + 1;
    if (bytes.size() < p + size + 1 || bytes[p + size] != '\n') return std::nullopt;
    at = p + size + 1;
    return std::string(bytes.substr(p, size));
}

template <class N>
std::optional<N> take_number(std::string_view bytes, std::size_t& at, std::string_view key) {
    const std::optional<std::string> text = take_field(bytes, at, key);
    if (!text || text->empty()) return std::nullopt;
    N n{};
    // An overflow sets ec, and "12x" leaves end short of the text; both are refused.
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    // Only the form write_record gives it (no leading zeros, no "-0"), so that no two journals read as one.
    if (std::to_string(n) != *text) return std::nullopt;
    return n;
}

}  // namespace

// Keys and order must stay in step with read_record, which takes the fields strictly in sequence.
std::string write_record(const filing_record& r) {
    std::string out(record_head);
    put_field(out, "links", r.links_folder);
    put_field(out, "files", r.files_folder);
    put_field(out, "name", r.name);
    put_field(out, "serial", r.serial);
    put_field(out, "size", std::to_string(r.size));
    put_field(out, "source", r.source);
    return out.append(record_end);
}

namespace {

struct text_field {
    std::string_view key;
    std::string* into;
};

// On failure the fields already taken stay written, so callers must drop the record.
bool take_fields(std::string_view bytes, std::size_t& at, std::initializer_list<text_field> fields) {
    for (const text_field& f : fields) {
        std::optional<std::string> v = take_field(bytes, at, f.key);
        if (!v) return false;
        *f.into = std::move(*v);
    }
    return true;
}

// The values of sett, link and time are dropped, yet each must be well formed for the offset to
// get past it.
std::optional<filing_record> read_earlier(std::string_view bytes) {
    std::size_t at = earlier_head.size();
    filing_record r;
    std::string sett, filed, link;
    if (!take_fields(bytes, at,
                     {{"sett", &sett},
                      {"links", &r.links_folder},
                      {"files", &r.files_folder},
                      {"source", &r.source},
                      {"filed", &filed},
                      {"link", &link},
                      {"serial", &r.serial}}))
        return std::nullopt;
    const std::optional<std::uint64_t> size = take_number<std::uint64_t>(bytes, at, "size");
    const std::optional<std::int64_t> time = take_number<std::int64_t>(bytes, at, "time");
    if (!size || !time || bytes.substr(at) != record_end) return std::nullopt;
    r.name = document_name(filed);
    r.size = *size;
    return r;
}

}  // namespace

std::optional<filing_record> read_record(std::string_view bytes) {
    if (bytes.substr(0, earlier_head.size()) == earlier_head) return read_earlier(bytes);
    if (bytes.substr(0, record_head.size()) != record_head) return std::nullopt;
    std::size_t at = record_head.size();
    filing_record r;
    if (!take_fields(
            bytes, at,
            {{"links", &r.links_folder}, {"files", &r.files_folder}, {"name", &r.name}, {"serial", &r.serial}}))
        return std::nullopt;
    const std::optional<std::uint64_t> size = take_number<std::uint64_t>(bytes, at, "size");
    // The rest must be exactly the end line, so bytes after it refuse the record too.
    if (!size || !take_fields(bytes, at, {{"source", &r.source}}) || bytes.substr(at) != record_end)
        return std::nullopt;
    r.size = *size;
    return r;
}

// Looks at the tail only: "end\n" alone passes here, though read_record refuses it.
bool record_closed(std::string_view bytes) {
    return bytes.size() >= record_end.size() && bytes.substr(bytes.size() - record_end.size()) == record_end;
}

}  // namespace skrilon
