/*
 * Lets the Windows tests compare shortcuts with the system's own code and hold files that really
 * refuse writes. Registration at load time gets COM started before the first test, which the
 * shortcut reader and writer both depend on. Those two keep their COM objects in small owners and
 * turn failing HRESULTs into exceptions, while the file helpers answer with true or false. Under
 * Wine the write guard reaches the Linux file behind the path: it translates the path, starts
 * chattr and polls until the change shows. Shortcuts meant for lnkinfo are copied beside the test
 * program, each with its expected target.
 */
#include "win_support.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "filing/paths.h"
#include "os/platform.h"

namespace skrilon::test {
namespace {

// The program's own start-up, once, before any test: COM as a single-threaded apartment.
struct start_up : ::testing::Environment {
    void SetUp() override { platform_start(); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here may.
[[maybe_unused]] ::testing::Environment* const start = ::testing::AddGlobalTestEnvironment(new start_up);

std::string hex(HRESULT hr) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lX", static_cast<unsigned long>(hr));
    return b;
}

// FAILED is true only for negative codes, so S_FALSE passes: a shortcut without a path reads as an
// empty text, not as an error.
void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) throw std::runtime_error(std::string(what) + " failed with " + hex(hr));
}

// Owns one COM reference and releases it at the end of the scope, also when check throws. out()
// does not release what p already holds, so it is for an empty ref only.
template <class T>
struct ref {
    T* p = nullptr;
    ~ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    void** out() { return reinterpret_cast<void**>(&p); }
};

// The Linux path of a Windows path, from Wine itself; empty outside Wine.
std::string unix_path(const std::filesystem::path& p) {
    using fn = char*(__cdecl*)(const wchar_t*);
    auto get = reinterpret_cast<fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!get) return {};
    char* u = get(p.c_str());
    if (!u) return {};
    // Copied first, because the text lies in a process heap block that the caller has to free.
    std::string out(u);
    ::HeapFree(::GetProcessHeap(), 0, u);
    return out;
}

// Runs a Linux program with Wine's support for starting one from a Windows process. Its handle cannot
// be waited for, so the caller watches for the effect.
bool run_linux(const std::wstring& program, const std::wstring& command_line) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    std::wstring cmd = command_line;
    if (!::CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    return true;
}

