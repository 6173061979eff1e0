#include "settings/count.h"

#include <algorithm>
#include <array>

namespace skrilon {
namespace {

// The white space allowed around a count: ASCII white space and the separators, and the Unicode space
// characters, as UTF-8. A no-break space (0xA0 in CP1251) counts too.
constexpr std::array<std::string_view, 29> spaces = {
    " ",      "\t",     "\n",     "\r",     "\v",     "\f",     "\x1c",   "\x1d",   "\x1e",   "\x1f",
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

std::size_t space_at_start(std::string_view s) {
    for (auto sp : spaces)
        if (s.starts_with(sp)) return sp.size();
    return 0;
}

std::size_t space_at_end(std::string_view s) {
    for (auto sp : spaces)
        if (s.ends_with(sp)) return sp.size();
    return 0;
}

}  // namespace

std::optional<count_number> read_count(std::string_view s) {
    while (std::size_t n = space_at_start(s))
        s.remove_prefix(n);
    while (std::size_t n = space_at_end(s))
        s.remove_suffix(n);
    count_number out;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        out.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::size_t first = s.find_first_not_of('0');
    out.digits = first == std::string_view::npos ? "0" : std::string(s.substr(first));
    if (out.digits == "0") out.negative = false;
    return out;
}

std::string write_count(const count_number& n) {
    return (n.negative ? "-" : "") + n.digits;
}

count_number plus_one(count_number n) {
    std::string& d = n.digits;
    if (!n.negative) {
        // Carry through trailing nines: 199 -> 200, 999 -> 1000.
        auto i = d.size();
        while (i > 0 && d[i - 1] == '9')
            d[--i] = '0';
        if (i == 0)
            d.insert(d.begin(), '1');
        else
            ++d[i - 1];
        return n;
    }
    // A negative number moves towards zero: -10 -> -9, -1 -> 0.
    auto i = d.size();
    while (i > 0 && d[i - 1] == '0')
        d[--i] = '9';
    --d[i - 1];
    std::size_t first = d.find_first_not_of('0');
    d = first == std::string::npos ? "0" : d.substr(first);
    if (d == "0") n.negative = false;
    return n;
}

int compare_counts(const count_number& a, const count_number& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    // Digits without leading zeros: the longer is the larger, and of two as long, the later in order.
    const int size = a.digits.size() == b.digits.size() ? 0 : a.digits.size() < b.digits.size() ? -1 : 1;
    const int magnitude = size != 0 ? size : a.digits.compare(b.digits) < 0 ? -1 : a.digits == b.digits ? 0 : 1;
    return a.negative ? -magnitude : magnitude;
}

}  // namespace skrilon
