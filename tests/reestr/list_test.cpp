// list and find: one line a number, tab-separated (number, date, state, document path), and find on
// Cyrillic names whatever their case.
#include <chrono>
#include <ctime>

#include "os/path_text.h"
#include "reestr/core/text.h"
#include "reestr_support.h"

namespace skrilon::test {
namespace {

struct list_test : reestr_fixture {
    void SetUp() override {
        reestr_fixture::SetUp();
        shortcut(1, document("Письмо Иванову.pdf"));
        shortcut(2, document("ПИСЬМО петрову.txt"));
        shortcut(3, document("Ёлка и ель.doc"));
        shortcut(5, document("скан.pdf", "x", inbox()));
        shortcut(6, from_path(files() / to_path("ушёл.pdf")));
        links_file("7.lnk", "не ярлык");
        set_count("7");
    }
    // The numbers the lines of `out` begin with.
    static std::vector<std::string> numbers(const std::string& out) {
        std::vector<std::string> got;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            got.push_back(out.substr(at, out.find('\t', at) - at));
            at = end == std::string::npos ? out.size() : end + 1;
        }
        return got;
    }
};

TEST_F(list_test, every_number_one_line_with_its_state_and_document) {
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(30);
    std::filesystem::last_write_time(links() / "1.lnk", when);
    const ran r = run({"list"});
    // 7.lnk cannot be read: its line says so, and so does a sentence, with exit 2.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("7.lnk"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a Windows shortcut"), std::string::npos) << r.err;

    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(when)));
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &tm);
    const std::string out = shown(r.out);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << out;
    EXPECT_EQ(lines[0], "1\t" + std::string(date) + "\tесть\tR/files/Письмо Иванову.pdf");
    auto fields = [](const std::string& line) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
            f.push_back(line.substr(at, tab - at));
        f.push_back(line.substr(at));
        return f;
    };
    const std::vector<std::vector<std::string>> want = {{"2", "есть", "R/files/ПИСЬМО петрову.txt"},
                                                        {"3", "есть", "R/files/Ёлка и ель.doc"},
                                                        {"4", "ярлыка нет", ""},
                                                        {"5", "вне папки файлов", "R/inbox/скан.pdf"},
                                                        {"6", "документа нет", "R/files/ушёл.pdf"},
                                                        {"7", "не ярлык", ""}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto f = fields(lines[i + 1]);
        ASSERT_EQ(f.size(), 4u) << lines[i + 1];
        EXPECT_EQ(f[0], want[i][0]);
        EXPECT_EQ(f[2], want[i][1]) << lines[i + 1];
        EXPECT_EQ(f[3], want[i][2]) << lines[i + 1];
        // A number without a shortcut has no date; every other has one of 16 characters.
        EXPECT_EQ(f[1].size(), want[i][1] == std::string("ярлыка нет") ? 0u : 16u) << lines[i + 1];
    }
}

TEST_F(list_test, find_takes_any_part_of_the_name_in_either_case) {
    struct {
        const char* text;
        std::vector<std::string> numbers;
    } cases[] = {
        {"письмо", {"1", "2"}}, {"ПИСЬМО", {"1", "2"}}, {"иванов", {"1"}},  {"ПЕТРОВУ.TXT", {"2"}},
        {"ёлка", {"3"}},        {"ЁЛ", {"3", "6"}},     {"ель", {"3"}},     {"скан", {"5"}},
        {"ушёл", {"6"}},        {"files", {}},          {"нет такого", {}}, {"", {"1", "2", "3", "5", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ran r = run({"find", c.text});
        EXPECT_EQ(numbers(r.out), c.numbers) << r.out;
        EXPECT_EQ(r.status, 2) << "7.lnk cannot be read";
    }
}

TEST(text, folds_latin_and_cyrillic_capitals) {
    EXPECT_EQ(reestr::fold_case("ПИСЬМО Ёлке, Letter ÀÉ №5"), "письмо ёлке, letter àé №5");
    EXPECT_EQ(reestr::fold_case("\xff\xfe ok"), "\xff\xfe ok");
}

TEST(text, natural_order_reads_numbers_as_numbers) {
    const std::vector<std::string> sorted = {"Сводка.pdf",  "скан 1.pdf",   "скан 2.pdf",   "скан 9.pdf",
                                             "Скан 10.pdf", "скан 10а.pdf", "скан 100.pdf", "скан.pdf"};
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_TRUE(reestr::natural_less(sorted[i], sorted[i + 1])) << sorted[i] << " before " << sorted[i + 1];
        EXPECT_FALSE(reestr::natural_less(sorted[i + 1], sorted[i])) << sorted[i + 1] << " after " << sorted[i];
    }
    EXPECT_TRUE(reestr::natural_less("a01", "a1") != reestr::natural_less("a1", "a01"));
}

}  // namespace
}  // namespace skrilon::test
