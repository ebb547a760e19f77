// Adaptive Huffman code trees and the bit input they decode from.
//
// A tree starts with equal weights and is adjusted after every symbol, on the
// reading side and on the writing side alike, so the stream carries no code
// tables. Every step of hufman_update and hufman_rebuild (including the order
// of exchanges and the tie-breaks) decides how a stream is read: the writer
// must call these very functions, never a copy of them.
//
// Node layout: positions 0 .. nnodes-1 hold the tree, position nnodes is the
// end mark (weight 0xFFFF, never changed), which stops the exchange scan.
// Each position other than the root's is the child of exactly one node; the
// parent field of a position names that node. After a rebuild has left
// weights out of index order an update may exchange a node with one of its
// own descendants; the part below then hangs off a position that the root no
// longer reaches (a cycle of parent links) until a later update or rebuild
// moves it back. This is how the format behaves, on both sides. Walks from the
// root always end at a leaf (see hufman_walk); walks up the parent links are
// bounded by the node count, and one that would go further marks the stream
// as invalid.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr uint16_t HUFMAN_NONE = 0xFFFF;  // no parent; leaf marker in right; free slot weight
inline constexpr uint16_t HUFMAN_RESCALE = 0x3FFF;  // root weight at which the leaf weights are halved

struct hufman_node {
    uint16_t parent;  // HUFMAN_NONE for the root and, during a rebuild, for unattached nodes
    uint16_t left;    // inner node: child on bit 0; leaf: the symbol
    uint16_t right;   // inner node: child on bit 1; leaf: HUFMAN_NONE
    uint16_t weight;  // occurrences in the subtree
};

// The reading side's first steps of a walk: for every value of the next
// HUFMAN_TABLE_BITS bits, the inner positions a walk from the root passes
// (path[0] the root) and where it stands after bits steps (a leaf, or a
// position at depth HUFMAN_TABLE_BITS).
inline constexpr unsigned HUFMAN_TABLE_BITS = 6;
// A young tree exchanges near its root at almost every symbol, and each
// such exchange fills a good part of the table again: more work than the
// table saves. So a tree walks bit by bit, without a table to keep, until
// its root weighs this much (its symbols plus nsyms; a rescale leaves the
// root above it). Measured: 1024 and 2048 alike take a third off the
// instructions of small members and change big ones by less than 1 %.
inline constexpr uint16_t HUFMAN_TABLE_FROM = 1024;
struct hufman_entry {
    uint16_t path[HUFMAN_TABLE_BITS];
    uint16_t pos;
    uint16_t bits;
};
static_assert(sizeof(hufman_entry) == 16);

struct hufman_tree {
    hufman_node *nodes;  // 2 * nsyms entries, the last one the end mark
    uint16_t *leaf_of;   // nsyms entries: position of each symbol's leaf
    uint16_t nsyms;
    uint16_t nnodes;     // 2 * nsyms - 1
    uint16_t root;
    uint32_t *order;     // nsyms entries of room for hufman_rebuild; holds nothing between calls
    // The lookup table follows the tree. table_at names, for every position
    // the root reaches within HUFMAN_TABLE_BITS - 1 steps, its depth d and
    // the code c of d bits that leads to it (d << 8 | c; HUFMAN_NONE for the
    // other positions). An entry stays right while no position on its path
    // changes its content, so an exchange of such a position fills the
    // entries below it again, and a rebuild marks the whole table stale for
    // the next walk that uses it.
    hufman_entry *table;  // 1 << HUFMAN_TABLE_BITS entries
    uint16_t *table_at;   // nnodes + 1 entries
    bool table_stale;
    // The weights do not fall from any position to the next (the end mark
    // included). hufman_reset leaves them so, and an update keeps them so:
    // the content it moves up lands at the end of a run of equal weights. A
    // rebuild may break it (inner nodes go to free slots whatever the leaves'
    // weights beside them); then hufman_move_up scans, else it searches.
    bool sorted;
    // While sorted: for a weight w (index w % HUFMAN_RUN_HINTS), a position
    // that lately ended the run of weight w. Only a guess, checked against
    // the weights before use, so a stale or colliding one costs a search and
    // nothing else; no reset needs to clear it.
    uint16_t *run_end;
    // The tree as hufman_create made it (2 * nsyms nodes, then nsyms
    // leaf_of entries): a reset is one copy, not a rebuild.
    hufman_node *initial;
    bool initial_sorted;
};
inline constexpr unsigned HUFMAN_RUN_HINTS = 1024;

