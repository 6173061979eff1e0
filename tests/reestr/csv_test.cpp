// export --csv: the journal's bytes as spreadsheets expect them (byte-order mark, ';', CR LF, quoting),
// in UTF-8 and in cp1251, and refusals that leave no file behind.
#include "reestr/core/csv.h"
#include "os/codepage.h"
#include "os/path_text.h"
#include "reestr_support.h"

namespace skrilon::test {
namespace {

const std::string header =
    "№;Дата регистрации;Документ;Корреспондент;Исходящий № и дата;Краткое содержание;"
    "Исполнитель;Отметка об исполнении\r\n";

struct csv_test : reestr_fixture {
    std::filesystem::path out = dir.path / to_path("журнал.csv");
};

TEST(csv_field, quotes_what_a_spreadsheet_would_split_or_trim) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"просто", "просто"},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"C:\\Письма\\a,b.pdf", "C:\\Письма\\a,b.pdf"},
        // What a spreadsheet would calculate stays text.
        {"=HYPERLINK(\"http://x\";\"a\")", "\"'=HYPERLINK(\"\"http://x\"\";\"\"a\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1+1", "\"'\t=1+1\""},
        {"\r=1", "\"'\r=1\""},
        {"a=b-c", "a=b-c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reestr::csv_field(c.in), c.out) << c.in;
}

// Any clerk who may write to the links folder may save a shortcut there whose target is a formula: the
// journal holds it as text.
TEST_F(csv_test, a_target_that_begins_like_a_formula_is_exported_as_text) {
    shortcut(1, "=HYPERLINK(\"http://example.invalid\";\"1\")");
    set_count("1");
    const ran r = run({"export", "--csv", from_path(out)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_bytes(out);
    EXPECT_NE(bytes.find(";\"'=HYPERLINK(\"\"http://example.invalid\"\";\"\"1\"\")\";"), std::string::npos) << bytes;
}

TEST_F(csv_test, utf8_with_a_byte_order_mark_semicolons_and_cr_lf) {
    shortcut(1, document("Письмо; итог.pdf"));
    shortcut(3, document(" пробел.pdf"));
    set_count("3");
    const ran r = run({"export", "--csv", from_path(out)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_bytes(out);
    ASSERT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    const std::string body = bytes.substr(3);
    ASSERT_EQ(body.substr(0, header.size()), header);
    std::vector<std::string> rows;
    for (std::size_t at = header.size(); at < body.size();) {
        const std::size_t end = body.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a row without CR LF";
        rows.push_back(body.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(rows.size(), 3u);
    const std::string first = rows[0];
    // №; the date as DD.MM.YYYY HH:MM; the path quoted for its ';'; five empty columns.
    ASSERT_GT(first.size(), 20u);
    EXPECT_EQ(first.substr(0, 2), "1;");
    EXPECT_EQ(first[4], '.');
    EXPECT_EQ(first[7], '.');
    EXPECT_EQ(first[12], ' ');
    EXPECT_EQ(first[15], ':');
    EXPECT_EQ(shown(first.substr(19)), "\"R/files/Письмо; итог.pdf\";;;;;");
    EXPECT_EQ(rows[1], "2;;;;;;;");
    EXPECT_EQ(shown(rows[2].substr(19)), "R/files/ пробел.pdf;;;;;") << "a space inside a path needs no quotes";
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string::npos; ++at)
        EXPECT_EQ(bytes[at - 1], '\r');
}

TEST_F(csv_test, cp1251_has_no_byte_order_mark) {
    shortcut(1, document("Письмо.pdf"));
    set_count("1");
    const ran r = run({"export", "--csv", from_path(out), "--encoding", "cp1251"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = read_bytes(out);
    const std::string header_bytes = encode(cp1251(), header);
    EXPECT_EQ(bytes.substr(0, header_bytes.size()), header_bytes);
    EXPECT_EQ(decode(cp1251(), bytes).substr(0, header.size()), header);
    EXPECT_NE(bytes.find(encode(cp1251(), "Письмо.pdf;;;;;\r\n")), std::string::npos);
}

TEST_F(csv_test, refusals_leave_no_file_and_change_nothing) {
    shortcut(1, document("雪.pdf"));
    set_count("1");
    const std::string before = tree_of(dir.path);
    struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"export", "--csv", from_path(out), "--encoding", "cp1251"}, "number 1"},
        {{"export", "--csv", from_path(links() / to_path("журнал.csv"))}, "links folder"},
        {{"export", "--csv", from_path(files() / to_path("журнал.csv"))}, "files folder"},
        {{"export", "--csv", from_path(file.path)}, "settings file"},
        {{"export", "--csv", from_path(dir.path / to_path("нет папки") / to_path("журнал.csv"))}, "cannot be written"},
        {{"export", "--csv", from_path(out), "--encoding", "koi8-r"}, "--encoding"},
        {{"export"}, "--csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        const ran r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(tree_of(dir.path), before);
    }
}

}  // namespace
}  // namespace skrilon::test
