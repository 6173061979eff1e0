// sett.txt's code page on Linux: the codeset of the user's locale, converted with iconv, strictly.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "os/codepage.h"
#include "os/codepage_common.h"
#include "os/failure.h"

namespace skrilon {

code_page system_code_page() {
    // The environment's locale is looked up once, without switching the process to it: the window
    // toolkit has already chosen the process locale for itself.
    static const code_page found = [] {
        std::string name = "UTF-8";
        if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
            const char* set = nl_langinfo_l(CODESET, loc);
            if (set && *set && std::strcmp(set, "ANSI_X3.4-1968") != 0) name = set;
            freelocale(loc);
        }
        return code_page{name, 0};
    }();
    return found;
}

code_page cp1251() {
    return {"CP1251", 1251};
}

namespace {

struct iconv_handle {
    iconv_t h;
    iconv_handle(const std::string& to, const std::string& from) : h(iconv_open(to.c_str(), from.c_str())) {
        if (h == reinterpret_cast<iconv_t>(-1))
            throw failure("the code page " + (to == "UTF-8" ? from : to) + " is not known to this system");
    }
    ~iconv_handle() { iconv_close(h); }
    iconv_handle(const iconv_handle&) = delete;
    iconv_handle& operator=(const iconv_handle&) = delete;
};

// Opening a converter loads tables, so the few a process uses are kept open, one per thread; each
// conversion starts from the initial state.
iconv_t converter(const std::string& to, const std::string& from) {
    thread_local std::vector<std::pair<std::string, std::unique_ptr<iconv_handle>>> open;
    const std::string key = from + ">" + to;
    for (auto& [k, cd] : open)
        if (k == key) {
            iconv(cd->h, nullptr, nullptr, nullptr, nullptr);
            return cd->h;
        }
    open.emplace_back(key, std::make_unique<iconv_handle>(to, from));
    return open.back().second->h;
}

// Converts all of `in`; on a byte or character that cannot be converted, returns its offset in `in`.
std::size_t convert(const std::string& to, const std::string& from, std::string_view in, std::string& out) {
    iconv_t cd = converter(to, from);
    out.clear();
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            return static_cast<std::size_t>(src - in.data());
        }
        // glibc counts characters it replaced; strict conversion allows none.
        if (r > 0) return in.size() - left;
    }
    return std::string_view::npos;
}

}  // namespace

std::string detail::convert_in(const code_page& cp, std::string_view bytes) {
    std::string out;
    std::size_t bad = convert("UTF-8", cp.name, bytes, out);
    if (bad != std::string_view::npos)
        throw failure("the byte " + detail::byte_name(static_cast<unsigned char>(bytes[bad])) + " at offset " +
                      std::to_string(bad) + " is not defined in code page " + cp.name);
    return out;
}

std::string detail::convert_out(const code_page& cp, std::string_view utf8) {
    std::string out;
    std::size_t bad = convert(cp.name, "UTF-8", utf8, out);
    if (bad != std::string_view::npos)
        throw failure("the character " + detail::character_name(utf8, bad) + " cannot be written in code page " +
                      cp.name);
    return out;
}

}  // namespace skrilon
