// Opening through the desktop on Windows: ShellExecuteW with the default action on the shortcut itself,
// so the shell follows it as a double click would; a result of 32 or less is a failure with its meaning.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/services.h"
#include "os/win/com.h"
#include "os/win/files.h"

namespace skrilon::side {

using namespace win;

namespace {

// What a ShellExecute result of 32 or less means.
std::string shell_execute_reason(INT_PTR code) {
    switch (code) {
        case 0:
            return "the system is out of memory or resources";
        case ERROR_FILE_NOT_FOUND:
            return "file not found";
        case ERROR_PATH_NOT_FOUND:
            return "path not found";
        case ERROR_BAD_FORMAT:
            return "the program is not a valid Windows program";
        case SE_ERR_ACCESSDENIED:
            return "access denied";
        case SE_ERR_OOM:
            return "not enough memory";
        case SE_ERR_SHARE:
            return "a sharing violation occurred";
        case SE_ERR_ASSOCINCOMPLETE:
            return "the file name association is incomplete or invalid";
        case SE_ERR_DDETIMEOUT:
            return "the DDE request timed out";
        case SE_ERR_DDEFAIL:
            return "the DDE transaction failed";
        case SE_ERR_DDEBUSY:
            return "the DDE transaction could not finish because others were being processed";
        case SE_ERR_NOASSOC:
            return "no application is associated with this kind of file";
        case SE_ERR_DLLNOTFOUND:
            return "a library it needs was not found";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace

void shell_open(const path& link) {
    // No Windows path is longer than 32,767 UTF-16 units; the shell is not asked about one that is
    // (Wine's shell32 ends the whole process on a path of megabytes instead of failing the call).
    constexpr std::size_t longest = 32767;
    if (link.native().size() > longest)
        throw failure("Opening the shortcut " + q(link) + " failed: the path has " +
                      std::to_string(link.native().size()) + " characters, more than Windows allows (" +
                      std::to_string(longest) + ").");
    // The shell may hand the request to extensions that need COM on the calling thread.
    com_scope com;
    const INT_PTR r =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, nullptr, link.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) throw failure("Opening the shortcut " + q(link) + " failed: " + shell_execute_reason(r) + ".");
}

}  // namespace skrilon::side
