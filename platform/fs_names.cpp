// Names between code page 437 on the DOS side and UTF-8 on the host. Names
// keep ASCII as it is (the glyphs of codes below 0x20 are screen business,
// not names); codes 0x80 and above are the code page's letters.
#include "platform/fs_internal.h"
#include "platform/platform.h"
#include "platform/screen_internal.h"

long fs_utf8_next(std::string_view s, std::size_t *i)
{
    unsigned char c = s[*i];
    int more;
    char32_t u;
    if (c < 0x80) {
        ++*i;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        more = 1;
        u = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        u = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        u = c & 0x07;
    } else {
        return -1;
    }
    if (*i + more >= s.size())
        return -1;
    for (int k = 1; k <= more; k++) {
        unsigned char t = s[*i + k];
        if ((t & 0xC0) != 0x80)
            return -1;
        u = (u << 6) | (t & 0x3F);
    }
    static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (u < least[more] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF))
        return -1;
    *i += more + 1;
    return long(u);
}

std::string fs_name_to_host(std::string_view dos)
{
    std::string out;
    out.reserve(dos.size());
    for (unsigned char c : dos) {
        char bytes[4];
        out.append(bytes, std::size_t(screen_utf8_encode(c < 0x80 ? char32_t(c) : screen_cp437_unicode(c), bytes)));
    }
    return out;
}

bool plat_dos_name_ok(std::string_view name)
{
    if (name.empty() || name.back() == ' ' || name.back() == '.')
        return false;
    for (const char ch : name) {
        if (!plat_dos_name_char(static_cast<unsigned char>(ch)) || ch == ':' || ch == '\\' || ch == '/')
            return false;
    }
    return true;
}

int fs_new_name(std::string_view dos, std::string *host)
{
    if (!plat_dos_name_ok(dos))
        return PLAT_EBADNAME;
    *host = fs_name_to_host(dos);
    return 0;
}

bool fs_name_from_host(std::string_view host, std::string *dos)
{
    std::string out;
    std::size_t i = 0;
    while (i < host.size()) {
        long u = fs_utf8_next(host, &i);
        if (u <= 0)
            return false;
        if (u == '\\')
            return false;  // a DOS path would split the name there
        if (u < 0x80) {
            out += char(u);
            continue;
        }
        int c = screen_unicode_cp437(char32_t(u));
        if (c < 0x80)
            return false;
        out += char(c);
    }
    // Only a name that comes back as itself is visible: two host spellings
    // of one DOS name would make the DOS name find the other file.
    if (fs_name_to_host(out) != host)
        return false;
    *dos = std::move(out);
    return true;
}

std::string fs_name_lossy(std::string_view host)
{
    std::string out;
    std::size_t i = 0;
    while (i < host.size()) {
        std::size_t at = i;
        long u = fs_utf8_next(host, &i);
        std::string dos;
        if (u < 0) {
            i = at + 1;
            out += '_';
        } else if (fs_name_from_host(host.substr(at, i - at), &dos)) {
            out += dos;
        } else {
            out += '_';
        }
    }
    return out;
}
