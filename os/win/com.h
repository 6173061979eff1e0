#pragma once
// COM on Windows: the apartment for one call, and the owners of COM references, BSTRs and VARIANTs, each
// released on every way out.
#include <objbase.h>
#include <oleauto.h>
#include <windows.h>

#include <new>
#include <string>

namespace skrilon::win {

// COM made ready for one call, which is when skrilon first starts it. On a thread that is an apartment
// already (a Qt program's user-interface thread, which Qt's windows plugin makes one with OleInitialize,
// or one that platform_start() prepared) this only counts up and down; on another thread (a worker
// thread, a test) it makes the apartment for the call.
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

}  // namespace skrilon::win
