// Plain ASCII passes by the code-page conversion where the code page keeps ASCII as it is, with the same
// result as the conversion would give, and goes through it where the code page does not.
#include <gtest/gtest.h>

#include <optional>

#include "os/codepage.h"
#include "os/codepage_common.h"
#include "os/failure.h"

namespace skrilon {
namespace {

TEST(codepage, plain_ascii_reads_and_writes_as_the_conversion_does) {
    std::string every(127, '\0');
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<char>(i + 1);
    const std::string texts[] = {"", "C:\\links\r\nC:\\files\r\n41\r\n", every};
    for (const code_page& cp : {cp1251(), system_code_page()})
        for (const std::string& t : texts) {
            EXPECT_EQ(decode(cp, t), detail::convert_in(cp, t)) << cp.name;
            EXPECT_EQ(encode(cp, t), detail::convert_out(cp, t)) << cp.name;
        }
}

TEST(codepage, a_code_page_that_changes_ascii_is_not_passed_by) {
    // Two bytes of ASCII are one character of UTF-16 (or no text at all, where the system does not
    // convert it): never the same two bytes back.
    const code_page utf16{"UTF-16LE", 1200};
    std::optional<std::string> got;
    try {
        got = decode(utf16, "AB");
    } catch (const failure&) {
    }
    EXPECT_NE(got, std::optional<std::string>("AB"));
}

}  // namespace
}  // namespace skrilon
