// Adaptive Huffman code trees: creation, the update with its exchanges, the
// rebuild after a rescale, the code of a symbol for the writing side, and the
// bit input of the reading side.
#include "decompress/hufman.h"

#include <algorithm>
#include <functional>

#include "util/util.h"

lzo_input lzo_mystruct = {nullptr, 0, 0, 0x80, 0, false};

hufman_tree *hufman_create(uint16_t n)
{
    auto *t = static_cast<hufman_tree *>(util_alloc(sizeof(hufman_tree), ALLOC_FATAL));
    t->nodes = static_cast<hufman_node *>(util_alloc(2u * n * sizeof(hufman_node), ALLOC_FATAL));
    t->leaf_of = static_cast<uint16_t *>(util_alloc(n * sizeof(uint16_t), ALLOC_FATAL));
    t->order = static_cast<uint32_t *>(util_alloc(n * sizeof(uint32_t), ALLOC_FATAL));
    t->nsyms = n;
    t->nnodes = static_cast<uint16_t>(2 * n - 1);
    hufman_node *nd = t->nodes;
    for (uint16_t i = 0; i < n; i++) {
        nd[i] = {HUFMAN_NONE, i, HUFMAN_NONE, 1};
        t->leaf_of[i] = i;
    }
    // Pair consecutive nodes: leaves first, then the inner nodes just made.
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
    t->root = static_cast<uint16_t>(2 * n - 2);
    nd[t->root].parent = HUFMAN_NONE;
    nd[t->nnodes] = {HUFMAN_NONE, HUFMAN_NONE, HUFMAN_NONE, 0xFFFF};
    return t;
}

void hufman_free(hufman_tree *t)
{
    if (!t)
        return;
    util_free(t->nodes);
    util_free(t->leaf_of);
    util_free(t->order);
    util_free(t);
}

// Exchanges the contents of positions x and k (parents stay with positions),
// relinking in the fixed order: x's content first, then k's. When one of the
// two contents lies below the other, the ancestor lands on a position whose
// parent is that position itself: the detachment both sides make alike.
static void exchange(hufman_tree *t, uint16_t x, uint16_t k)
{
    hufman_node *nd = t->nodes;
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
}

void hufman_rescale(hufman_tree *t)
{
    for (uint16_t i = 0; i < t->nsyms; i++) {
        hufman_node &leaf = t->nodes[t->leaf_of[i]];
        leaf.weight = static_cast<uint16_t>((leaf.weight >> 1) + 1);
    }
    hufman_rebuild(t);
}

uint16_t hufman_move_up(hufman_tree *t, uint16_t x, uint16_t w)
{
    // The end mark (0xFFFF) ends the scan.
    const hufman_node *nd = t->nodes;
    uint16_t k = static_cast<uint16_t>(x + 2);
    while (w > nd[k].weight)
        k++;
    k--;
    exchange(t, x, k);
    return k;
}

// Each step joins the two lightest unattached nodes, the lower position first
// among equal weights, into the lowest free slot (a position that held an
// inner node). Free slots fill in increasing order and only real nodes are
// ever joined (there is one free slot fewer than unattached real nodes), so
// a heap ordered by (weight, position) makes exactly the choices of scanning
// all positions for every join.
void hufman_rebuild(hufman_tree *t)
{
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

void hufman_input_reset()
{
    lzo_mystruct.bit_buf = 0;
    lzo_mystruct.bit_mask = 0x80;
    lzo_mystruct.overrun = false;
}

void hufman_input_set(const uint8_t *in, uint16_t size)
{
    lzo_mystruct.in = in;
    lzo_mystruct.size = size > 0xFFFE ? 0xFFFE : size;
    lzo_mystruct.bytes = 0;
    lzo_mystruct.overrun = false;
}

void hufman_bits::load()
{
    const lzo_input &m = lzo_mystruct;
    in = m.in;
    size = m.size;
    next = m.bytes;
    overrun = m.overrun;
    buf = 0;
    n = 0;
    if (m.bit_mask != 0 && m.bit_mask < 0x80) {
        // Bits above the mask are still to come.
        unsigned used = 1;
        while ((m.bit_mask >> used) != 0)
            used++;
        n = 8 - used;
        buf = (m.bit_buf >> used) & ((1u << n) - 1);
    }
}

void hufman_bits::store() const
{
    lzo_input &m = lzo_mystruct;
    m.bytes = static_cast<uint16_t>(taken());
    m.overrun = overrun;
    const unsigned r = n % 8;
    if (r == 0) {
        m.bit_mask = 0x80;
    } else {
        // Only the bits still to come matter; the used ones read as 0.
        m.bit_mask = static_cast<uint16_t>(1u << (7 - r));
        m.bit_buf = static_cast<uint16_t>((buf & ((1u << r) - 1)) << (8 - r));
    }
}

int get_bit()
{
    hufman_bits b;
    b.load();
    const unsigned v = b.bit();
    b.store();
    return static_cast<int>(v);
}

int hufman_decode(hufman_tree *t)
{
    hufman_bits b;
    b.load();
    const uint16_t sym = hufman_walk(t, b);
    b.store();
    if (hufman_update(t, sym) != 0)
        return HUFMAN_INVALID;
    return sym;
}