// Polls up to 100 times, 50 ms apart, so it gives up with false after about 5 seconds.
bool wait_until(bool want_writable, const std::filesystem::path& p) {
    for (int i = 0; i < 100; ++i) {
        if (writable(p) == want_writable) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// True means only that chattr was started; whether the attribute changed has to be seen on the
// file. A path with a double quote is turned down, as it would end the quoted argument early.
bool chattr(const std::filesystem::path& p, bool on) {
    const std::string u = unix_path(p);
    if (u.empty() || u.find('"') != std::string::npos) return false;
    return run_linux(L"Z:\\usr\\bin\\chattr",
                     std::wstring(L"chattr ") + (on ? L"+i" : L"-i") + L" \"" + wide(u) + L"\"");
}

}  // namespace

std::filesystem::path exe_folder() {
    // 32768 characters hold the longest path Windows allows, so the name is not cut short.
    std::vector<wchar_t> buf(32768);
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    return std::filesystem::path(std::wstring(buf.data(), n)).parent_path();
}

bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring wide(const std::string& utf8) {
    return to_path(utf8).native();
}
std::string narrow(const std::wstring& w) {
    return from_path(std::filesystem::path(w));
}

// Tries a real open instead of reading attributes, since root under Wine can write despite them.
// Sharing everything keeps this handle from shutting others out, and OPEN_EXISTING means a missing
// file is not created but counts as not writable.
bool writable(const std::filesystem::path& p) {
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

write_refused::write_refused(std::filesystem::path p) : path(std::move(p)) {
    ::SetFileAttributesW(path.c_str(), ::GetFileAttributesW(path.c_str()) | FILE_ATTRIBUTE_READONLY);
    if (writable(path) && under_wine()) {
        // Wine keeps the read-only attribute as a Linux mode without write bits, which stops no one
        // running as root; the immutable attribute stops root too.
        immutable = chattr(path, true) && wait_until(false, path);
    }
    // Asked of the file once more, so ok reflects the effect and not which steps were taken.
    ok = !writable(path);
}

// The immutable attribute has to go first, because Linux refuses a mode change while it is set.
// chattr runs on its own, hence the wait before the read-only attribute is cleared.
write_refused::~write_refused() {
    // Root may write again once the immutable attribute is gone, read-only attribute or not.
    if (immutable && chattr(path, false)) wait_until(true, path);
    ::SetFileAttributesW(path.c_str(),
                         ::GetFileAttributesW(path.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

link_properties shell32_read(const std::filesystem::path& link) {
    ref<IShellLinkW> sl;
    check(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, sl.out()),
          "CoCreateInstance(ShellLink)");
    ref<IPersistFile> pf;
    check(sl->QueryInterface(IID_IPersistFile, pf.out()), "QueryInterface(IPersistFile)");
    check(pf->Load(link.c_str(), STGM_READ), "IPersistFile::Load");
    link_properties out;
    std::vector<wchar_t> buf(32768);
    const int size = static_cast<int>(buf.size());
    // SLGP_RAWPATH: the path as stored, environment variables and all, so a rewrite can be compared.
    check(sl->GetPath(buf.data(), size, nullptr, SLGP_RAWPATH), "GetPath");
    out.path = narrow(buf.data());
    // Emptied before each getter, so one that succeeds without writing gives an empty text and not
    // the previous property's.
    buf[0] = 0;
    check(sl->GetDescription(buf.data(), size), "GetDescription");
    out.description = narrow(buf.data());
    buf[0] = 0;
    check(sl->GetArguments(buf.data(), size), "GetArguments");
    out.arguments = narrow(buf.data());
    buf[0] = 0;
    check(sl->GetWorkingDirectory(buf.data(), size), "GetWorkingDirectory");
    out.working_directory = narrow(buf.data());
    buf[0] = 0;
    check(sl->GetIconLocation(buf.data(), size, &out.icon_index), "GetIconLocation");
    out.icon_location = narrow(buf.data());
    check(sl->GetShowCmd(&out.show_command), "GetShowCmd");
    check(sl->GetHotkey(&out.hotkey), "GetHotkey");
    return out;
}

namespace {

DISPID id_of(IDispatch* obj, const wchar_t* name) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    check(obj->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), "GetIDsOfNames");
    return id;
}

void put(IDispatch* obj, const wchar_t* name, VARIANT value) {
    // A property put must pass its new value as an argument named DISPID_PROPERTYPUT, or Invoke
    // does not take it for one. The VARIANT is a shallow copy: the caller still owns its string
    // and clears it.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    check(obj->Invoke(id_of(obj, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                      nullptr),
          ("setting " + narrow(name)).c_str());
}

void put_text(IDispatch* obj, const wchar_t* name, const std::string& text) {
    // Skipping an empty text leaves the property as CreateShortcut returned it.
    if (text.empty()) return;
    VARIANT v;
    ::VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = ::SysAllocString(wide(text).c_str());
    put(obj, name, v);
    ::VariantClear(&v);
}

}  // namespace

void wsh_write(const std::filesystem::path& link, const wsh_shortcut& props) {
    CLSID clsid{};
    check(::CLSIDFromProgID(L"WScript.Shell", &clsid), "CLSIDFromProgID");
    ref<IDispatch> shell;
    check(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, shell.out()), "CoCreateInstance");
    VARIANT arg;
    ::VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = ::SysAllocString(link.c_str());
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    ::VariantInit(&result);
    // The result is kept and checked only after the argument is cleared, so a throw does not leak
    // the path string.
    const HRESULT hr = shell->Invoke(id_of(shell.p, L"CreateShortcut"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                     &params, &result, nullptr, nullptr);
    ::VariantClear(&arg);
    check(hr, "CreateShortcut");
    // The result VARIANT is not cleared: that would release the same reference a second time.
    ref<IDispatch> sc;
    sc.p = result.pdispVal;  // the reference of the result, now ours
    put_text(sc.p, L"TargetPath", props.target);
    put_text(sc.p, L"Arguments", props.arguments);
    put_text(sc.p, L"Description", props.description);
    put_text(sc.p, L"WorkingDirectory", props.working_directory);
    put_text(sc.p, L"IconLocation", props.icon_location);
    if (props.window_style) {
        VARIANT v;
        ::VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = props.window_style;
        put(sc.p, L"WindowStyle", v);
    }
    // Save takes no arguments. CreateShortcut only makes the object, so the properties reach the
    // disk here.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    check(sc->Invoke(id_of(sc.p, L"Save"), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr,
                     nullptr),
          "Save");
}

}  // namespace skrilon::test

#include "lnk_out.h"
#include "support/temp_dir.h"

namespace skrilon::test {

void leave_for_lnkinfo(const std::filesystem::path& link, const std::string& name, const std::string& expected) {
    // Runs once per process, at the first call, so shortcuts of an earlier run are gone while
    // those of this run gather.
    static const std::filesystem::path out = [] {
        const std::filesystem::path p = exe_folder() / "lnk_out";
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p);
        return p;
    }();
    // The name is the key: "wine_full" gives wine_full.lnk and wine_full.expected, and a second
    // call with the same name replaces both.
    std::filesystem::copy_file(link, out / (name + ".lnk"), std::filesystem::copy_options::overwrite_existing);
    write_bytes(out / (name + ".expected"), expected);
}

}  // namespace skrilon::test
