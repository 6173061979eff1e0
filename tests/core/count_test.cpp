/*
 * Checks serial numbers that are kept as decimal numbers of any length, beyond what a machine
 * integer holds. Text goes through read_count, which gives an empty optional for what is not a
 * number; plus_one and write_count then turn the value into the next number's text. The last test
 * takes pairs of such values through compare_counts.
 */
#include <gtest/gtest.h>

#include "settings/count.h"

namespace skrilon {
namespace {

struct count_case {
    const char* text;
    const char* next;  // the serial number a filing hands out; nullptr: not a number
};

class count_reading : public ::testing::TestWithParam<count_case> {};

TEST_P(count_reading, gives_the_next_serial_number_or_refuses) {
    const count_case& c = GetParam();
    std::optional<count_number> n = read_count(c.text);
    // A row without a next number ends here, so the empty optional is never dereferenced below.
    if (!c.next) {
        EXPECT_FALSE(n.has_value()) << "\"" << c.text << "\" must not read as a number";
        return;
    }
    // ASSERT, not EXPECT: the test must stop here on an empty optional, as *n would be undefined.
    ASSERT_TRUE(n.has_value()) << "\"" << c.text << "\" must read as a number";
    EXPECT_EQ(write_count(plus_one(*n)), c.next);
}

// The rows cover the carry ("1999" to "2000"), the step that shortens a negative number ("-10" to
// "-9") and the loss of the sign at zero ("-1" to "0"). 9223372036854775807 is the largest signed
// 64-bit integer, so adding one to it there would overflow.
INSTANTIATE_TEST_SUITE_P(
    table, count_reading,
    ::testing::Values(count_case{"0", "1"}, count_case{"007", "8"}, count_case{" 7\n", "8"}, count_case{"7\r\n", "8"},
                      count_case{"\t41 ", "42"}, count_case{"-1", "0"}, count_case{"-10", "-9"}, count_case{"-0", "1"},
                      count_case{"+5", "6"}, count_case{"9", "10"}, count_case{"1999", "2000"}, count_case{"000", "1"},
                      count_case{"99999999999999999999999", "100000000000000000000000"},
                      count_case{"9223372036854775807", "9223372036854775808"},
                      count_case{"-100000000000000000000", "-99999999999999999999"},
                      count_case{"\u00a012\u00a0", "13"},  // no-break space, as CP1251 has it
                      count_case{"", nullptr}, count_case{" \n", nullptr}, count_case{"7a", nullptr},
                      count_case{"- 1", nullptr}, count_case{"1 2", nullptr}, count_case{"1.0", nullptr},
                      count_case{"+", nullptr}, count_case{"-", nullptr}, count_case{"+-1", nullptr},
                      count_case{"1_000", nullptr}, count_case{"\u0661", nullptr},  // an Arabic-Indic one
                      count_case{"0x10", nullptr}));

TEST(count_writing, has_no_leading_zeros_and_a_sign_only_when_negative) {
    EXPECT_EQ(write_count(*read_count("+0007")), "7");
    EXPECT_EQ(write_count(*read_count("-007")), "-7");
    EXPECT_EQ(write_count(*read_count("-000")), "0");
}

// Each pair in order, the first below the second: by sign, by length, and digit by digit, the order
// turned round below zero; each is equal to itself.
TEST(count_comparing, orders_numbers_of_any_length_and_sign) {
    const char* below_above[][2] = {{"-1", "0"},
                                    {"-1", "1"},
                                    {"-10", "-9"},
                                    {"-100000000000000000001", "-100000000000000000000"},
                                    {"0", "1"},
                                    {"9", "10"},
                                    {"19", "21"},
                                    {"99999999999999999999", "100000000000000000000"},
                                    {"100000000000000000000", "100000000000000000001"}};
    for (const auto& [low, high] : below_above) {
        SCOPED_TRACE(std::string(low) + " < " + high);
        const count_number a = *read_count(low), b = *read_count(high);
        // Only the sign of the result counts for unequal numbers; equal ones must give exactly 0.
        EXPECT_LT(compare_counts(a, b), 0);
        EXPECT_GT(compare_counts(b, a), 0);
        EXPECT_EQ(compare_counts(a, a), 0);
        // Reads the text afresh, so that equality is checked between two separate values, not one
        // object with itself.
        EXPECT_EQ(compare_counts(b, *read_count(high)), 0);
    }
}

}  // namespace
}  // namespace skrilon
