// Wildcard matching of archive member names against name patterns: '?' one
// character, '*' any run of characters, [a-z] [!a-z] [^a-z] sets, '\' makes
// the next pattern character literal. Letters compare by their upper-case
// forms, sets included.
#pragma once

enum : int {
    WILD_MATCH = 1,        // the name matches
    WILD_TEXT_LEFT = 2,    // the pattern ended while name characters remain
    WILD_TEXT_SHORT = 3,   // the name ended while the pattern still needs characters
    WILD_SET_MISS = 4,     // the name's character is not accepted by a [...] set
    WILD_CHAR_MISS = 5,    // a literal character differs
    WILD_BAD_PATTERN = 6,  // the pattern is malformed
};

// Only WILD_MATCH selects; the other results tell why not.
int wild_match(const char *pattern, const char *name);
// pattern stands at a '*': matches the rest of name against it.
int wild_after_star(const char *pattern, const char *name);
