#include "archive/wild.h"
#include "platform/platform.h"

namespace {

// DOS compares names by their upper-case forms; only ASCII letters have one.
unsigned upper(unsigned char c)
{
    return static_cast<unsigned>(plat_upper(c));
}

// *pp stands at '[' and c is the name's character. Leaves *pp at the set's
// closing ']' and returns 0 when the set lets c through, else the result
// that ends the match.
int match_set(const char **pp, unsigned c)
{
    const char *p = *pp + 1;
    bool invert = false;
    if (*p == '!' || *p == '^') {
        invert = true;
        ++p;
    }
    if (*p == ']')
        return WILD_BAD_PATTERN;

    bool accepted = false;
    while (*p != ']') {
        if (*p == '\0')
            return WILD_BAD_PATTERN;
        if (*p == '\\' && *++p == '\0')
            return WILD_BAD_PATTERN;
        unsigned start = upper(static_cast<unsigned char>(*p++));
        unsigned end = start;
        if (*p == '-') {
            ++p;
            if (*p == '\0' || *p == ']')
                return WILD_BAD_PATTERN;
            if (*p == '\\' && *++p == '\0')
                return WILD_BAD_PATTERN;
            end = upper(static_cast<unsigned char>(*p++));
        }
        unsigned lo = start < end ? start : end;
        unsigned hi = start < end ? end : start;
        if (c >= lo && c <= hi) {
            accepted = true;
            break;
        }
    }
    if (accepted == invert)
        return WILD_SET_MISS;
    while (*p != ']') {  // the items after the one that accepted
        if (*p == '\0')
            return WILD_BAD_PATTERN;
        if (*p == '\\' && *++p == '\0')
            return WILD_BAD_PATTERN;
        ++p;
    }
    *pp = p;
    return 0;
}

}  // namespace

int wild_match(const char *p, const char *t)
{
    for (; *p != '\0'; ++p, ++t) {
        if (*t == '\0')
            return (p[0] == '*' && p[1] == '\0') ? WILD_MATCH : WILD_TEXT_SHORT;
        unsigned c = upper(static_cast<unsigned char>(*t));
        switch (*p) {
        case '?':
            break;
        case '*':
            return wild_after_star(p, t);
        case '[':
            if (int r = match_set(&p, c))
                return r;
            break;
        case '\\':
            if (*++p == '\0')
                return WILD_BAD_PATTERN;
            [[fallthrough]];
        default:
            if (upper(static_cast<unsigned char>(*p)) != c)
                return WILD_CHAR_MISS;
            break;
        }
    }
    return *t == '\0' ? WILD_MATCH : WILD_TEXT_LEFT;
}

int wild_after_star(const char *p, const char *t)
{
    for (; *p == '*' || *p == '?'; ++p) {
        if (*p == '?' && *t++ == '\0')
            return WILD_TEXT_SHORT;
    }
    if (*p == '\0')
        return WILD_MATCH;
    char q = *p;
    if (q == '\\' && (q = p[1]) == '\0')
        return WILD_BAD_PATTERN;

    // Try the rest of the pattern at every place where it can begin; the end
    // of the name is the last place, and no match there ends the search.
    for (;; ++t) {
        int r = 0;
        if (upper(static_cast<unsigned char>(*t)) == upper(static_cast<unsigned char>(q)) || q == '[')
            r = wild_match(p, t);
        if (*t == '\0')
            r = WILD_TEXT_SHORT;
        if (r == WILD_MATCH || r == WILD_TEXT_SHORT || r == WILD_BAD_PATTERN)
            return r;
    }
}
