// The OS services on Windows. Every path reaches Windows as UTF-16 (std::filesystem::path is wide
// here); texts for messages go back to UTF-8.
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <new>
#include <string_view>

#include "os/failure.h"
#include "os/lock_wait.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "shell_link/shell_link.h"

namespace skrilon {

const char path_separator = '\\';

void platform_start() {
    // The user-interface thread is a single-threaded apartment for the life of the program: the shell's
    // objects, the open-file dialog and WScript.Shell all expect one. It is never uninitialised.
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        throw failure(std::string("Making COM ready for the user-interface thread failed: error ") + code + ".");
    }
}

namespace {

using path = std::filesystem::path;

std::string q(const path& p) {
    return "\"" + from_path(p) + "\"";
}

std::string narrow(const wchar_t* w, std::size_t size) {
    if (size == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(size), out.data(), n, nullptr, nullptr);
    return out;
}

void trim_end(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
}

// The system's text for an error code (a Win32 error or an HRESULT), in English where the system has it,
// without its closing full stop or line break.
std::string system_message(DWORD code) {
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n == 0) n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf) text = narrow(buf, n);
    if (buf) ::LocalFree(buf);
    trim_end(text);
    char num[32];
    std::snprintf(num, sizeof num, code > 0xFFFF ? "error 0x%08lX" : "error %lu", static_cast<unsigned long>(code));
    return text.empty() ? std::string(num) : text;
}

[[noreturn]] void os_fail(const std::string& doing, const path& p, DWORD err) {
    throw failure(doing + " " + q(p) + " failed: " + system_message(err) + ".");
}
[[noreturn]] void os_fail(const std::string& doing, const path& p) {
    os_fail(doing, p, ::GetLastError());
}

bool is_missing(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}
bool is_taken(DWORD err) {
    return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
}

struct handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit handle(HANDLE x) : h(x) {}
    ~handle() {
        if (ok()) ::CloseHandle(h);
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    // Closes now and reports whether the close itself succeeded.
    bool close_now() {
        const BOOL r = ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return r != 0;
    }
};

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_existing(const path& p, DWORD access, DWORD share) {
    return ::CreateFileW(p.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string read_all(HANDLE h, const std::string& doing, const path& p) {
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buf, sizeof buf, &got, nullptr)) os_fail(doing, p);
        if (got == 0) return out;
        out.append(buf, got);
    }
}

void write_all(HANDLE h, const char* data, std::size_t size, const std::string& doing, const path& p) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!::WriteFile(h, data, chunk, &put, nullptr)) os_fail(doing, p);
        data += put;
        size -= put;
    }
}

