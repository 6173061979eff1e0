// COM and the shell object on Windows: WScript.Shell made and driven by late binding (CLSIDFromProgID,
// CoCreateInstance for IDispatch, GetIDsOfNames and Invoke), as a script would; a refusal becomes the
// sentence of the step that was being done.
#include <cwchar>
#include <optional>

#include "os/failure.h"
#include "os/path_text.h"
#include "os/platform.h"
#include "os/services.h"
#include "os/win/com.h"
#include "os/win/files.h"
#include "shell_link/shell_link.h"

namespace skrilon::side {

using namespace win;

namespace {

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

}  // namespace

// WScript.Shell writes the whole shortcut at once, after the target is in place: nothing is staged.
path stage_shortcut(const path&, const std::string&, const file_facts&, const std::optional<std::string>&,
                    const register_lock*) {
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

}  // namespace skrilon::side
