#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decompress/hufman.h"
#include "tests/common/stream_support.h"

namespace {

struct tree_deleter {
    void operator()(hufman_tree *t) const { hufman_free(t); }
};
using tree_ptr = std::unique_ptr<hufman_tree, tree_deleter>;

tree_ptr make_tree(uint16_t n) { return tree_ptr(hufman_create(n)); }

// A tree whose leaves (still at positions 0 .. n-1) got these weights and
// were rebuilt, as after a rescale.
tree_ptr rebuilt_tree(const std::vector<uint16_t> &weights)
{
    tree_ptr t = make_tree(static_cast<uint16_t>(weights.size()));
    for (size_t i = 0; i < weights.size(); i++)
        t->nodes[i].weight = weights[i];
    hufman_rebuild(t.get());
    return t;
}

std::string code_of(const hufman_tree *t, uint16_t sym)
{
    std::vector<uint8_t> bits(t->nnodes);
    const int n = hufman_code(t, sym, bits.data(), t->nnodes);
    if (n < 0)
        return "unreachable";
    std::string s;
    for (int i = 0; i < n; i++)
        s += static_cast<char>('0' + bits[i]);
    return s;
}

std::vector<uint16_t> weights_of(const hufman_tree *t)
{
    std::vector<uint16_t> w;
    for (unsigned i = 0; i < t->nnodes; i++)
        w.push_back(t->nodes[i].weight);
    return w;
}

// The whole state of two trees is the same: positions, links, weights, leaves.
void expect_same_tree(const hufman_tree *a, const hufman_tree *b)
{
    ASSERT_EQ(a->nnodes, b->nnodes);
    EXPECT_EQ(a->root, b->root);
    for (unsigned i = 0; i <= a->nnodes; i++) {
        EXPECT_EQ(a->nodes[i].parent, b->nodes[i].parent) << i;
        EXPECT_EQ(a->nodes[i].left, b->nodes[i].left) << i;
        EXPECT_EQ(a->nodes[i].right, b->nodes[i].right) << i;
        EXPECT_EQ(a->nodes[i].weight, b->nodes[i].weight) << i;
    }
    for (unsigned s = 0; s < a->nsyms; s++)
        EXPECT_EQ(a->leaf_of[s], b->leaf_of[s]) << s;
}

// Points the bit input in at bits (taken first to last), as a new member.
struct bit_source {
    bit_writer w;
    hufman_bits in;
    void start()
    {
        hufman_input_reset(&in);
        hufman_input_set(&in, w.out.data(), static_cast<uint16_t>(w.out.size()));
    }
};

// Every entry of the lookup table is what a walk from the root gives.
void expect_table_follows(const hufman_tree *t, unsigned step)
{
    if (t->table_stale)
        return;
    for (unsigned code = 0; code < (1u << HUFMAN_TABLE_BITS); code++) {
        const hufman_entry &e = t->table[code];
        unsigned x = t->root;
        unsigned d = 0;
        while (d < HUFMAN_TABLE_BITS && t->nodes[x].right != HUFMAN_NONE) {
            ASSERT_EQ(e.path[d], x) << "step " << step << " code " << code << " depth " << d;
            x = (code >> d) & 1 ? t->nodes[x].right : t->nodes[x].left;
            d++;
        }
        ASSERT_EQ(e.bits, d) << "step " << step << " code " << code;
        ASSERT_EQ(e.pos, x) << "step " << step << " code " << code;
    }
}

TEST(Hufman, FourSymbolsBeforeAndAfterOneSymbol)
{
    tree_ptr t = make_tree(4);
    EXPECT_EQ(code_of(t.get(), 0), "00");
    EXPECT_EQ(code_of(t.get(), 1), "01");
    EXPECT_EQ(code_of(t.get(), 2), "10");
    EXPECT_EQ(code_of(t.get(), 3), "11");

    const uint8_t zero = 0x00;
    hufman_bits b;
    hufman_input_reset(&b);
    hufman_input_set(&b, &zero, 1);
    EXPECT_EQ(hufman_decode(t.get(), &b), 0);
    // Symbol 0's leaf moved to where symbol 3's was.
    EXPECT_EQ(code_of(t.get(), 0), "11");
    EXPECT_EQ(code_of(t.get(), 1), "01");
    EXPECT_EQ(code_of(t.get(), 2), "10");
    EXPECT_EQ(code_of(t.get(), 3), "00");
    EXPECT_EQ(weights_of(t.get()), (std::vector<uint16_t>{1, 1, 1, 2, 2, 3, 5}));
    EXPECT_EQ(t->root, 6);
}

TEST(Hufman, BitsComeFromTheLowEndOfEachByte)
{
    tree_ptr t = make_tree(256);
    const uint8_t in = 0x82;  // 0 1 0 0 0 0 0 1, first bit first
    hufman_bits b;
    hufman_input_reset(&b);
    hufman_input_set(&b, &in, 1);
    EXPECT_EQ(hufman_decode(t.get(), &b), 65);
    EXPECT_EQ(b.taken(), 1);

    // A byte counts as taken once its first bit is used; past the block the
    // bits are zeros and the count stops one beyond it.
    const uint8_t two[] = {0xA5, 0x01};
    hufman_input_reset(&b);
    hufman_input_set(&b, two, 2);
    EXPECT_EQ(get_bit(&b), 1);
    EXPECT_EQ(b.taken(), 1);
    for (int i = 2; i <= 8; i++)
        EXPECT_EQ(get_bit(&b), (0xA5 >> (i - 1)) & 1) << i;
    EXPECT_EQ(b.taken(), 1);
    EXPECT_EQ(get_bit(&b), 1);
    EXPECT_EQ(b.taken(), 2);
    for (int i = 10; i <= 16; i++)
        get_bit(&b);
    EXPECT_FALSE(b.overrun);
    for (int i = 17; i <= 40; i++)
        EXPECT_EQ(get_bit(&b), 0);
    EXPECT_TRUE(b.overrun);
    EXPECT_EQ(b.taken(), 3);
}

TEST(Hufman, PartlyUsedByteCarriesIntoTheNextBlock)
{
    const uint8_t first[] = {0x3C};
    const uint8_t second[] = {0x81};
    hufman_bits b;
    hufman_input_reset(&b);
    hufman_input_set(&b, first, 1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(get_bit(&b), (0x3C >> i) & 1);
    hufman_input_set(&b, second, 1);
    for (int i = 3; i < 8; i++)
        EXPECT_EQ(get_bit(&b), (0x3C >> i) & 1) << i;
    EXPECT_EQ(b.taken(), 0);
    EXPECT_EQ(get_bit(&b), 1);
    EXPECT_EQ(b.taken(), 1);
}

TEST(Hufman, ThirtySymbolCodes)
{
    tree_ptr t = make_tree(30);
    for (uint16_t s = 0; s < 28; s++)
        EXPECT_EQ(code_of(t.get(), s).size(), 5u) << s;
    EXPECT_EQ(code_of(t.get(), 28), "0000");
    EXPECT_EQ(code_of(t.get(), 29), "0001");
    EXPECT_EQ(code_of(t.get(), 0), "00100");
    EXPECT_EQ(code_of(t.get(), 27), "11111");
}

TEST(Hufman, OneSymbolTwentyThousandTimesRescalesOnce)
{
    bit_source src;
    tree_ptr writer = make_tree(256);
    for (int i = 0; i < 20000; i++)
        src.w.code(writer.get(), 200);
    tree_ptr t = make_tree(256);
    src.start();
    int rescales = 0;
    uint16_t before = t->nodes[t->root].weight;
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(hufman_decode(t.get(), &src.in), 200) << i;
        const uint16_t w = t->nodes[t->root].weight;
        if (w < before) {
            rescales++;
            EXPECT_EQ(w, 8320 + 1);  // rescaled to 8320, then this symbol counted
        }
        before = w;
    }
    EXPECT_EQ(rescales, 1);
    EXPECT_EQ(t->nodes[t->root].weight, 12193);
    EXPECT_EQ(code_of(t.get(), 200).size(), 1u);
    expect_same_tree(t.get(), writer.get());
}

// Equal weights: the lower position is taken first; a real node always before
// a free slot.
TEST(Hufman, RebuildTieBreaks)
{
    tree_ptr t = rebuilt_tree({3, 1, 1, 2});
    // (1,2) -> 4 weighing 2; then leaf 3 (weight 2, lower) before node 4
    // (weight 2): (3,4) -> 5 weighing 4; then (0,5) -> 6.
    EXPECT_EQ(t->root, 6);
    EXPECT_EQ(weights_of(t.get()), (std::vector<uint16_t>{3, 1, 1, 2, 2, 4, 7}));
    EXPECT_EQ(t->nodes[4].left, 1);
    EXPECT_EQ(t->nodes[4].right, 2);
    EXPECT_EQ(t->nodes[5].left, 3);
    EXPECT_EQ(t->nodes[5].right, 4);
    EXPECT_EQ(code_of(t.get(), 0), "0");
    EXPECT_EQ(code_of(t.get(), 3), "10");
    EXPECT_EQ(code_of(t.get(), 1), "110");
    EXPECT_EQ(code_of(t.get(), 2), "111");
}

// After a rebuild has left weights out of index order, counting symbol 0
// twice exchanges the inner node at position 4 with its own child at
// position 1: the inner node now sits at 1 as its own parent, with symbol 3's
// leaf below it, and the root reaches neither. Counting symbol 2 walks up
// through that part and hangs it back. The reader makes every one of these
// exchanges exactly as the writer does.
TEST(Hufman, DecoderReproducesADetachedSubtree)
{
    const std::vector<uint16_t> w = {4, 1, 5, 3};
    tree_ptr writer = rebuilt_tree(w);
    tree_ptr reader = rebuilt_tree(w);
    bit_source src;
    const std::vector<uint16_t> symbols = {0, 0, 2, 3, 1, 0, 3};
    for (uint16_t s : symbols)
        src.w.code(writer.get(), s);

    writer = rebuilt_tree(w);  // replayed below, step by step
    src.start();
    for (size_t i = 0; i < symbols.size(); i++) {
        ASSERT_EQ(hufman_decode(reader.get(), &src.in), symbols[i]) << i;
        ASSERT_EQ(hufman_update(writer.get(), symbols[i]), 0);
        expect_same_tree(reader.get(), writer.get());
        if (i == 1) {
            EXPECT_EQ(reader->nodes[1].parent, 1);
            EXPECT_EQ(reader->leaf_of[3], 3);
            EXPECT_EQ(hufman_depth(reader.get(), 1), HUFMAN_UNREACHABLE);
            EXPECT_FALSE(hufman_reachable(reader.get(), 3));
            EXPECT_EQ(code_of(reader.get(), 3), "unreachable");
            for (uint16_t s : {0, 1, 2})
                EXPECT_TRUE(hufman_reachable(reader.get(), s)) << s;
        }
        if (i == 2) {
            for (uint16_t s = 0; s < 4; s++)
                EXPECT_TRUE(hufman_reachable(reader.get(), s)) << s;
        }
    }
}

// The rebuild step by step as the format defines it: scan all positions for
// the two lightest unattached nodes, join them into the lowest free slot.
void rebuild_by_scanning(hufman_tree *t)
{
    hufman_node *nd = t->nodes;
    const unsigned nn = t->nnodes;
    for (unsigned i = 0; i < nn; i++) {
        if (nd[i].right != HUFMAN_NONE)
            nd[i].weight = HUFMAN_NONE;
        nd[i].parent = HUFMAN_NONE;
    }
    for (;;) {
        unsigned a = 0;
        while (nd[a].parent != HUFMAN_NONE)
            a++;
        unsigned b = a + 1;
        while (b < nn && nd[b].parent != HUFMAN_NONE)
            b++;
        if (b >= nn) {
            t->root = static_cast<uint16_t>(a);
            return;
        }
        const unsigned top = b;
        if (nd[a].weight > nd[b].weight)
            std::swap(a, b);
        for (unsigned x = top + 1; x < nn; x++) {
            if (nd[x].parent == HUFMAN_NONE && nd[b].weight > nd[x].weight) {
                if (nd[a].weight > nd[x].weight) {
                    b = a;
                    a = x;
                } else {
                    b = x;
                }
            }
        }
        unsigned f = 0;
        while (nd[f].weight != HUFMAN_NONE)
            f++;
        nd[f].weight = static_cast<uint16_t>(nd[a].weight + nd[b].weight);
        nd[f].left = static_cast<uint16_t>(a);
        nd[f].right = static_cast<uint16_t>(b);
        nd[b].parent = static_cast<uint16_t>(f);
        nd[a].parent = static_cast<uint16_t>(f);
    }
}

// Trees whose leaves the updates have moved about, with many equal weights.
TEST(Hufman, RebuildMakesTheChoicesOfTheScan)
{
    std::mt19937 rng(9);
    for (uint16_t n : {2, 3, 5, 30, 32, 64, 256}) {
        for (int round = 0; round < 20; round++) {
            tree_ptr a = make_tree(n);
            tree_ptr b = make_tree(n);
            const int updates = static_cast<int>(rng() % 3000);
            for (int i = 0; i < updates; i++) {
                const auto s = static_cast<uint16_t>(rng() % (rng() % 2 ? n : 1 + n / 4));
                hufman_update(a.get(), s);
                hufman_update(b.get(), s);
            }
            for (uint16_t s = 0; s < n; s++) {
                const auto w = static_cast<uint16_t>(1 + rng() % (round % 2 ? 4 : 300));
                a->nodes[a->leaf_of[s]].weight = w;
                b->nodes[b->leaf_of[s]].weight = w;
            }
            hufman_rebuild(a.get());
            rebuild_by_scanning(b.get());
            expect_same_tree(a.get(), b.get());
        }
    }
}

// A walk up from a detached leaf ends, bounded by the node count.
TEST(Hufman, WalkFromADetachedLeafEnds)
{
    tree_ptr t = rebuilt_tree({4, 1, 5, 3});
    ASSERT_EQ(hufman_update(t.get(), 0), 0);
    ASSERT_EQ(hufman_update(t.get(), 0), 0);
    ASSERT_FALSE(hufman_reachable(t.get(), 3));
    const int r = hufman_update(t.get(), 3);
    EXPECT_TRUE(r == 0 || r == HUFMAN_INVALID);
}

// Here the exchange puts the node being counted into a part that points at
// itself; the walk up would run past the node count, so the stream is
// invalid for the reader and the writer alike.
TEST(Hufman, WalkPastTheNodeCountMakesTheStreamInvalid)
{
    tree_ptr writer = rebuilt_tree({5, 1, 2});
    bit_source src;
    src.w.code(writer.get(), 0);
    std::vector<uint8_t> bits(writer->nnodes);
    const int n = hufman_code(writer.get(), 2, bits.data(), writer->nnodes);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; i++)
        src.w.put(bits[i]);
    EXPECT_EQ(hufman_update(writer.get(), 2), HUFMAN_INVALID);

