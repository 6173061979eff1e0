#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reestr/core/register_view.h"

namespace skrilon::reestr {

// One thing found wrong with the register. It only reads: nothing found here is mended.
struct finding {
    std::optional<std::uint64_t> number;  // the number it concerns; none for a file that no number names
    std::string what;  // in a few Russian words: "ярлыка нет", "документ без номера", ...
    std::string path;  // the shortcut or document it concerns
};

// The line a finding is written as: its number (or "-"), what, and the path (without its control
// characters, os/quote.h), separated by tabs.
std::string finding_line(const finding& f);

// Reads the whole register and says what is wrong with it, sorted by number (those without a number
// last): a number up to the count without its shortcut; a shortcut that is not one, or whose document
// is gone or lies outside the files folder; a shortcut above the count; a file in the links folder that
// is not a shortcut; a document in the files folder that no shortcut names; one document under two
// numbers; the same bytes under two numbers. Empty: the register is whole. `progress` is told how many
// numbers have been read. Throws `failure` when the register cannot be read at all.
std::vector<finding> check_register(const register_reader& reader,
                                    const std::function<void(std::uint64_t done)>& progress = {});

}  // namespace skrilon::reestr
