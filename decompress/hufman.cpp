// Adaptive Huffman code trees: creation, the update with its exchanges, the
// rebuild after a rescale, the code of a symbol for the writing side, and the
// bit input of the reading side.
#include "decompress/hufman.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "util/util.h"

// Whether no weight falls from a position to the next, the end mark included.
static bool weights_sorted(const hufman_tree *t)
{
    const hufman_node *nd = t->nodes;
    for (unsigned i = 0; i < t->nnodes; i++)
        if (nd[i].weight > nd[i + 1].weight)
            return false;
    return true;
}

// Builds the tree every stream starts with into nd (2 * n nodes) and
// leaf_of: leaves 0 .. n-1 of weight 1 in symbol order, consecutive nodes
// paired, leaves first, then the inner nodes just made.
static void build_initial(hufman_node *nd, uint16_t *leaf_of, uint16_t n)
{
    for (uint16_t i = 0; i < n; i++) {
        nd[i] = {HUFMAN_NONE, i, HUFMAN_NONE, 1};
        leaf_of[i] = i;
    }
    uint16_t a = 0;
    uint16_t k = n;
    while (a < k - 1) {
        nd[k] = {HUFMAN_NONE, a, static_cast<uint16_t>(a + 1),
                 static_cast<uint16_t>(nd[a].weight + nd[a + 1].weight)};
        nd[a].parent = k;
        nd[a + 1].parent = k;
        a = static_cast<uint16_t>(a + 2);
        k++;
    }
    nd[2 * n - 2].parent = HUFMAN_NONE;
    nd[2 * n - 1] = {HUFMAN_NONE, HUFMAN_NONE, HUFMAN_NONE, 0xFFFF};
}

hufman_tree *hufman_create(uint16_t n)
{
    auto *t = static_cast<hufman_tree *>(util_alloc(sizeof(hufman_tree), ALLOC_FATAL));
    t->nodes = static_cast<hufman_node *>(util_alloc(2u * n * sizeof(hufman_node), ALLOC_FATAL));
    t->leaf_of = static_cast<uint16_t *>(util_alloc(n * sizeof(uint16_t), ALLOC_FATAL));
    t->order = static_cast<uint32_t *>(util_alloc(n * sizeof(uint32_t), ALLOC_FATAL));
    t->table = static_cast<hufman_entry *>(
        util_alloc((1u << HUFMAN_TABLE_BITS) * sizeof(hufman_entry), ALLOC_FATAL));
    t->table_at = static_cast<uint16_t *>(util_alloc(2u * n * sizeof(uint16_t), ALLOC_FATAL));
    t->run_end = static_cast<uint16_t *>(util_alloc(HUFMAN_RUN_HINTS * sizeof(uint16_t), ALLOC_FATAL));
    std::fill(t->run_end, t->run_end + HUFMAN_RUN_HINTS, 0);
    t->initial = static_cast<hufman_node *>(
        util_alloc(2u * n * sizeof(hufman_node) + n * sizeof(uint16_t), ALLOC_FATAL));
    build_initial(t->initial, reinterpret_cast<uint16_t *>(t->initial + 2 * n), n);
    t->nsyms = n;
    t->nnodes = static_cast<uint16_t>(2 * n - 1);
    t->initial_sorted = false;
    hufman_reset(t);
    // Pairing consecutive nodes of a non-falling row makes a non-falling row:
    // always true here, and cheap to keep honest once.
    t->initial_sorted = weights_sorted(t);
    t->sorted = t->initial_sorted;
    return t;
}

void hufman_changed(hufman_tree *t)
{
    t->table_stale = true;
    t->sorted = weights_sorted(t);
}

void hufman_reset(hufman_tree *t)
{
    const uint16_t n = t->nsyms;
    std::memcpy(t->nodes, t->initial, 2u * n * sizeof(hufman_node));
    std::memcpy(t->leaf_of, t->initial + 2 * n, n * sizeof(uint16_t));
    t->root = static_cast<uint16_t>(2 * n - 2);
    t->table_stale = true;
    t->sorted = t->initial_sorted;
}

