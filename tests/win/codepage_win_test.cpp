// sett.txt's code page on Windows: Windows' own conversions (MultiByteToWideChar, WideCharToMultiByte)
// in code page 1251, pinned and as the system's ANSI code page, both strict.
#include <gtest/gtest.h>

#include "os/codepage.h"
#include "os/failure.h"

namespace skrilon {
namespace {

const std::string russian_utf8 = "C:\\Документы\\Ёлки «Счёт» №5 — ъЪ";
const std::string russian_1251 =
    "C:\\\xC4\xEE\xEA\xF3\xEC\xE5\xED\xF2\xFB\\\xA8\xEB\xEA\xE8 \xAB\xD1\xF7\xB8\xF2\xBB \xB9"
    "5 \x97 \xFA\xDA";

struct each_code_page : ::testing::TestWithParam<code_page> {};

TEST_P(each_code_page, round_trips_russian_text_byte_for_byte) {
    EXPECT_EQ(encode(GetParam(), russian_utf8), russian_1251);
    EXPECT_EQ(decode(GetParam(), russian_1251), russian_utf8);
    EXPECT_EQ(decode(GetParam(), encode(GetParam(), "")), "");
}

TEST_P(each_code_page, every_defined_byte_round_trips_and_only_0x98_is_undefined) {
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        if (b == 0x98) {
            EXPECT_THROW(decode(GetParam(), byte), failure);
            continue;
        }
        std::string text;
        ASSERT_NO_THROW(text = decode(GetParam(), byte)) << "byte " << b;
        EXPECT_EQ(encode(GetParam(), text), byte) << "byte " << b;
    }
}

struct refused_character {
    std::string text;
    std::string named;  // how the message names it
};

TEST_P(each_code_page, refuses_characters_it_lacks_and_names_them_without_best_fit) {
    // Windows would best-fit some of these (A with macron to A, the fullwidth A to A) without the
    // strict flags; the C1 control U+0098 would come back as the undefined byte 0x98.
    const refused_character cases[] = {
        {"ab\xC4\x80", "U+0100"},        {"\xEF\xBC\xA1", "U+FF21"}, {"x\xE4\xB8\xAD", "U+4E2D"},
        {"\xF0\x9F\x98\x80", "U+1F600"}, {"\xC2\x98", "U+0098"},     {"\xC3\xA9t\xC3\xA9", "U+00E9"},
    };
    for (const auto& c : cases) {
        try {
            encode(GetParam(), "Ок " + c.text);
            ADD_FAILURE() << c.named << " was written";
        } catch (const failure& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("CP1251"), std::string::npos) << e.what();
        }
    }
}

TEST_P(each_code_page, names_the_undefined_byte_and_its_offset) {
    try {
        decode(GetParam(), "\xC4\xE0\x98!");
        ADD_FAILURE() << "0x98 was read";
    } catch (const failure& e) {
        EXPECT_STREQ(e.what(), "the byte 0x98 at offset 2 is not defined in code page CP1251");
    }
}

INSTANTIATE_TEST_SUITE_P(win, each_code_page, ::testing::Values(cp1251(), system_code_page()),
                         [](const ::testing::TestParamInfo<code_page>& p) {
                             return p.param.id ? std::string("pinned_1251") : "system_acp";
                         });

}  // namespace
}  // namespace skrilon