    tree_ptr reader = rebuilt_tree({5, 1, 2});
    src.start();
    EXPECT_EQ(hufman_decode(reader.get(), &src.in), 0);
    EXPECT_EQ(hufman_decode(reader.get(), &src.in), HUFMAN_INVALID);
}

}  // namespace

// The decoder's walk (lookup table, then node by node) and its update along
// the walked path act exactly as the plain walk and the writer's update:
// after every symbol both trees hold the same state, and the table still
// follows its tree. Skewed symbols whose favourite changes over time make
// exchanges near the root and rescales; rebuilt trees with weights out of
// order make detached parts.
TEST(Hufman, DecoderWalkAndUpdateActAsThePlainOnes)
{
    const struct {
        uint16_t nsyms;
        std::vector<uint16_t> weights;  // empty: a new tree
        unsigned symbols;
    } cases[] = {
        {256, {}, 60000},
        {30, {}, 40000},
        {4, {4, 1, 5, 3}, 2000},
        {64, {9, 1, 1, 30, 2, 2, 7, 1, 50, 3, 1, 1, 1, 12, 1, 1, 4, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
              1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         20000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nsyms);
        tree_ptr plain = c.weights.empty() ? make_tree(c.nsyms) : rebuilt_tree(c.weights);
        tree_ptr fast = c.weights.empty() ? make_tree(c.nsyms) : rebuilt_tree(c.weights);
        std::mt19937 rng(c.nsyms);
        std::vector<uint16_t> path(c.nsyms);
        for (unsigned step = 0; step < c.symbols; step++) {
            const uint16_t hot = static_cast<uint16_t>((step / 1500) * 7 % c.nsyms);
            uint16_t sym = rng() % 2 ? hot : static_cast<uint16_t>(rng() % (rng() % c.nsyms + 1));
            std::vector<uint8_t> bits(plain->nnodes);
            const int n = hufman_code(plain.get(), sym, bits.data(), plain->nnodes);
            if (n < 0)
                continue;  // a detached leaf: no stream names it
            bit_writer w;
            for (int i = 0; i < n; i++)
                w.put(bits[i]);
            w.put_bits(0, 16);
            hufman_bits b;
            hufman_input_reset(&b);
            hufman_input_set(&b, w.out.data(), static_cast<uint16_t>(w.out.size()));
            unsigned depth = 0;
            const unsigned x = hufman_walk_path(fast.get(), b, path.data(), &depth);
            ASSERT_EQ(fast->nodes[x].left, sym) << "step " << step;
            ASSERT_EQ(static_cast<int>(depth), n) << "step " << step;
            ASSERT_EQ(hufman_update_path(fast.get(), x, path.data(), depth), hufman_update(plain.get(), sym))
                << "step " << step;
            ASSERT_EQ(fast->root, plain->root) << "step " << step;
            ASSERT_EQ(std::memcmp(fast->nodes, plain->nodes, (plain->nnodes + 1u) * sizeof(hufman_node)), 0)
                << "step " << step;
            ASSERT_EQ(std::memcmp(fast->leaf_of, plain->leaf_of, plain->nsyms * sizeof(uint16_t)), 0)
                << "step " << step;
            expect_table_follows(fast.get(), step);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// The exchange partner taken from the run-end guesses or the doubling search
// is the one a plain scan finds (a tree not marked sorted scans): young trees
// with long runs of equal weights, grown ones, rescales. A reset puts the
// tree back as it was made, and the guesses one use left behind do not
// change the next.
TEST(Hufman, ExchangePartnerIsTheScansWhateverTheGuesses)
{
    for (const uint16_t n : {256, 30, 3}) {
        SCOPED_TRACE(n);
        const tree_ptr fresh = make_tree(n);
        tree_ptr fast = make_tree(n);
        tree_ptr scan = make_tree(n);
        std::mt19937 rng(n);
        for (const unsigned symbols : {40000u, 300u, 5000u}) {
            hufman_reset(fast.get());
            hufman_reset(scan.get());
            expect_same_tree(fast.get(), fresh.get());
            EXPECT_EQ(fast->sorted, fresh->sorted);
            for (unsigned step = 0; step < symbols; step++) {
                const auto hot = static_cast<uint16_t>((step / 700) * 7 % n);
                const auto sym = static_cast<uint16_t>(rng() % 2 ? hot : rng() % (rng() % n + 1));
                scan->sorted = false;
                ASSERT_EQ(hufman_update(fast.get(), sym), hufman_update(scan.get(), sym)) << step;
                ASSERT_EQ(fast->root, scan->root) << step;
                ASSERT_EQ(std::memcmp(fast->nodes, scan->nodes, (n * 2u) * sizeof(hufman_node)), 0) << step;
                ASSERT_EQ(std::memcmp(fast->leaf_of, scan->leaf_of, n * sizeof(uint16_t)), 0) << step;
            }
        }
    }
}
