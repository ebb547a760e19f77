// The writer's check of a symbol's code against a tree that has left part of
// itself detached: the detached symbol is refused, every other symbol gets
// the code that the reader's walk from the root turns back into it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "decompress/hufman.h"
#include "writer/lzo2_encode.h"

namespace {

struct tree_deleter {
    void operator()(hufman_tree *t) const { hufman_free(t); }
};
using tree_ptr = std::unique_ptr<hufman_tree, tree_deleter>;

// A tree whose leaves (at positions 0 .. n-1) got these weights and were
// rebuilt, as a rescale leaves it.
tree_ptr rebuilt(const std::vector<uint16_t> &weights)
{
    tree_ptr t(hufman_create(static_cast<uint16_t>(weights.size())));
    for (std::size_t i = 0; i < weights.size(); i++)
        t->nodes[i].weight = weights[i];
    hufman_rebuild(t.get());
    return t;
}

// The symbol the reader's walk from the root reaches with this code.
int walk(const hufman_tree *t, const lzo2_enc_code &c)
{
    std::vector<uint8_t> bytes((c.n + 7) / 8 + 1, 0);
    for (int i = 0; i < c.n; i++)
        if (c.w[i / 64] >> (i % 64) & 1)
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | 1 << (i % 8));
    hufman_bits in;
    hufman_input_reset(&in);
    hufman_input_set(&in, bytes.data(), static_cast<uint16_t>(bytes.size()));
    return hufman_walk(t, in);
}

}  // namespace

// After the rebuild the inner node at position 4 weighs less than its leaf
// child at position 1 would after two counts; counting symbol 0 twice then
// exchanges that inner node with its own child. It ends up at position 1 as
// its own parent with symbol 3's leaf below it, and the root reaches neither.
TEST(Lzo2Detach, DetachedSymbolIsRefused)
{
    tree_ptr t = rebuilt({4, 1, 5, 3});
    ASSERT_EQ(hufman_update(t.get(), 0), 0);
    ASSERT_EQ(hufman_update(t.get(), 0), 0);
    ASSERT_EQ(t->nodes[1].parent, 1);

    lzo2_enc_code c;
    EXPECT_EQ(lzo2_enc_code_of(t.get(), 3, &c), HUFMAN_UNREACHABLE);
    for (uint16_t s : {0, 1, 2}) {
        SCOPED_TRACE(s);
        ASSERT_GT(lzo2_enc_code_of(t.get(), s, &c), 0);
        EXPECT_EQ(walk(t.get(), c), s);
    }

    // Counting symbol 2 walks up through the detached part and hangs it
    // back: symbol 3 may be coded again.
    ASSERT_EQ(hufman_update(t.get(), 2), 0);
    ASSERT_GT(lzo2_enc_code_of(t.get(), 3, &c), 0);
    EXPECT_EQ(walk(t.get(), c), 3);
}

// A parent that does not name the node below it (as a leaf that has taken
// the place of a parent would not) fails the check too.
TEST(Lzo2Detach, ParentThatDoesNotNameTheNodeIsRefused)
{
    tree_ptr t(hufman_create(4));
    lzo2_enc_code c;
    ASSERT_EQ(lzo2_enc_code_of(t.get(), 2, &c), 2);
    const uint16_t p = t->nodes[t->leaf_of[2]].parent;
    t->nodes[p].left = t->nodes[p].right;  // p no longer names leaf 2
    EXPECT_EQ(lzo2_enc_code_of(t.get(), 2, &c), HUFMAN_UNREACHABLE);
}

// Codes longer than one 64-bit word come out in the reader's order too.
TEST(Lzo2Detach, LongCodesWalkBackToTheirSymbol)
{
    // A tree of 200 leaves in a chain: leaf i hangs at depth i + 1 (the last
    // two share the deepest level).
    const uint16_t n = 200;
    tree_ptr t(hufman_create(n));
    hufman_node *nd = t->nodes;
    // Inner nodes n .. 2n-2; node n + i has leaf i on its left and the rest
    // of the chain on its right; the last inner node holds two leaves.
    for (uint16_t i = 0; i + 1 < n; i++) {
        const uint16_t me = static_cast<uint16_t>(n + i);
        const uint16_t right = i + 2 < n ? static_cast<uint16_t>(me + 1) : static_cast<uint16_t>(n - 1);
        nd[me] = {static_cast<uint16_t>(i == 0 ? HUFMAN_NONE : me - 1), i, right, 1};
        nd[i].parent = me;
        nd[right].parent = me;
    }
    t->root = n;
    for (uint16_t s : {0, 1, 63, 64, 65, 127, 128, 150, 198, 199}) {
        SCOPED_TRACE(s);
        lzo2_enc_code c;
        ASSERT_EQ(lzo2_enc_code_of(t.get(), s, &c), s == 199 ? 199 : s + 1);
        EXPECT_EQ(walk(t.get(), c), s);
    }
}