void hufman_free(hufman_tree *t)
{
    if (!t)
        return;
    util_free(t->nodes);
    util_free(t->leaf_of);
    util_free(t->order);
    util_free(t->table);
    util_free(t->table_at);
    util_free(t->run_end);
    util_free(t->initial);
    util_free(t);
}

// ---- the lookup table ------------------------------------------------------

namespace {

constexpr unsigned TABLE_SIZE = 1u << HUFMAN_TABLE_BITS;

// Forgets the positions of the entries below the position at depth d, code c.
void table_forget(hufman_tree *t, unsigned d, unsigned c)
{
    for (unsigned s = 0; s < TABLE_SIZE >> d; s++) {
        const hufman_entry &e = t->table[c | s << d];
        for (unsigned j = d; j < e.bits; j++)
            t->table_at[e.path[j]] = HUFMAN_NONE;
        if (e.bits < HUFMAN_TABLE_BITS)
            t->table_at[e.pos] = HUFMAN_NONE;
    }
}

// Fills the entries below position p at depth d, code c, from the tree as it
// stands, and names the positions they pass.
void table_fill(hufman_tree *t, unsigned p, unsigned d, unsigned c)
{
    const hufman_node *nd = t->nodes;
    for (unsigned s = 0; s < TABLE_SIZE >> d; s++) {
        const unsigned code = c | s << d;
        hufman_entry &e = t->table[code];
        unsigned x = p;
        unsigned j = d;
        while (j < HUFMAN_TABLE_BITS && nd[x].right != HUFMAN_NONE) {
            e.path[j] = static_cast<uint16_t>(x);
            t->table_at[x] = static_cast<uint16_t>(j << 8 | (code & ((1u << j) - 1)));
            x = (code >> j) & 1 ? nd[x].right : nd[x].left;
            j++;
        }
        if (j < HUFMAN_TABLE_BITS)
            t->table_at[x] = static_cast<uint16_t>(j << 8 | (code & ((1u << j) - 1)));
        e.pos = static_cast<uint16_t>(x);
        e.bits = static_cast<uint16_t>(j);
    }
}

// Whether the table position a lies above the table position b.
bool table_above(uint16_t a, uint16_t b)
{
    const unsigned da = a >> 8;
    return da < (b >> 8u) && ((b ^ a) & ((1u << da) - 1)) == 0;
}

// After positions x and k (table_at ax and ak before) exchanged their
// contents: the entries below either are filled again. When one lies below
// the other, filling the upper one covers both; else their entries are
// apart, and all old names go before any new one is set.
void table_exchanged(hufman_tree *t, uint16_t x, uint16_t ax, uint16_t k, uint16_t ak)
{
    if (ax != HUFMAN_NONE && ak != HUFMAN_NONE) {
        if (table_above(ak, ax)) {
            x = k;
            ax = ak;
            ak = HUFMAN_NONE;
        } else if (table_above(ax, ak)) {
            ak = HUFMAN_NONE;
        }
    }
    if (ax != HUFMAN_NONE)
        table_forget(t, ax >> 8, ax & 0xFF);
    if (ak != HUFMAN_NONE)
        table_forget(t, ak >> 8, ak & 0xFF);
    if (ax != HUFMAN_NONE)
        table_fill(t, x, ax >> 8, ax & 0xFF);
    if (ak != HUFMAN_NONE)
        table_fill(t, k, ak >> 8, ak & 0xFF);
}

}  // namespace

void hufman_table_build(hufman_tree *t)
{
    std::fill(t->table_at, t->table_at + t->nnodes + 1, HUFMAN_NONE);
    table_fill(t, t->root, 0, 0);
    t->table_stale = false;
}

