#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace skrilon {

// The count of sett.txt read as a number of any length. `digits` has no leading zeros ("0" for zero),
// and zero is never negative.
struct count_number {
    bool negative = false;
    std::string digits;
};

// White space around the text is ignored; what is left must be an optional sign directly followed by
// one or more decimal digits. Anything else is not a number.
std::optional<count_number> read_count(std::string_view text);

// Decimal digits without leading zeros, a minus sign in front of a negative number, nothing else.
std::string write_count(const count_number& n);

// n + 1, digit by digit.
count_number plus_one(count_number n);

// Below 0, 0 or above 0 as `a` is below, equal to or above `b`.
int compare_counts(const count_number& a, const count_number& b);

}  // namespace skrilon
