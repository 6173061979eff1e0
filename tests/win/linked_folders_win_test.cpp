// Folders reached through a junction or a folder symbolic link are folders on Windows too: a files
// folder or links folder set up so is filed into, and a document that is a symbolic link is refused.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "filing/filing.h"
#include "filing/paths.h"
#include "os/failure.h"
#include "os/platform.h"
#include "settings/sett.h"
#include "support/temp_dir.h"
#include "win_support.h"

namespace skrilon::test {
namespace {

using std::filesystem::path;

// Makes `link` (an empty folder) a junction to `target` with FSCTL_SET_REPARSE_POINT: a mount-point
// reparse buffer (tag, data length, reserved; substitute name offset and length, print name offset and
// length; then the two names, each ending in a NUL), as the Windows documentation lays it out. The
// substitute name is the NT form \??\C:\... of the target. Returns 0 or the error.
DWORD make_junction(const path& link, const path& target) {
    if (!::CreateDirectoryW(link.c_str(), nullptr)) return ::GetLastError();
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const auto bytes = [](const std::wstring& s) { return static_cast<WORD>(s.size() * sizeof(wchar_t)); };
    const WORD names = static_cast<WORD>(bytes(substitute) + sizeof(wchar_t) + bytes(print) + sizeof(wchar_t));
    std::vector<BYTE> buf(8 + 8 + names, 0);
    const auto put16 = [&buf](std::size_t at, WORD v) { std::memcpy(&buf[at], &v, sizeof v); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&buf[0], &tag, sizeof tag);
    put16(4, static_cast<WORD>(8 + names));  // data length: from the substitute name's offset on
    put16(8, 0);                             // substitute name offset
    put16(10, bytes(substitute));            // and length
    put16(12, static_cast<WORD>(bytes(substitute) + sizeof(wchar_t)));  // print name offset
    put16(14, bytes(print));                                            // and length
    std::memcpy(&buf[16], substitute.c_str(), bytes(substitute));
    std::memcpy(&buf[16 + bytes(substitute) + sizeof(wchar_t)], print.c_str(), bytes(print));
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr,
                                      0, &returned, nullptr);
    const DWORD err = ok ? 0 : ::GetLastError();
    ::CloseHandle(h);
    if (!ok) ::RemoveDirectoryW(link.c_str());
    return err;
}

// Whether `p` is a reparse point of the given tag.
bool is_reparse_point(const path& p, DWORD tag) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    WIN32_FIND_DATAW data{};
    HANDLE f = ::FindFirstFileW(p.c_str(), &data);
    if (f == INVALID_HANDLE_VALUE) return false;
    ::FindClose(f);
    return data.dwReserved0 == tag;
}

struct linked_win : ::testing::Test {
    temp_dir dir;
    sett_file file{dir / "sett.txt", system_code_page(), &real_platform()};
    settings_list mas;
    void SetUp() override {
        for (const char* name : {"links", "files", "inbox"})
            std::filesystem::create_directory(dir / name);
    }
    void write_sett(const path& links, const path& files) {
        write_bytes(file.path, encode(file.cp, from_path(links) + "\r\n" + from_path(files) + "\r\n0\r\n"));
        mas = load(file);
    }
    std::string document(const std::string& name) {
        write_bytes(dir / "inbox" / name, name);
        return from_path(dir / "inbox" / name);
    }
};

TEST_F(linked_win, files_and_links_folders_behind_junctions_are_folders) {
    const DWORD err = make_junction(dir / "files-junction", dir / "files");
    if (err || !is_reparse_point(dir / "files-junction", IO_REPARSE_TAG_MOUNT_POINT))
        GTEST_SKIP() << "skipped: this system made no junction (FSCTL_SET_REPARSE_POINT: error " << err << ")";
    ASSERT_EQ(make_junction(dir / "links-junction", dir / "links"), 0u);
    EXPECT_EQ(real_platform().kind(dir / "files-junction"), file_kind::directory);
    write_sett(dir / "links-junction", dir / "files-junction");
    EXPECT_EQ(file_document(file, mas, document("a.txt")), "1");
    EXPECT_EQ(read_bytes(dir / "files" / "a.txt"), "a.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "links" / "1.lnk"));
    EXPECT_TRUE(is_reparse_point(dir / "files-junction", IO_REPARSE_TAG_MOUNT_POINT));
}

TEST_F(linked_win, a_folder_symbolic_link_is_a_folder_and_a_file_symbolic_link_is_refused) {
    const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    const BOOL made = ::CreateSymbolicLinkW((dir / "files-link").c_str(), (dir / "files").c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged);
    const DWORD err = made ? 0 : ::GetLastError();
    if (!made || !is_reparse_point(dir / "files-link", IO_REPARSE_TAG_SYMLINK))
        GTEST_SKIP() << "skipped: this system made no folder symbolic link (CreateSymbolicLinkW "
                     << (made ? "said it did, but none is there" : "failed: error " + std::to_string(err)) << ")";
    EXPECT_EQ(real_platform().kind(dir / "files-link"), file_kind::directory);
    write_sett(dir / "links", dir / "files-link");
    EXPECT_EQ(file_document(file, mas, document("a.txt")), "1");
    EXPECT_EQ(read_bytes(dir / "files" / "a.txt"), "a.txt");

    const std::string real = document("real.txt");
    const path link = dir / "inbox" / "link.txt";
    ASSERT_TRUE(::CreateSymbolicLinkW(link.c_str(), to_path(real).c_str(), unprivileged));
    EXPECT_EQ(real_platform().kind(link), file_kind::symlink);
    try {
        file_document(file, mas, from_path(link));
        ADD_FAILURE() << "a symbolic link was filed";
    } catch (const failure& e) {
        EXPECT_NE(std::string(e.what()).find("is a symbolic link"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::exists(to_path(real)));
    EXPECT_FALSE(std::filesystem::exists(dir / "files" / "link.txt"));
}

}  // namespace
}  // namespace skrilon::test