// Results of the walks that can meet a stream no writer makes.
enum : int {
    HUFMAN_INVALID = -1,      // an update walk went past the node count
    HUFMAN_UNREACHABLE = -2,  // the symbol's leaf hangs off a detached part
};

// n >= 2 and n <= 0x7FFF. Guarded allocation: ends the program when memory runs out.
hufman_tree *hufman_create(uint16_t n);
void hufman_free(hufman_tree *t);
// Puts the tree back as hufman_create made it, without allocating: about
// 2 * nsyms node stores, and the lookup table marked stale.
void hufman_reset(hufman_tree *t);

// Adds one occurrence of sym (rescaling and rebuilding first when the root's
// weight has reached HUFMAN_RESCALE). Returns 0, or HUFMAN_INVALID when the
// walk up from the leaf went past the node count; the tree then stays as the
// bounded walk left it. Inline: it runs for every symbol on both sides.
inline int hufman_update(hufman_tree *t, uint16_t sym);

// The two rarer steps of hufman_update: halving the leaf weights and
// rebuilding; and, when position x has just become heavier (w) than the next
// one, exchanging it with the last position before the first one beyond x + 1
// whose weight is at least w. Returns that position.
void hufman_rescale(hufman_tree *t);
uint16_t hufman_move_up(hufman_tree *t, uint16_t x, uint16_t w);

// Rebuilds the inner nodes from the leaf weights; leaves keep their positions.
void hufman_rebuild(hufman_tree *t);
// The nodes were changed from outside (a saved copy put back): the lookup
// table is built again before its next use.
void hufman_changed(hufman_tree *t);
// Builds the lookup table from the tree as it stands.
void hufman_table_build(hufman_tree *t);

// Writing side: the bits that lead from the root to sym's leaf, first bit
// first, into bits[0 .. n-1] (each 0 or 1). Returns n, or HUFMAN_UNREACHABLE
// when the leaf is in a detached part (a walk up that does not reach the root
// within the node count), or when the code does not fit into room entries
// (room = nnodes always suffices).
int hufman_code(const hufman_tree *t, uint16_t sym, uint8_t *bits, int room);
// Whether sym's leaf is reachable from the root (bounded by the node count).
bool hufman_reachable(const hufman_tree *t, uint16_t sym);
// Depth of a position below the root, or HUFMAN_UNREACHABLE.
int hufman_depth(const hufman_tree *t, uint16_t pos);

// ---- bit input ----------------------------------------------------------
//
// Bytes are consumed from the least significant bit to the most significant;
// a byte counts as taken as soon as its first bit is used. The caller points
// the input at a block (hufman_input_set); the bits of a partly used byte
// carry over to the next block. Bits beyond size read as 0, set overrun and
// count one byte only, so taken() never passes size + 1 and nothing outside
// the block is read, whatever the stream holds.
//
// One accumulator, one invariant: the low n bits of buf are the stream's next
// n bits, the next one in bit 0. They come from the bytes before in[next]:
// n % 8 bits of a byte already taken, then n / 8 whole bytes loaded ahead and
// not yet taken (zeros past size once overrun). Bits above n are zero or hold
// the bits of in[next], in[next + 1], ... again, so a refill may OR in the
// same bits once more.
struct hufman_bits {
    const uint8_t *in;
    uint32_t size;  // bytes of in that may be read (at most 0xFFFE)
    uint32_t next;  // index in in of the next byte to load; at most size + 1
    uint64_t buf;
    unsigned n;
    bool overrun;   // a bit was wanted beyond size since the last hufman_input_set