// Exchanges the contents of positions x and k (parents stay with positions),
// relinking in the fixed order: x's content first, then k's. When one of the
// two contents lies below the other, the ancestor lands on a position whose
// parent is that position itself: the detachment both sides make alike.
// The lookup table follows.
static void exchange(hufman_tree *t, uint16_t x, uint16_t k)
{
    hufman_node *nd = t->nodes;
    const uint16_t ax = t->table_stale ? HUFMAN_NONE : t->table_at[x];
    const uint16_t ak = t->table_stale ? HUFMAN_NONE : t->table_at[k];
    if (nd[x].right == HUFMAN_NONE) {
        t->leaf_of[nd[x].left] = k;
    } else {
        nd[nd[x].left].parent = k;
        nd[nd[x].right].parent = k;
    }
    if (nd[k].right == HUFMAN_NONE) {
        t->leaf_of[nd[k].left] = x;
    } else {
        nd[nd[k].left].parent = x;
        nd[nd[k].right].parent = x;
    }
    const uint16_t w = nd[x].weight;
    nd[x].weight = nd[k].weight;
    nd[k].weight = w;
    const uint16_t l = nd[x].left;
    nd[x].left = nd[k].left;
    nd[k].left = l;
    const uint16_t r = nd[x].right;
    nd[x].right = nd[k].right;
    nd[k].right = r;
    if ((ax & ak) != HUFMAN_NONE)
        table_exchanged(t, x, ax, k, ak);
}

void hufman_rescale(hufman_tree *t)
{
    for (uint16_t i = 0; i < t->nsyms; i++) {
        hufman_node &leaf = t->nodes[t->leaf_of[i]];
        leaf.weight = static_cast<uint16_t>((leaf.weight >> 1) + 1);
    }
    hufman_rebuild(t);
}