// A new file named `name` in the folder of `p`, opened for writing. The name is one of the register's
// fixed temporary names: one lying there already was left by a change cut short, and gives way.
std::pair<HANDLE, path> temp_beside(const path& p, std::string_view name, const std::string& doing) {
    const path t = p.parent_path() / to_path(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE h = ::CreateFileW(t.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return {h, t};
        const DWORD err = ::GetLastError();
        if (!is_taken(err) || !::DeleteFileW(t.c_str())) os_fail(doing, p, err);
    }
    os_fail(doing, p, ERROR_FILE_EXISTS);
}

// The bytes in a temporary file beside `p`, on the disk and closed; the caller puts it in place.
path write_temp(const path& p, std::string_view name, const std::string& bytes, const std::string& doing) {
    auto [h, tmp] = temp_beside(p, name, doing);
    handle g(h);
    try {
        write_all(h, bytes.data(), bytes.size(), doing, p);
        if (!::FlushFileBuffers(h)) os_fail(doing, p);
        if (!g.close_now()) os_fail(doing, p);
    } catch (...) {
        if (g.ok()) g.close_now();
        ::DeleteFileW(tmp.c_str());
        throw;
    }
    return tmp;
}

// Whether a junction or symbolic link leads to an existing folder: opening it follows it.
bool leads_to_folder(const path& p) {
    handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return h.ok() && ::GetFileInformationByHandle(h.h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

file_kind kind_of(const path& p) {
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return file_kind::none;
        os_fail("Looking at", p, err);
    }
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or a symbolic link that leads to a folder is that folder; any other symbolic link
        // is not followed. Other reparse points (cloud placeholders, deduplicated files) are ordinary
        // files and folders to the user.
        WIN32_FIND_DATAW data{};
        HANDLE f = ::FindFirstFileW(p.c_str(), &data);
        if (f != INVALID_HANDLE_VALUE) {
            ::FindClose(f);
            if (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)
                return leads_to_folder(p) ? file_kind::directory : file_kind::symlink;
        }
    }
    if (attrs & FILE_ATTRIBUTE_DEVICE) return file_kind::other;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return file_kind::directory;
    return file_kind::regular;
}

void check_readable(const path& p) {
    handle h(open_existing(p, GENERIC_READ, share_all));
    if (!h.ok()) os_fail("Opening the document", p);
}

bool rename_noreplace(const path& from, const path& to) {
    // No MOVEFILE_REPLACE_EXISTING and no MOVEFILE_COPY_ALLOWED: a rename within one volume, or nothing.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD err = ::GetLastError();
    if (is_taken(err)) os_fail("Moving the document to", to, err);
    // Another volume (ERROR_NOT_SAME_DEVICE), or any other refusal of the rename: the document is copied
    // instead, and the copy says what is wrong if it cannot be done either.
    return false;
}

// Runs `act` (true on success, else the last error set) and, when the read-only attribute is what
// stopped it, clears the attribute for a moment and runs it again, putting the attribute back if it still
// fails. A read-only document is read-only to writers, not to the folder that holds it: moving it to
// another volume removes the source, and a copy that must be undone is removed too.
template <class F>
bool past_read_only(const path& p, F act) {
    if (act()) return true;
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (err != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY) ||
        !::SetFileAttributesW(p.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        ::SetLastError(err);
        return false;
    }
    if (act()) return true;
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(p.c_str(), attrs);
    ::SetLastError(again);
    return false;
}

bool delete_file(const path& p) {
    return ::DeleteFileW(p.c_str()) != 0;
}

void remove_file(const path& p) {
    if (!past_read_only(p, [&] { return delete_file(p); })) os_fail("Removing", p);
}

void copy_noreplace(const path& from, const path& to) {
    const std::string doing = "Copying the document to";
    // The source's times are taken before the copy reads it, which may move its access time.
    WIN32_FILE_ATTRIBUTE_DATA src{};
    if (!::GetFileAttributesExW(from.c_str(), GetFileExInfoStandard, &src)) os_fail("Opening the document", from);
    // The copy is made under a temporary name beside `to` and takes the document's name only when it is
    // whole and on the disk, so a copy cut short, even by a crash, never stands under that name.
    path tmp;
    {
        auto [h, t] = temp_beside(to, temp_names::copy, doing);
        handle reserved(h);
        tmp = t;
    }
    const DWORD attrs = src.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY);
    try {
        BOOL cancel = FALSE;
        // Onto our own temporary file, which it may replace.
        if (!::CopyFileExW(from.c_str(), tmp.c_str(), nullptr, nullptr, &cancel, 0)) os_fail(doing, to);
        // The copy is given the source's times (CopyFileExW keeps only the modification time) and is
        // written to the disk; it stays writable until it has its name.
        if (!::SetFileAttributesW(tmp.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
            os_fail(doing, to);
        {
            handle h(open_existing(tmp, GENERIC_WRITE, 0));
            if (!h.ok()) os_fail(doing, to);
            if (!::SetFileTime(h.h, &src.ftCreationTime, &src.ftLastAccessTime, &src.ftLastWriteTime))
                os_fail(doing, to);
            if (!::FlushFileBuffers(h.h)) os_fail(doing, to);
            if (!h.close_now()) os_fail(doing, to);
        }
        // Without the replace flag the move fails when anything already has the name.
        if (!::MoveFileExW(tmp.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) os_fail(doing, to);
    } catch (...) {
        past_read_only(tmp, [&] { return delete_file(tmp); });
        throw;
    }
    if ((attrs & FILE_ATTRIBUTE_READONLY) && !::SetFileAttributesW(to.c_str(), attrs)) {
        const DWORD err = ::GetLastError();
        delete_file(to);
        os_fail(doing, to, err);
    }
}

std::optional<std::string> read_file(const path& p) {
    handle h(open_existing(p, GENERIC_READ, share_all));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return std::nullopt;
        os_fail("Reading", p, err);
    }
    return read_all(h.h, "Reading", p);
}

void write_file_atomic(const path& p, const std::string& bytes) {
    const path tmp = write_temp(p, temp_names::shortcut, bytes, "Writing");
    if (!::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        os_fail("Writing", p, err);
    }
}

std::optional<file_facts> facts(const path& p) {
    // Folders too: backup semantics opens them; no access is asked for beyond the attributes.
    handle h(::CreateFileW(p.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) {
        const DWORD err = ::GetLastError();
        if (is_missing(err)) return std::nullopt;
        os_fail("Looking at", p, err);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) os_fail("Looking at", p);
    return file_facts{.device = info.dwVolumeSerialNumber,
                      .inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      .size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                      .write_time = static_cast<std::int64_t>(
                          (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                          info.ftLastWriteTime.dwLowDateTime)};
}

void write_new_file(const path& p, const std::string& bytes) {
    const std::string doing = "Writing";
    handle h(::CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) os_fail(doing, p);
    try {
        write_all(h.h, bytes.data(), bytes.size(), doing, p);
        if (!::FlushFileBuffers(h.h)) os_fail(doing, p);
        if (!h.close_now()) os_fail(doing, p);
    } catch (...) {
        if (h.ok()) h.close_now();
        ::DeleteFileW(p.c_str());
        throw;
    }
}

// COM for the length of one call on a thread that platform_start() did not prepare (a worker thread, a
// test); on the prepared thread this only counts up and down.
struct com_scope {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_scope() = default;
    ~com_scope() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
    com_scope(const com_scope&) = delete;
    com_scope& operator=(const com_scope&) = delete;
};

// One reference to a COM object, released when it goes.
template <class T>
struct com_ref {
    T* p = nullptr;
    com_ref() = default;
    ~com_ref() {
        if (p) p->Release();
    }
    com_ref(const com_ref&) = delete;
    com_ref& operator=(const com_ref&) = delete;
};

struct bstr {
    BSTR b;
    explicit bstr(const wchar_t* s) : b(::SysAllocString(s)) {
        if (!b) throw std::bad_alloc();
    }
    ~bstr() { ::SysFreeString(b); }
    bstr(const bstr&) = delete;
    bstr& operator=(const bstr&) = delete;
};

struct variant {
    VARIANT v;
    variant() { ::VariantInit(&v); }
    ~variant() { ::VariantClear(&v); }
    variant(const variant&) = delete;
    variant& operator=(const variant&) = delete;
};

std::string hresult_text(HRESULT hr) {
    return system_message(static_cast<DWORD>(hr));
}

// What an object said about the exception it raised: its description, else the system's text for its
// code. The strings it handed over are freed.
std::string exception_text(EXCEPINFO& ei) {
    if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
    std::string text;
    if (ei.bstrDescription) text = narrow(ei.bstrDescription, ::SysStringLen(ei.bstrDescription));
    trim_end(text);
    if (text.empty()) text = ei.scode ? hresult_text(ei.scode) : "error " + std::to_string(ei.wCode);
    ::SysFreeString(ei.bstrSource);
    ::SysFreeString(ei.bstrDescription);
    ::SysFreeString(ei.bstrHelpFile);
    return text;
}

// Late binding to an automation object: each name is looked up and invoked as a script would do it, and
// a refusal becomes the sentence of the step that was being done.
struct automation {
    const std::string& doing;
    const path& link;

    [[noreturn]] void fail(const std::string& step, const std::string& reason) const {
        throw failure(doing + " " + q(link) + " failed: " + step + ": " + reason + ".");
    }

    void call(IDispatch* obj, const wchar_t* name, WORD kind, VARIANT* args, UINT nargs, VARIANT* result) const {
        const std::string step =
            (kind == DISPATCH_PROPERTYPUT ? "setting " : "calling ") + narrow(name, std::wcslen(name));
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) fail(step, hresult_text(hr));
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{args, nullptr, nargs, 0};
        if (kind == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        EXCEPINFO ei{};
        UINT arg_error = 0;
        hr = obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &ei, &arg_error);
        if (hr == DISP_E_EXCEPTION) fail(step, exception_text(ei));
        if (FAILED(hr)) fail(step, hresult_text(hr));
    }
};

// WScript.Shell writes the whole shortcut at once, after the target is in place: nothing is staged.
path stage_shortcut(const path&, const std::string&, const path&) {
    return {};
}

void save_shortcut(const path& link, const std::string& target, const path&) {
    const std::string doing = "Saving the shortcut";
    const automation a{doing, link};
    com_scope com;

    CLSID clsid{};
    HRESULT hr = ::CLSIDFromProgID(L"WScript.Shell", &clsid);
    if (FAILED(hr)) a.fail("finding WScript.Shell", hresult_text(hr));
    com_ref<IDispatch> shell;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                            reinterpret_cast<void**>(&shell.p));
    if (FAILED(hr)) a.fail("starting WScript.Shell", hresult_text(hr));

    // CreateShortCut loads a file already at the path, so that saving changes only its target; only a
    // Shell Link is let in, and a document, a folder or anything else there stays as it is.
    if (kind_of(link) != file_kind::none) {
        const std::optional<std::string> there = kind_of(link) == file_kind::regular ? read_file(link) : std::nullopt;
        if (!there || !shell_link::is_shell_link(*there))
            throw failure(doing + " " + q(link) + " failed: something that is not a Windows shortcut lies there.");
    }
    com_ref<IDispatch> shortcut;
    {
        bstr name(link.c_str());
        VARIANT arg;
        ::VariantInit(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = name.b;
        variant result;
        a.call(shell.p, L"CreateShortCut", DISPATCH_METHOD, &arg, 1, &result.v);
        if (result.v.vt != VT_DISPATCH || !result.v.pdispVal) a.fail("calling CreateShortCut", "it gave no shortcut");
        shortcut.p = result.v.pdispVal;
        shortcut.p->AddRef();
    }
    {
        bstr value(to_path(target).c_str());
        VARIANT arg;
        ::VariantInit(&arg);
        arg.vt = VT_BSTR;
        arg.bstrVal = value.b;
        a.call(shortcut.p, L"Targetpath", DISPATCH_PROPERTYPUT, &arg, 1, nullptr);
    }
    a.call(shortcut.p, L"save", DISPATCH_METHOD, nullptr, 0, nullptr);
}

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

void shell_open(const path& link) {
    // No Windows path is longer than 32,767 UTF-16 units; the shell is not asked about one that is
    // (Wine's shell32 ends the whole process on a path of megabytes instead of failing the call).
    constexpr std::size_t longest = 32767;
    if (link.native().size() > longest)
        throw failure("Opening the shortcut \"" + from_path(link).substr(0, 200) + "...\" failed: the path has " +
                      std::to_string(link.native().size()) + " characters, more than Windows allows (" +
                      std::to_string(longest) + ").");
    // The shell may hand the request to extensions that need COM on the calling thread.
    com_scope com;
    const INT_PTR r =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, nullptr, link.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) throw failure("Opening the shortcut " + q(link) + " failed: " + shell_execute_reason(r) + ".");
}

std::string read_settings(const path& p) {
    handle h(open_existing(p, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
    if (!h.ok()) os_fail("Reading the settings file", p);
    return read_all(h.h, "Reading the settings file", p);
}

std::string open_settings(const path& p) {
    // Read-write, never created, shared with readers only: a missing or read-only file, or one that
    // another program holds open for writing or deleting, or holds without letting others read it, fails
    // here untouched. Readers go on: the register's lock is such a reader (ours, and another desk's
    // waiting for it), and so is another copy of the program loading sett.txt.
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!h.ok()) os_fail("Opening the settings file for writing", p);
    return read_all(h.h, "Reading the settings file", p);
}

// Whether a new file put in place of sett.txt keeps all that it has (ReplaceFileW gives it the old one's
// attributes, security and creation time): its only name, since a file with more hard links would lose
// the others, and a folder in which this user may make a file.
bool replaceable(const path& p) {
    handle file(open_existing(p, FILE_READ_ATTRIBUTES, share_all));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.ok() || !::GetFileInformationByHandle(file.h, &info) || info.nNumberOfLinks != 1) return false;
    const path dir = p.has_parent_path() ? p.parent_path() : path(L".");
    handle folder(::CreateFileW(dir.c_str(), FILE_ADD_FILE, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return folder.ok();
}

path stage_settings(const path& p, const std::string& bytes) {
    if (!replaceable(p)) return {};
    return write_temp(p, temp_names::count, bytes, "Writing the new settings file beside");
}

path settings_staged(const path& p) {
    return p.parent_path() / to_path(temp_names::count);
}

// The same file, rewritten: its attributes, security, hard links and name stay as they are.
void rewrite_settings(const path& p, const std::string& bytes) {
    const std::string doing = "Rewriting the settings file";
    // Shared with readers only, as open_settings is: the register's lock is such a reader.
    handle h(open_existing(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ));
    if (!h.ok()) os_fail(doing, p);
    write_all(h.h, bytes.data(), bytes.size(), doing, p);
    if (!::SetEndOfFile(h.h)) os_fail(doing, p);
    if (!::FlushFileBuffers(h.h)) os_fail(doing, p);
    if (!h.close_now()) os_fail(doing, p);
}

// LockFileEx on one byte far beyond any real end of sett.txt: a lock on bytes that no file of three
// lines has stops no reader or editor of the text. The handle reads (LockFileEx asks for data access)
// and shares reading, writing and deleting, so the replace of sett.txt goes through while it is open.
struct win_register_lock;
// The register's lock that this process holds, if any, so that replacing sett.txt can take it along.
win_register_lock* held_here = nullptr;

struct win_register_lock : register_lock {
    handle h;
    explicit win_register_lock(HANDLE x) : h(x) {}
    // Closing the handle lets the lock go too; unlocking first frees it at once.
    ~win_register_lock() override {
        if (held_here == this) held_here = nullptr;
        unlock(h.h);
    }
    static OVERLAPPED where() {
        OVERLAPPED at{};
        at.Offset = 0;
        at.OffsetHigh = 0x40000000;  // byte 2^62
        return at;
    }
    static bool try_lock(HANDLE x) {
        OVERLAPPED at = where();
        return ::LockFileEx(x, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
    }
    static void unlock(HANDLE x) {
        OVERLAPPED at = where();
        if (x != INVALID_HANDLE_VALUE && x) ::UnlockFileEx(x, 0, 1, 0, &at);
    }
};

// The volume and file index of an open file: the same file whatever name it is reached by.
bool file_id(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(h, &info) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// After sett.txt was replaced under the register's lock, the new file is locked at once and the old
// file's lock let go. ReplaceFileW opens the staged file sharing nothing, so it cannot be locked
// before, as on POSIX; the moment between is the replace's last step, after which a change does nothing
// more to the register.
void take_lock_along(const path& p) {
    if (!held_here) return;
    handle now(open_existing(p, GENERIC_READ, share_all));
    BY_HANDLE_FILE_INFORMATION locked{}, at_path{};
    if (!now.ok() || !file_id(held_here->h.h, locked) || !file_id(now.h, at_path) || same_file(locked, at_path) ||
        !win_register_lock::try_lock(now.h))
        return;
    win_register_lock::unlock(held_here->h.h);
    std::swap(held_here->h.h, now.h);
}

void commit_settings(const path& p, const path& tmp) {
    const std::string doing = "Replacing the settings file";
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        ::DeleteFileW(tmp.c_str());
        os_fail(doing, p, err);
    }
    // ReplaceFileW swaps the new text in under the old name and gives it the old file's attributes,
    // security and creation time. With no backup name asked for, it either leaves both files as they
    // were, or has already removed the old one and only the rename of the new one is left to do.
    if (!::ReplaceFileW(p.c_str(), tmp.c_str(), nullptr, 0, nullptr, nullptr)) {
        const DWORD err = ::GetLastError();
        if (::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ::DeleteFileW(tmp.c_str());
            os_fail(doing, p, err);
        }
        if (!::MoveFileExW(tmp.c_str(), p.c_str(), MOVEFILE_WRITE_THROUGH))
            throw failure(doing + " " + q(p) + " failed: " + system_message(err) +
                          "; the old file is gone and the new text is in " + q(tmp) + ".");
    }
    take_lock_along(p);
    // Attributes the replacement did not take over (Wine's ReplaceFileW keeps none) are set again; the
    // archive bit is left as the write set it, since the file has changed.
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD now = ::GetFileAttributesW(p.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & kept) != (attrs & kept))
        ::SetFileAttributesW(p.c_str(), (now & ~kept) | (attrs & kept));
}

std::unique_ptr<register_lock> lock_register(const path& p, std::chrono::milliseconds wait) {
    const std::string doing = "Taking the register's lock on";
    lock_wait waiting(p, wait);
    for (;;) {
        auto held = std::make_unique<win_register_lock>(open_existing(p, GENERIC_READ, share_all));
        if (!held->h.ok()) os_fail(doing, p);
        while (!win_register_lock::try_lock(held->h.h)) {
            const DWORD err = ::GetLastError();
            if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) os_fail(doing, p, err);
            waiting.before_next_try();
        }
        // Replacing sett.txt puts a new file under its name, and a lock on the old one guards nothing:
        // the lock counts only when the file locked is still the one at the path.
        BY_HANDLE_FILE_INFORMATION locked{}, now{};
        if (!file_id(held->h.h, locked)) os_fail(doing, p);
        {
            handle at_path(open_existing(p, FILE_READ_ATTRIBUTES, share_all));
            if (!at_path.ok() || !file_id(at_path.h, now)) os_fail(doing, p);
        }
        if (same_file(locked, now)) {
            held_here = held.get();
            return held;
        }
    }
}

}  // namespace

const platform& real_platform() {
    static const platform p{
        .kind = kind_of,
        .check_readable = check_readable,
        .rename_noreplace = rename_noreplace,
        .copy_noreplace = copy_noreplace,
        .facts = facts,
        .write_new_file = write_new_file,
        .remove_file = remove_file,
        .read_file = read_file,
        .write_file_atomic = write_file_atomic,
        .stage_shortcut = stage_shortcut,
        .save_shortcut = save_shortcut,
        .shell_open = shell_open,
        .read_settings = read_settings,
        .open_settings = open_settings,
        .stage_settings = stage_settings,
        .commit_settings = commit_settings,
        .rewrite_settings = rewrite_settings,
        .settings_staged = settings_staged,
        .lock_register = lock_register,
    };
    return p;
}

}  // namespace skrilon