    // Bytes of in taken so far.
    uint32_t taken() const { return next - n / 8; }

    // Loads real bytes while at least one fits (never past size).
    void fill()
    {
        if (next + 8 <= size) {
            uint64_t v;
            std::memcpy(&v, in + next, 8);
            if constexpr (std::endian::native == std::endian::big)
                v = __builtin_bswap64(v);
            buf |= v << n;
            next += (63 - n) >> 3;
            n |= 56;
        } else {
            while (n <= 56 && next < size) {
                buf |= static_cast<uint64_t>(in[next++]) << n;
                n += 8;
            }
        }
    }
    // At least one more byte of bits; beyond size they are zeros, counted as
    // one byte taken past the block.
    void more()
    {
        const unsigned had = n;
        fill();
        if (n == had) {
            overrun = true;
            if (next == size)
                next = size + 1;
            buf &= n ? ~0ull >> (64 - n) : 0;
            n += 8;
        }
    }
    unsigned bit()
    {
        if (n == 0)
            more();
        const unsigned v = static_cast<unsigned>(buf & 1);
        buf >>= 1;
        n--;
        return v;
    }
    // count <= 16 bits, the first one read in bit 0.
    unsigned bits(unsigned count)
    {
        while (n < count)
            more();
        const unsigned v = static_cast<unsigned>(buf & ((1u << count) - 1));
        buf >>= count;
        n -= count;
        return v;
    }
};

// Start of a compressed member: no bit in hand, no block.
void hufman_input_reset(hufman_bits *b);
// Start of a block: in, size, next = 0, overrun cleared; keeps the bits of
// the partly used byte and drops whole bytes loaded ahead (the new block
// starts with them).
void hufman_input_set(hufman_bits *b, const uint8_t *in, uint16_t size);
int get_bit(hufman_bits *b);

// Reads one code from b, counts the symbol and returns it; returns
// HUFMAN_INVALID when the update walk went past the node count.
int hufman_decode(hufman_tree *t, hufman_bits *b);

// One step of a walk from the inner node node: its child on the next bit,
// taken from buf (n bits in it, loaded from b when none is left). The bits
// are random to the branch predictor, so the child is chosen with a mask
// instead of a branch; buf and n stay in the caller's locals for the walk.
[[gnu::always_inline]] inline unsigned hufman_step(const hufman_node &node, hufman_bits &b, uint64_t &buf,
                                                   unsigned &n)
{
    if (n == 0) {
        b.buf = buf;
        b.n = 0;
        b.more();
        buf = b.buf;
        n = b.n;
    }
    const unsigned left = node.left;
    const unsigned take_right = 0u - static_cast<unsigned>(buf & 1);
    buf >>= 1;
    n--;
    return left ^ ((left ^ node.right) & take_right);
}

// The root-to-leaf walk; returns the symbol. It needs no bound: exchanges
// only move contents between positions, so between rebuilds every position
// but the root's stays the child of exactly one node, and what the root
// reaches is a tree, whatever hangs detached beside it.
[[gnu::always_inline]] inline uint16_t hufman_walk(const hufman_tree *t, hufman_bits &b)
{
    const hufman_node *nd = t->nodes;
    uint64_t buf = b.buf;
    unsigned n = b.n;
    unsigned x = t->root;
    while (nd[x].right != HUFMAN_NONE)
        x = hufman_step(nd[x], b, buf, n);
    b.buf = buf;
    b.n = n;
    return nd[x].left;
}