// The first position from a on whose weight is at least w; the end mark
// (0xFFFF) ends the search.
[[gnu::always_inline]] static inline unsigned first_at_least(const hufman_tree *t, unsigned a, uint16_t w)
{
    const hufman_node *nd = t->nodes;
    if (!t->sorted) {
        while (w > nd[a].weight)
            a++;
        return a;
    }
    // Non-falling weights: a run of equal weights is passed by doubling
    // steps and then halving them. A young tree's runs are long (all 256
    // leaves of the literal tree start at 1), a grown tree's mostly end at
    // the first or second position.
    unsigned lo = a;  // every position in [a, lo) weighs less than w
    unsigned hi = a;
    unsigned step = 1;
    while (w > nd[hi].weight) {
        lo = hi + 1;
        hi = hi + step < t->nnodes ? hi + step : t->nnodes;
        step <<= 1;
    }
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (w > nd[mid].weight)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint16_t hufman_move_up(hufman_tree *t, uint16_t x, uint16_t w)
{
    const hufman_node *nd = t->nodes;
    unsigned k;
    if (t->sorted) {
        // x weighed w - 1 and the next position still does, so the partner
        // is the last position of the run of w - 1 (weights do not fall).
        // The hint is that position if it lies beyond x and weighs less
        // than w with the next one weighing at least w; else search.
        // A grown tree's runs are mostly one or two long: x + 1 is tried first.
        uint16_t *hint = t->run_end + (w - 1u) % HUFMAN_RUN_HINTS;
        k = x + 1u;
        if (nd[k + 1].weight < w) {
            k = *hint;
            if (k <= x || k >= t->nnodes || nd[k].weight >= w || nd[k + 1].weight < w)
                k = first_at_least(t, x + 2u, w) - 1;
        }
        // After the exchange k weighs w and the run of w - 1 ends just below
        // it (x is in it); when k + 1 weighs more, k alone is the run of w.
        *hint = static_cast<uint16_t>(k - 1);
        if (nd[k + 1].weight > w)
            t->run_end[w % HUFMAN_RUN_HINTS] = static_cast<uint16_t>(k);
    } else {
        k = first_at_least(t, x + 2u, w) - 1;
    }
    exchange(t, x, static_cast<uint16_t>(k));
    return static_cast<uint16_t>(k);
}

// Each step joins the two lightest unattached nodes, the lower position first
// among equal weights, into the lowest free slot (a position that held an
// inner node). Free slots fill in increasing order and only real nodes are
// ever joined (there is one free slot fewer than unattached real nodes), so
// a heap ordered by (weight, position) makes exactly the choices of scanning
// all positions for every join.
void hufman_rebuild(hufman_tree *t)
{
    t->table_stale = true;
    t->sorted = false;  // until the new tree is there to be checked
    hufman_node *nd = t->nodes;
    const uint16_t nn = t->nnodes;
    uint32_t *heap = t->order;
    size_t count = 0;
    for (uint16_t i = 0; i < nn; i++) {
        if (nd[i].right != HUFMAN_NONE)
            nd[i].weight = HUFMAN_NONE;
        else if (count < t->nsyms)
            heap[count++] = static_cast<uint32_t>(nd[i].weight) << 16 | i;
        nd[i].parent = HUFMAN_NONE;
    }
    const auto first = std::greater<uint32_t>();
    std::make_heap(heap, heap + count, first);
    uint16_t f = 0;
    while (count >= 2) {
        std::pop_heap(heap, heap + count--, first);
        const auto lo = static_cast<uint16_t>(heap[count]);
        std::pop_heap(heap, heap + count--, first);
        const auto hi = static_cast<uint16_t>(heap[count]);
        while (f < nn && nd[f].weight != HUFMAN_NONE)
            f++;
        if (f >= nn) {
            util_report("ehufman tree too small !?\n");
            return;
        }
        nd[f].weight = static_cast<uint16_t>(nd[lo].weight + nd[hi].weight);
        nd[f].left = lo;
        nd[f].right = hi;
        nd[hi].parent = f;
        nd[lo].parent = f;
        heap[count++] = static_cast<uint32_t>(nd[f].weight) << 16 | f;
        std::push_heap(heap, heap + count, first);
    }
    if (count == 0) {
        util_report("ehufman tree corrupt\n");
        return;
    }
    t->root = static_cast<uint16_t>(heap[0]);
    t->sorted = weights_sorted(t);
}

int hufman_depth(const hufman_tree *t, uint16_t pos)
{
    const hufman_node *nd = t->nodes;
    int depth = 0;
    while (pos != t->root) {
        pos = nd[pos].parent;
        if (pos == HUFMAN_NONE || ++depth >= t->nnodes)
            return HUFMAN_UNREACHABLE;
    }
    return depth;
}

int hufman_code(const hufman_tree *t, uint16_t sym, uint8_t *bits, int room)
{
    const hufman_node *nd = t->nodes;
    const uint16_t leaf = t->leaf_of[sym];
    const int n = hufman_depth(t, leaf);
    if (n < 0 || n > room)
        return HUFMAN_UNREACHABLE;
    uint16_t x = leaf;
    for (int i = n - 1; i >= 0; i--) {
        const uint16_t p = nd[x].parent;
        bits[i] = nd[p].right == x ? 1 : 0;
        x = p;
    }
    return n;
}

bool hufman_reachable(const hufman_tree *t, uint16_t sym)
{
    return hufman_depth(t, t->leaf_of[sym]) >= 0;
}

// ---- bit input ----------------------------------------------------------

void hufman_input_reset(hufman_bits *b)
{
    *b = {nullptr, 0, 0, 0, 0, false};
}

void hufman_input_set(hufman_bits *b, const uint8_t *in, uint16_t size)
{
    b->in = in;
    b->size = size > 0xFFFE ? 0xFFFE : size;
    b->next = 0;
    b->overrun = false;
    b->n %= 8;
    b->buf &= (1u << b->n) - 1;
}

int get_bit(hufman_bits *b)
{
    return static_cast<int>(b->bit());
}

int hufman_decode(hufman_tree *t, hufman_bits *b)
{
    const uint16_t sym = hufman_walk(t, *b);
    if (hufman_update(t, sym) != 0)
        return HUFMAN_INVALID;
    return sym;
}
