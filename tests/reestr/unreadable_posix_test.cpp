// Folders and shortcuts that an ordinary user may not read (root reads them all, so the command line
// runs as one, through setpriv): exit 2 with the OS's reason, and nothing changed.
#include <sys/stat.h>
#include <unistd.h>

#include "os/path_text.h"
#include "reestr_support.h"
#include "support/run_program.h"

namespace skrilon::test {
namespace {

constexpr uid_t clerk = 40011;

struct unreadable_posix_test : reestr_fixture {
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "skipped: running as another user needs root";
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "skipped: setpriv (util-linux) is missing";
        reestr_fixture::SetUp();
        ::chmod(dir.path.c_str(), 0755);
    }
    // The command line as the clerk: exit status, and what it wrote to stdout then stderr.
    std::pair<int, std::string> as_clerk(const std::vector<std::string>& args, int fd) const {
        std::vector<std::string> argv{"/usr/bin/setpriv",
                                      "--reuid=" + std::to_string(clerk),
                                      "--regid=" + std::to_string(clerk),
                                      "--clear-groups",
                                      "--",
                                      SKRILON_REESTR_CLI};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--settings");
        argv.push_back(from_path(file.path));
        run_options o;
        o.capture_fd = fd;
        o.seconds = 30;
        const run_result r = run_program(argv, o);
        return {exit_status(r), r.out};
    }
};

TEST_F(unreadable_posix_test, a_folder_or_shortcut_the_user_may_not_read) {
    shortcut(1, document("Письмо.pdf"));
    shortcut(2, document("Ответ.pdf"));
    set_count("2");
    const std::string before = tree_of(dir.path);

    ::chmod((links() / "2.lnk").c_str(), 0600);
    auto [status, err] = as_clerk({"list"}, 2);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("2.lnk"), std::string::npos) << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    auto [listed, out] = as_clerk({"list"}, 1);
    EXPECT_EQ(listed, 2);
    EXPECT_NE(out.find("\tесть\t"), std::string::npos) << out;
    EXPECT_NE(out.find("2\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\tне ярлык\t"), std::string::npos) << out;
    ::chmod((links() / "2.lnk").c_str(), 0644);

    ::chmod(files().c_str(), 0311);  // may be passed through, not listed
    std::tie(status, err) = as_clerk({"check"}, 2);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("the files folder"), std::string::npos) << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    ::chmod(files().c_str(), 0755);

    ::chmod(links().c_str(), 0000);
    std::tie(status, err) = as_clerk({"list"}, 2);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("the links folder"), std::string::npos) << err;
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    ::chmod(links().c_str(), 0755);
    EXPECT_EQ(tree_of(dir.path), before);
}

}  // namespace
}  // namespace skrilon::test