// Counts one occurrence at position x and at every position above it by
// parent links (HUFMAN_NONE: past the root), exchanging where a weight has
// passed the next one; HUFMAN_INVALID after steps positions.
[[gnu::always_inline]] inline int hufman_climb(hufman_tree *t, uint16_t x, unsigned steps)
{
    hufman_node *nd = t->nodes;
    while (x != HUFMAN_NONE) {
        if (steps-- == 0)
            return HUFMAN_INVALID;
        const uint16_t w = ++nd[x].weight;
        if (w > nd[x + 1].weight)
            x = hufman_move_up(t, x, w);
        x = nd[x].parent;
    }
    return 0;
}

inline int hufman_update(hufman_tree *t, uint16_t sym)
{
    if (t->nodes[t->root].weight >= HUFMAN_RESCALE)
        hufman_rescale(t);
    // A walk from a leaf the root reaches visits at most nnodes positions; a
    // longer one runs round a detached part and would never end.
    return hufman_climb(t, t->leaf_of[sym], t->nnodes);
}

// ---- the decoder's walk and update -----------------------------------------
//
// The same symbol as hufman_walk, by the lookup table for the first steps
// while the input holds that many bits (at the end of a block the walk takes
// bit by bit, so no bit beyond the code is ever asked for). Returns the
// leaf's position; path[0 .. *depth - 1] are the inner positions passed,
// path[0] the root. path has room for nsyms entries: the part the root
// reaches is a tree, so no walk passes more inner positions.
[[gnu::always_inline]] inline unsigned hufman_walk_path(hufman_tree *t, hufman_bits &b, uint16_t *path,
                                                        unsigned *depth)
{
    const hufman_node *nd = t->nodes;
    if (t->table_stale && nd[t->root].weight >= HUFMAN_TABLE_FROM)
        hufman_table_build(t);
    uint64_t buf = b.buf;
    unsigned n = b.n;
    unsigned x = t->root;
    unsigned d = 0;
    if (!t->table_stale && n >= HUFMAN_TABLE_BITS) {
        const hufman_entry &e = t->table[buf & ((1u << HUFMAN_TABLE_BITS) - 1)];
        std::memcpy(path, e.path, sizeof e.path);
        x = e.pos;
        d = e.bits;
        buf >>= d;
        n -= d;
    }
    while (nd[x].right != HUFMAN_NONE) {
        path[d++] = static_cast<uint16_t>(x);
        x = hufman_step(nd[x], b, buf, n);
    }
    b.buf = buf;
    b.n = n;
    *depth = d;
    return x;
}

// hufman_update for the symbol at leaf position x that hufman_walk_path just
// reached by path[0 .. depth - 1]. Until the first exchange every parent on
// the way up is the next position of the path (a position's parent field
// names the node holding it), so the weights are counted without following
// parent links; after an exchange, and after a rescale, the path no longer
// holds and the climb goes on by parent links with hufman_update's bound.
[[gnu::always_inline]] inline int hufman_update_path(hufman_tree *t, unsigned x, const uint16_t *path,
                                                     unsigned depth)
{
    hufman_node *nd = t->nodes;
    if (nd[t->root].weight >= HUFMAN_RESCALE)
        return hufman_update(t, nd[x].left);
    // Pointers rather than indexes: x + 1 as an index would be worked out
    // apart at every level.
    hufman_node *q = nd + x;
    const uint16_t *p = path + depth;
    for (;;) {
        const uint16_t w = ++q->weight;
        if (w > q[1].weight)
            break;
        if (p == path)
            return 0;
        q = nd + *--p;
    }
    x = static_cast<unsigned>(q - nd);
    // Steps taken so far: the leaf and path[p - path .. depth - 1], of the
    // nnodes hufman_update allows.
    const unsigned steps = t->nnodes - static_cast<unsigned>(path + depth + 1 - p);
    const uint16_t y = hufman_move_up(t, static_cast<uint16_t>(x), nd[x].weight);
    return hufman_climb(t, nd[y].parent, steps);
}
