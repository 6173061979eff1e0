#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace skrilon::reestr {

// The text with Latin, Latin-1 and Cyrillic capitals made small (Ё to ё, А to а, ...), for finding a
// name whatever its case; other characters, and bytes that are not UTF-8, stay as they are.
std::string fold_case(std::string_view utf8);

// Whether `name` holds `part`, case aside (fold_case on both). An empty part is in every name.
bool contains_folded(std::string_view name, std::string_view part);

// Natural name order, as a clerk reads a pile of scans: runs of digits compare as numbers ("скан 9"
// before "скан 10"), letters case aside; names that are equal so compare by their bytes.
bool natural_less(std::string_view a, std::string_view b);

// When a file was last written, in local time: "2026-12-19 14:05" (iso) or "19.12.2026 14:05" (the
// customary Russian form). Empty when the OS gives no time.
struct minute_texts {
    std::string iso;
    std::string russian;
};
minute_texts written_at(const std::filesystem::path& p);

// A number in plain decimal.
std::string decimal(std::uint64_t n);

}  // namespace skrilon::reestr
