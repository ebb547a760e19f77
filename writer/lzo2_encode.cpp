// The lzo2 writer: parse a range of positions by price, code it with the
// reader's trees, and when a code cannot be written safely go back to the
// start of the range and code it another way.
//
// Prices are in sixteenths of a bit. A range is parsed as a shortest path
// over its positions: from each position a literal (its place in the
// move-to-front list, plus what it adds to the run count's code) or a match
// of every length the finder offers (length and distance codes, plus the
// run count 0 when no literal run precedes it). The path's tokens are coded
// up to the end of its last match; literals after it are parsed again with
// the next range, because a run count must be written before its literals.
#include "writer/lzo2_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "decompress/lzo2.h"
#include "writer/lzo2_match.h"

void lzo2_enc_count(lzo2_enc_totals *t, const lzo2_enc_result &r)
{
    t->members++;
    t->another_coding += r.another_coding;
    t->unsafe += r.unsafe;
    t->recodings += r.recodings;
    t->literals += r.literals;
    t->tokens += r.tokens;
    t->run_syms += r.run_syms;
    t->matches += r.matches;
}

namespace {

enum : int { T_LIT = 0, T_DIST = 1, T_LEN = 2, T_RUN = 3, T_COUNT = 4 };

constexpr int32_t INF = 0x3FFFFFFF;
constexpr uint32_t COUNT_TABLE = 64;  // run counts priced ahead for each range
constexpr int32_t BIT = 16;  // price of one bit

// Refused choices at a position, gathered while one range is retried.
struct rules_at {
    bool no_lit = false;             // no literal at this position
    uint64_t no_len = 0;             // bit l - 3: no match of length l starting here
    uint32_t no_slot = 0;            // bit s: no match starting here at a distance of slot s
    std::vector<uint32_t> no_run;    // run lengths that may not start here
    int max_run_syms = 0;            // if not 0: no run here whose count takes this many symbols
};

// Symbols of the shortest coding of run count n.
int run_syms(uint32_t n)
{
    if (n < LZO2_RUN_ESCAPE)
        return 1;
    const uint32_t v = n - LZO2_RUN_DIGIT0;
    return v < 0xF0 ? 3 : v < 0xF00 ? 5 : v < 0xF000 ? 7 : 9;
}

// Why a range could not be coded: the choice to refuse next time.
enum class fail_kind { none, lit, run, run_budget, len, slot, budget };

struct fail_info {
    fail_kind kind = fail_kind::none;
    uint32_t pos = 0;   // where the literal, the run or the match starts
    uint32_t val = 0;   // run length, match length or slot
    uint32_t val2 = 0;  // the slot of a match whose call was too long
};

// A symbol found unreachable: priced out for the rest of the range, since a
// detached part stays detached until a later update or rescale moves it.
struct sym_ban {
    uint32_t from;  // first position it applies to
    int tree;
    uint16_t sym;
};

struct tree_copy {
    std::vector<hufman_node> nodes;
    std::vector<uint16_t> leaf_of;
    uint16_t root = 0;
};

void tree_save(const hufman_tree *t, tree_copy *c)
{
    c->nodes.assign(t->nodes, t->nodes + t->nnodes + 1);
    c->leaf_of.assign(t->leaf_of, t->leaf_of + t->nsyms);
    c->root = t->root;
}

void tree_load(hufman_tree *t, const tree_copy &c)
{
    std::memcpy(t->nodes, c.nodes.data(), c.nodes.size() * sizeof(hufman_node));
    std::memcpy(t->leaf_of, c.leaf_of.data(), c.leaf_of.size() * sizeof(uint16_t));
    t->root = c.root;
    hufman_changed(t);
}

// Bits in the order the reader takes them: each byte from its least
// significant bit up.
struct bit_out {
    std::vector<uint8_t> bytes;
    uint64_t nbits = 0;

    void put(uint64_t v, unsigned n)
    {
        while (n > 0) {
            const unsigned off = static_cast<unsigned>(nbits & 7);
            if (off == 0)
                bytes.push_back(0);
            const unsigned take = std::min(8 - off, n);
            bytes.back() = static_cast<uint8_t>(bytes.back() | (v & ((1u << take) - 1)) << off);
            v >>= take;
            n -= take;
            nbits += take;
        }
    }
    void put_code(const lzo2_enc_code &c)
    {
        int left = c.n;
        for (int i = 0; left > 0; i++) {
            const unsigned n = left > 32 ? 32 : static_cast<unsigned>(left);
            put(c.w[i / 2] >> (32 * (i % 2)), n);
            left -= static_cast<int>(n);
        }
    }
    void truncate(uint64_t pos)
    {
        nbits = pos;
        bytes.resize(static_cast<std::size_t>((pos + 7) / 8));
        if (pos & 7)
            bytes.back() = static_cast<uint8_t>(bytes.back() & ((1u << (pos & 7)) - 1));
    }
};

// The depth of every symbol's leaf that the reader's walk from the root
// reaches (its code length), -1 for the others.
void reachable_depths(const hufman_tree *t, int *depth)
{
    const hufman_node *nd = t->nodes;
    for (uint16_t s = 0; s < t->nsyms; s++)
        depth[s] = -1;
    struct at {
        uint16_t node;
        uint16_t depth;
    };
    at stack[2 * 256];
    unsigned top = 0, visits = 0;
    stack[top++] = {t->root, 0};
    // Bounded by the node count: a walk down never meets a node twice in a
    // sound tree.
    while (top > 0 && ++visits <= t->nnodes) {
        const at a = stack[--top];
        const hufman_node &x = nd[a.node];
        if (x.right == HUFMAN_NONE) {
            if (x.left < t->nsyms && t->leaf_of[x.left] == a.node)
                depth[x.left] = a.depth;
        } else if (x.left < t->nnodes && x.right < t->nnodes && top + 2 <= sizeof stack / sizeof stack[0]) {
            stack[top++] = {x.left, static_cast<uint16_t>(a.depth + 1)};
            stack[top++] = {x.right, static_cast<uint16_t>(a.depth + 1)};
        }
    }
}

// The symbol sequences that read as run count n: the shortest first (the
// writer's own coding), then longer ones with leading zero digits, and
// those that reach n through the 16-bit wrap of the count.
int run_codings(uint16_t n, uint8_t seqs[][LZO2_RUN_CODE_MAX], int *lens, int max)
{
    int c = 0;
    if (n < LZO2_RUN_ESCAPE && c < max) {
        seqs[c][0] = static_cast<uint8_t>(n);
        lens[c++] = 1;
    }
    const uint32_t base = static_cast<uint16_t>(n - LZO2_RUN_DIGIT0);
    for (unsigned k = 1; k <= 4 && c < max; k++) {
        const uint32_t limit = 15u << (4 * k);  // the leading digit stays below 15
        for (uint32_t v = base; v < limit && c < max; v += 0x10000) {
            int m = 0;
            for (unsigned i = 0; i < k; i++)
                seqs[c][m++] = LZO2_RUN_ESCAPE;
            for (int i = static_cast<int>(k); i >= 0; i--)
                seqs[c][m++] = static_cast<uint8_t>(LZO2_RUN_DIGIT0 + ((v >> (4 * i)) & 15));
            lens[c++] = m;
        }
    }
    return c;
}

// One step of a parsed path: a literal (len 0) or a match.
struct step {
    uint32_t pos;
    uint16_t len;
    uint16_t dist;
};

// Symbols coded so far (see lzo2_enc_totals).
struct sym_counts {
    uint64_t literals = 0;
    uint64_t tokens = 0;
    uint64_t run_syms = 0;
    uint64_t matches = 0;
};

struct encoder {
    const uint8_t *buf = nullptr;  // LZO2_MATCH_PREFIX zeros, then the member
    uint32_t size = 0;
    lzo2_enc_params params;
    hufman_tree *tree[T_COUNT] = {};
    lzo2_mtf *mtf = nullptr;
    bit_out out;
    lzo2_finder finder;
    uint32_t recodings = 0;
    sym_counts counts;

    // The state at the start of the range being coded.
    tree_copy saved[T_COUNT];
    uint64_t saved_bits = 0;
    sym_counts saved_counts;
    std::vector<uint16_t> mtf_undo;  // ctx << 8 | place, of every literal coded since
    std::vector<uint32_t> lit_pos;   // and where each of them is

    std::unordered_map<uint32_t, rules_at> rules;
    std::vector<sym_ban> bans;     // sorted by position
    std::vector<uint32_t> must_lit;  // positions no match may cover, sorted
    int bad_tree = -1;             // the symbol the last refused code was for
    uint16_t bad_sym = 0;

    // Matches of the positions the finder has visited, from mc_base on.
    uint32_t mc_base = LZO2_MATCH_PREFIX;
    std::vector<uint32_t> mc_off;  // into mc_pool
    std::vector<uint8_t> mc_n;
    std::vector<lzo2_match> mc_pool;
    std::vector<lzo2_match> scratch;

    // Prices of the range being parsed.
    int32_t lit_price[LZO2_LIT_SYMS];
    int32_t len_price[LZO2_LEN_SYMS];
    int32_t slot_price[LZO2_DIST_SYMS];  // with the extra bits
    int32_t run_sym_price[LZO2_RUN_SYMS];
    int32_t count_price[COUNT_TABLE];    // short run counts

    // The parse of a range, by position from its start, in two states:
    // [0] right after a match (or at the range's start), [1] inside a
    // literal run. Each keeps its cheapest way there.
    std::vector<int32_t> price[2];
    std::vector<uint8_t> from_state[2];  // the state at the literal's or the match's start
    std::vector<uint32_t> litlen;        // state 1: the run's length so far
    std::vector<uint16_t> from_len;      // state 0: the match that ends here
    std::vector<uint16_t> from_dist;
    std::vector<uint8_t> place;  // move-to-front place of each byte at the range's start
    std::vector<step> path;
};

// ---- prices -------------------------------------------------------------

// 16 * log2(x) for x below 65536.
struct log_table {
    int32_t v[65536];
    log_table()
    {
        v[0] = 0;
        for (unsigned x = 1; x < 65536; x++)
            // log2(x) >= 0 here, so adding 0.5 and truncating rounds correctly.
            // NOLINTNEXTLINE(bugprone-incorrect-roundings)
            v[x] = static_cast<int32_t>(std::log2(static_cast<double>(x)) * BIT + 0.5);
    }
};
const log_table &logs()
{
    static const log_table t;
    return t;
}

// The prices of a tree's symbols: the mean of each code's length now and
// the length its share of the tree's weight predicts (16 log2(root weight /
// leaf weight)). The code length is what the symbol costs at the range's
// start; the weight share is steadier while the tree keeps adapting within
// the range. extra is added to every symbol: the reader's cost of decoding
// one, beyond its bits; swap to a symbol whose update would now exchange
// nodes somewhere on its way to the root (its node has the weight of the
// position after it). A symbol the reader cannot reach costs INF.
void tree_prices(const hufman_tree *t, int32_t extra, int32_t swap, int32_t *price)
{
    int depth[256];
    reachable_depths(t, depth);
    const int32_t *lg = logs().v;
    const int32_t root = lg[t->nodes[t->root].weight];
    for (uint16_t s = 0; s < t->nsyms; s++) {
        if (depth[s] < 0) {
            price[s] = INF;
            continue;
        }
        const int32_t share = root - lg[t->nodes[t->leaf_of[s]].weight];
        price[s] = (share + depth[s] * BIT) / 2 + extra;
        if (swap) {
            const hufman_node *nd = t->nodes;
            unsigned x = t->leaf_of[s];
            for (int d = 0; d <= depth[s]; d++) {
                if (nd[x].weight + 1u > nd[x + 1].weight) {
                    price[s] += swap;
                    break;
                }
                x = nd[x].parent;
            }
        }
    }
}

int32_t count_price_of(const encoder &e, uint32_t n)
{
    uint8_t syms[LZO2_RUN_CODE_MAX];
    const int m = lzo2_run_code(static_cast<uint16_t>(n), syms);
    int32_t p = 0;
    for (int i = 0; i < m; i++) {
        if (e.run_sym_price[syms[i]] >= INF)
            return INF;
        p += e.run_sym_price[syms[i]];
    }
    return p;
}

void set_prices(encoder &e)
{
    const auto sym = static_cast<int32_t>(std::min(e.params.sym_cost, 64u * BIT));
    const auto swap = static_cast<int32_t>(std::min(e.params.swap_cost, 64u * BIT));
    tree_prices(e.tree[T_LIT], sym, swap, e.lit_price);
    tree_prices(e.tree[T_LEN], sym, swap, e.len_price);
    tree_prices(e.tree[T_DIST], sym, swap, e.slot_price);
    for (uint16_t s = 0; s < LZO2_DIST_SYMS; s++)
        if (e.slot_price[s] < INF)
            e.slot_price[s] += lzo2_slots[s].extra * BIT;
    tree_prices(e.tree[T_RUN], sym, swap, e.run_sym_price);
    for (uint32_t n = 0; n < COUNT_TABLE; n++)
        e.count_price[n] = count_price_of(e, n);
}

inline int32_t count_price(encoder &e, uint32_t n)
{
    return n < COUNT_TABLE ? e.count_price[n] : count_price_of(e, n);
}

// ---- matches ------------------------------------------------------------

// Lets the finder visit every position below end, keeping their matches.
void visit_upto(encoder &e, uint32_t end)
{
    while (e.finder.pos < end) {
        e.mc_off.push_back(static_cast<uint32_t>(e.mc_pool.size()));
        e.mc_n.push_back(static_cast<uint8_t>(lzo2_finder_step(&e.finder, &e.mc_pool)));
    }
}

// Forgets the matches of positions before q0 (they are coded).
void cache_restart(encoder &e, uint32_t q0)
{
    if (q0 <= e.mc_base)
        return;
    visit_upto(e, q0);
    const uint32_t drop = std::min<uint32_t>(q0 - e.mc_base, static_cast<uint32_t>(e.mc_off.size()));
    const uint32_t first = drop < e.mc_off.size() ? e.mc_off[drop] : static_cast<uint32_t>(e.mc_pool.size());
    e.mc_pool.erase(e.mc_pool.begin(), e.mc_pool.begin() + first);
    e.mc_off.erase(e.mc_off.begin(), e.mc_off.begin() + drop);
    e.mc_n.erase(e.mc_n.begin(), e.mc_n.begin() + drop);
    for (uint32_t &o : e.mc_off)
        o -= first;
    e.mc_base = q0;
}

// The matches at pos (strictly increasing lengths); with skip_slots, those
// whose distance is in a refused slot left out.
const lzo2_match *matches_at(encoder &e, uint32_t pos, uint32_t skip_slots, unsigned *count)
{
    visit_upto(e, pos + 1);
    const uint32_t k = pos - e.mc_base;
    const lzo2_match *m = e.mc_pool.data() + e.mc_off[k];
    *count = e.mc_n[k];
    if (!skip_slots)
        return m;
    e.scratch.clear();
    for (unsigned j = 0; j < *count; j++)
        if (!(skip_slots >> lzo2_enc_slot(m[j].dist - 1u) & 1))
            e.scratch.push_back(m[j]);
    *count = static_cast<unsigned>(e.scratch.size());
    return e.scratch.data();
}

// ---- parsing ------------------------------------------------------------

const rules_at *rules_for(const encoder &e, uint32_t pos)
{
    if (e.rules.empty())
        return nullptr;
    const auto it = e.rules.find(pos);
    return it == e.rules.end() ? nullptr : &it->second;
}

bool run_refused(const encoder &e, uint32_t start, uint32_t len)
{
    const rules_at *r = rules_for(e, start);
    if (!r)
        return false;
    if (r->max_run_syms && run_syms(len) >= r->max_run_syms)
        return true;
    return std::find(r->no_run.begin(), r->no_run.end(), len) != r->no_run.end();
}

void apply_ban(encoder &e, const sym_ban &b)
{
    switch (b.tree) {
    case T_LIT:
        e.lit_price[b.sym] = INF;
        break;
    case T_LEN:
        e.len_price[b.sym] = INF;
        break;
    case T_DIST:
        e.slot_price[b.sym] = INF;
        break;
    case T_RUN:
        e.run_sym_price[b.sym] = INF;
        for (uint32_t n = 0; n < COUNT_TABLE; n++)
            e.count_price[n] = count_price_of(e, n);
        break;
    }
}

// The cheapest path over [q0, end) into e.path. False if none exists.
bool parse_range(encoder &e, uint32_t q0, uint32_t end)
{
    const uint32_t L = end - q0;
    for (int st = 0; st < 2; st++) {
        e.price[st].assign(L + 1, INF);
        e.from_state[st].assign(L + 1, 0);
    }
    e.litlen.assign(L + 1, 0);
    e.from_len.assign(L + 1, 0);
    e.from_dist.assign(L + 1, 0);
    e.place.resize(L);
    for (uint32_t k = 0; k < L; k++) {
        const uint8_t *list = e.mtf->list[e.buf[q0 + k - 1]];
        e.place[k] = static_cast<uint8_t>(
            static_cast<const uint8_t *>(std::memchr(list, e.buf[q0 + k], 256)) - list);
    }
    e.price[0][0] = 0;
    int32_t count0 = count_price(e, 0);
    int32_t count1 = count_price(e, 1);
    uint32_t skip_until = 0;
    std::size_t next_ban = 0;
    std::size_t next_ml = 0;
    for (uint32_t k = 0; k < L; k++) {
        while (next_ban < e.bans.size() && e.bans[next_ban].from <= q0 + k) {
            apply_ban(e, e.bans[next_ban++]);
            count0 = count_price(e, 0);
            count1 = count_price(e, 1);
        }
        if (k < skip_until)
            continue;
        const int32_t P0 = e.price[0][k];
        const int32_t P1 = e.price[1][k];
        if (P0 >= INF && P1 >= INF)
            continue;
        const uint32_t i = q0 + k;
        const uint32_t r = e.litlen[k];  // the run in state 1
        const rules_at *ru = rules_for(e, i);

        const int32_t lit = e.lit_price[e.place[k]];
        if ((!ru || !ru->no_lit) && lit < INF) {
            const bool last = i + 1 == e.size;
            if (P0 < INF && count1 < INF && !(last && run_refused(e, i, 1))) {
                const int32_t c = P0 + lit + count1;
                if (c < e.price[1][k + 1]) {
                    e.price[1][k + 1] = c;
                    e.litlen[k + 1] = 1;
                    e.from_state[1][k + 1] = 0;
                }
            }
            if (P1 < INF && r < LZO2_ENC_MAX_RUN) {
                const int32_t grow = count_price(e, r + 1);
                if (grow < INF && !(last && run_refused(e, i - r, r + 1))) {
                    const int32_t c = P1 + lit + grow - count_price(e, r);
                    if (c < e.price[1][k + 1]) {
                        e.price[1][k + 1] = c;
                        e.litlen[k + 1] = r + 1;
                        e.from_state[1][k + 1] = 1;
                    }
                }
            }
        }

        // A match after a match pays the run count 0; after a run, nothing more.
        const int32_t b0 = P0 < INF && count0 < INF && !run_refused(e, i, 0) ? P0 + count0 : INF;
        const int32_t b1 = P1 < INF && !run_refused(e, i - r, r) ? P1 : INF;
        const int32_t base = std::min(b0, b1);
        const uint8_t from = b1 < b0 ? 1 : 0;
        if (base >= INF)
            continue;
        uint32_t cap = L - k;  // the longest match that covers no must_lit position
        if (!e.must_lit.empty()) {
            while (next_ml < e.must_lit.size() && e.must_lit[next_ml] < i)
                next_ml++;
            if (next_ml < e.must_lit.size() && e.must_lit[next_ml] == i)
                continue;
            if (next_ml < e.must_lit.size())
                cap = std::min(cap, e.must_lit[next_ml] - i);
        }
        unsigned n;
        const lzo2_match *m = matches_at(e, i, ru ? ru->no_slot : 0, &n);
        unsigned done = 2;
        unsigned reach = 0;  // the longest match relaxed from here
        for (unsigned j = 0; j < n; j++) {
            const unsigned mlen = std::min<unsigned>(m[j].len, cap);
            if (mlen <= done)
                continue;
            const int32_t dp = e.slot_price[lzo2_enc_slot(m[j].dist - 1u)];
            if (dp < INF) {
                for (unsigned len = done + 1; len <= mlen; len++) {
                    if (ru && (ru->no_len >> (len - LZO2_MINMATCH) & 1))
                        continue;
                    const int32_t lp = e.len_price[len - LZO2_MINMATCH];
                    if (lp >= INF)
                        continue;
                    const int32_t c = base + lp + dp;
                    reach = len;
                    if (c < e.price[0][k + len]) {
                        e.price[0][k + len] = c;
                        e.from_state[0][k + len] = from;
                        e.from_len[k + len] = static_cast<uint16_t>(len);
                        e.from_dist[k + len] = m[j].dist;
                    }
                }
            }
            done = mlen;
        }
        // A long match is taken as it stands: the positions it covers are
        // not weighed as starting points.
        if (reach >= e.params.nice_len)
            skip_until = k + reach;
    }
    int st = e.price[0][L] <= e.price[1][L] ? 0 : 1;
    if (e.price[st][L] >= INF)
        return false;
    e.path.clear();
    for (uint32_t k = L; k > 0;) {
        const int before = e.from_state[st][k];
        if (st == 1) {
            k--;
            e.path.push_back({q0 + k, 0, 0});
        } else {
            const uint16_t len = e.from_len[k];
            k -= len;
            e.path.push_back({q0 + k, len, e.from_dist[k + len]});
        }
        st = before;
    }
    std::reverse(e.path.begin(), e.path.end());
    return true;
}

// ---- coding -------------------------------------------------------------

// Writes the code of sym and counts it. False when the symbol cannot be
// coded safely: its leaf is unreachable, or the reader's update of it would
// mark the stream invalid (the tree is then changed; the caller goes back).
bool code_symbol(encoder &e, int which, uint16_t sym)
{
    lzo2_enc_code c;
    if ((e.params.refuse && e.params.refuse(which, sym)) || lzo2_enc_code_of(e.tree[which], sym, &c) < 0) {
        if (e.bad_tree < 0) {
            e.bad_tree = which;
            e.bad_sym = sym;
        }
        return false;
    }
    e.out.put_code(c);
    return hufman_update(e.tree[which], sym) == 0;
}

// Bytes the reader takes for the bits written since the call began at bit start.
inline uint64_t call_bytes(const encoder &e, uint64_t start)
{
    return (e.out.nbits + 7) / 8 - (start + 7) / 8;
}

bool code_count(encoder &e, uint16_t n)
{
    uint8_t seqs[8][LZO2_RUN_CODE_MAX];
    int lens[8];
    const int nc = run_codings(n, seqs, lens, 8);
    hufman_tree *t = e.tree[T_RUN];
    tree_copy before;
    const uint64_t bits = e.out.nbits;
    for (int c = 0; c < nc; c++) {
        const bool multi = lens[c] > 1;
        if (multi)
            tree_save(t, &before);
        int i = 0;
        while (i < lens[c] && code_symbol(e, T_RUN, seqs[c][i]))
            i++;
        if (i == lens[c]) {
            if (c > 0)
                e.recodings++;
            e.counts.tokens++;
            e.counts.run_syms += static_cast<unsigned>(lens[c]);
            e.bad_tree = -1;
            return true;
        }
        // A single symbol that failed before its update changed nothing;
        // one whose update failed has changed the tree: give up here.
        if (!multi && e.out.nbits != bits)
            return false;
        if (multi)
            tree_load(t, before);
        e.out.truncate(bits);
    }
    return false;
}

bool code_literal(encoder &e, uint32_t pos)
{
    const uint8_t ctx = e.buf[pos - 1];
    const uint8_t *list = e.mtf->list[ctx];
    const auto place = static_cast<unsigned>(
        static_cast<const uint8_t *>(std::memchr(list, e.buf[pos], 256)) - list);
    if (!code_symbol(e, T_LIT, static_cast<uint16_t>(place)))
        return false;
    lzo2_mtf_take(e.mtf, ctx, place);
    e.counts.literals++;
    e.mtf_undo.push_back(static_cast<uint16_t>(ctx << 8 | place));
    e.lit_pos.push_back(pos);
    return true;
}

// Codes the run [start, start + r) and, when len > 0, the match after it.
fail_info code_token(encoder &e, uint32_t start, uint32_t r, uint16_t len, uint16_t dist)
{
    for (uint32_t j = 0; j < r; j++) {
        const uint64_t call = e.out.nbits;
        if (j == 0 && !code_count(e, static_cast<uint16_t>(r)))
            return {fail_kind::run, start, r, 0};
        if (!code_literal(e, start + j))
            return {fail_kind::lit, start + j, 0, 0};
        if (call_bytes(e, call) > e.params.call_bytes)
            return j == 0 ? fail_info{fail_kind::run_budget, start, r, 0}
                          : fail_info{fail_kind::lit, start + j, 0, 0};
    }
    if (len == 0)
        return {};
    const uint32_t at = start + r;
    const uint64_t call = e.out.nbits;
    if (r == 0 && !code_count(e, 0))
        return {fail_kind::run, at, 0, 0};
    if (!code_symbol(e, T_LEN, static_cast<uint16_t>(len - LZO2_MINMATCH)))
        return {fail_kind::len, at, len, 0};
    const unsigned d = dist - 1u;
    const unsigned slot = lzo2_enc_slot(d);
    if (!code_symbol(e, T_DIST, static_cast<uint16_t>(slot)))
        return {fail_kind::slot, at, slot, 0};
    e.out.put(d - lzo2_slots[slot].base, lzo2_slots[slot].extra);
    if (call_bytes(e, call) > e.params.call_bytes)
        return {fail_kind::budget, at, len, slot};
    e.counts.matches++;
    return {};
}

void checkpoint(encoder &e)
{
    for (int t = 0; t < T_COUNT; t++)
        tree_save(e.tree[t], &e.saved[t]);
    e.saved_bits = e.out.nbits;
    e.saved_counts = e.counts;
    e.mtf_undo.clear();
    e.lit_pos.clear();
}

void go_back(encoder &e)
{
    for (int t = 0; t < T_COUNT; t++)
        tree_load(e.tree[t], e.saved[t]);
    e.out.truncate(e.saved_bits);
    e.counts = e.saved_counts;
    for (auto it = e.mtf_undo.rbegin(); it != e.mtf_undo.rend(); ++it) {
        uint8_t *l = e.mtf->list[*it >> 8];
        const unsigned place = *it & 0xFF;
        const uint8_t b = l[0];
        std::memmove(l, l + 1, place);
        l[place] = b;
    }
    e.mtf_undo.clear();
    e.lit_pos.clear();
}

void add_ban(encoder &e, const sym_ban &b)
{
    const auto at = std::upper_bound(e.bans.begin(), e.bans.end(), b,
                                     [](const sym_ban &x, const sym_ban &y) { return x.from < y.from; });
    e.bans.insert(at, b);
}

void refuse(encoder &e, const fail_info &f)
{
    if (e.bad_tree >= 0)
        add_ban(e, {f.pos, e.bad_tree, e.bad_sym});
    rules_at &r = e.rules[f.pos];
    switch (f.kind) {
    case fail_kind::lit:
        r.no_lit = true;
        break;
    case fail_kind::run:
        r.no_run.push_back(f.val);
        break;
    case fail_kind::run_budget:
        // A longer count would not fit either.
        r.max_run_syms = r.max_run_syms ? std::min(r.max_run_syms, run_syms(f.val)) : run_syms(f.val);
        r.no_run.push_back(f.val);
        break;
    case fail_kind::len:
        r.no_len |= uint64_t{1} << (f.val - LZO2_MINMATCH);
        break;
    case fail_kind::slot:
        r.no_slot |= uint32_t{1} << f.val;
        break;
    case fail_kind::budget:
        // The slot's extra bits are the usual cause: keep it out of the
        // rest of the range, as a refused symbol.
        r.no_len |= uint64_t{1} << (f.val - LZO2_MINMATCH);
        r.no_slot |= uint32_t{1} << f.val2;
        add_ban(e, {f.pos, T_DIST, static_cast<uint16_t>(f.val2)});
        break;
    case fail_kind::none:
        break;
    }
}

// Codes the tokens of e.path up to its last match (all of it when the path
// reaches the member's end). *next: where the next range starts.
fail_info code_path(encoder &e, uint32_t q0, bool to_end, uint32_t *next)
{
    uint32_t start = q0;
    uint32_t r = 0;
    for (const step &s : e.path) {
        if (s.len == 0) {
            r++;
            continue;
        }
        const fail_info f = code_token(e, start, r, s.len, s.dist);
        if (f.kind != fail_kind::none)
            return f;
        start = s.pos + s.len;
        r = 0;
    }
    if (r > 0 && to_end) {
        const fail_info f = code_token(e, start, r, 0, 0);
        if (f.kind != fail_kind::none)
            return f;
        start += r;
    }
    *next = start;
    return {};
}

// Retries of one range before the member is given up.
constexpr unsigned MAX_TRIES = 512;

// Other codings for the literal refused at pos, in the attempt being
// undone, that leave its byte at another place of its context's list: the
// earlier literals of the context, each of which could go inside a match
// (*before, latest last), and bytes after the last of them that went inside
// a match and could be literals instead (*extra, nearest last).
void list_movers(const encoder &e, uint32_t pos, std::vector<uint32_t> *before,
                 std::vector<uint32_t> *extra)
{
    before->clear();
    extra->clear();
    const uint8_t ctx = e.buf[pos - 1];
    for (std::size_t i = 0; i < e.lit_pos.size(); i++)
        if (e.lit_pos[i] < pos && (e.mtf_undo[i] >> 8) == ctx)
            before->push_back(e.lit_pos[i]);
    const uint32_t after = before->empty() ? 0 : before->back();
    for (const step &s : e.path) {
        if (s.len == 0)
            continue;
        for (uint32_t p = std::max(s.pos, after + 1); p < s.pos + s.len && p < pos; p++)
            if (e.buf[p - 1] == ctx && e.buf[p] != e.buf[pos])
                extra->push_back(p);
    }
}

// Moves of a refused literal's place per range before the member is given up.
constexpr unsigned MAX_SHIFTS = 16;

bool encode_all(encoder &e)
{
    uint32_t q0 = LZO2_MATCH_PREFIX;
    const uint32_t range = std::max<uint32_t>(e.params.range, 256);
    while (q0 < e.size) {
        cache_restart(e, q0);
        uint32_t end = std::min(e.size, q0 + range);
        unsigned tries = 0, shifts = 0;
        // After a refused literal: the one change tried now (a position
        // whose literal is forbidden, or one that must be a literal) and
        // the changes still to try.
        uint32_t no_lit_at = UINT32_MAX;
        uint32_t must_lit_at = UINT32_MAX;
        std::vector<uint32_t> before, extra;
        for (;;) {
            checkpoint(e);
            set_prices(e);
            if (!parse_range(e, q0, end)) {
                // No parse without the refused literal (no match covers it):
                // move its byte to another place of the list instead.
                if ((before.empty() && extra.empty()) || ++shifts > MAX_SHIFTS)
                    return false;
                if (no_lit_at != UINT32_MAX)
                    e.rules[no_lit_at].no_lit = false;
                if (must_lit_at != UINT32_MAX)
                    e.must_lit.erase(std::find(e.must_lit.begin(), e.must_lit.end(), must_lit_at));
                no_lit_at = must_lit_at = UINT32_MAX;
                if (!before.empty()) {
                    no_lit_at = before.back();
                    before.pop_back();
                    e.rules[no_lit_at].no_lit = true;
                } else {
                    must_lit_at = extra.back();
                    extra.pop_back();
                    e.must_lit.insert(std::upper_bound(e.must_lit.begin(), e.must_lit.end(), must_lit_at),
                                      must_lit_at);
                }
                e.recodings++;
                continue;
            }
            const bool has_match = std::any_of(e.path.begin(), e.path.end(),
                                               [](const step &s) { return s.len > 0; });
            if (!has_match && end < e.size) {
                // One run over the whole range: its count needs its length.
                // Doubling keeps the parses of a long run few.
                if (end - q0 > LZO2_ENC_MAX_RUN + range)
                    return false;
                end = std::min({e.size, q0 + 2 * (end - q0), q0 + LZO2_ENC_MAX_RUN + range + 1});
                continue;
            }
            uint32_t next = q0;
            e.bad_tree = -1;
            const fail_info f = code_path(e, q0, end == e.size, &next);
            if (f.kind == fail_kind::none) {
                q0 = next;
                break;
            }
            before.clear();
            extra.clear();
            no_lit_at = must_lit_at = UINT32_MAX;
            if (f.kind == fail_kind::lit && e.bad_tree == T_LIT) {
                no_lit_at = f.pos;
                list_movers(e, f.pos, &before, &extra);
            }
            go_back(e);
            refuse(e, f);
            e.recodings++;
            if (++tries > MAX_TRIES)
                return false;
        }
        e.rules.clear();
        e.bans.clear();
        e.must_lit.clear();
    }
    return true;
}

// One pass over the whole member (buf: the zeroed prefix, then the
// member). True when every range was coded; *out then holds the stream.
bool encode_once(const std::vector<uint8_t> &buf, const lzo2_enc_params &params,
                 std::vector<uint8_t> *out, uint32_t *recodings, sym_counts *counts)
{
    encoder e;
    e.buf = buf.data();
    e.size = static_cast<uint32_t>(buf.size());
    e.params = params;
    e.tree[T_LIT] = hufman_create(LZO2_LIT_SYMS);
    e.tree[T_DIST] = hufman_create(LZO2_DIST_SYMS);
    e.tree[T_LEN] = hufman_create(LZO2_LEN_SYMS);
    e.tree[T_RUN] = hufman_create(LZO2_RUN_SYMS);
    std::vector<uint8_t> mtf_mem(sizeof(lzo2_mtf));
    e.mtf = reinterpret_cast<lzo2_mtf *>(mtf_mem.data());
    lzo2_mtf_reset(e.mtf);
    e.out.bytes.reserve(buf.size() / 2 + 64);
    lzo2_finder_init(&e.finder, e.buf, e.size, params.depth);
    while (e.finder.pos < LZO2_MATCH_PREFIX) {
        e.scratch.clear();
        lzo2_finder_step(&e.finder, &e.scratch);
    }
    const bool ok = encode_all(e);
    for (hufman_tree *t : e.tree)
        hufman_free(t);
    *recodings += e.recodings;
    if (ok) {
        out->swap(e.out.bytes);
        *counts = e.counts;
    }
    return ok;
}

// A member that could not be coded is coded again from its start with
// other parse settings: other choices from the first range on take the
// trees and lists through other states, away from where the first pass was
// stuck (a symbol that stayed detached, a byte with no match to cover it).
constexpr int RETRY_PARAMS = 3;

lzo2_enc_params retry_params(const lzo2_enc_params &p, int attempt)
{
    lzo2_enc_params q = p;
    if (attempt == 1) {
        q.range = 1024;
        q.nice_len = 16;
    } else if (attempt == 2) {
        q.range = 256;
        q.nice_len = 8;
        q.depth = 8;
    }
    return q;
}

}  // namespace

int lzo2_enc_code_of(const hufman_tree *t, uint16_t sym, lzo2_enc_code *code)
{
    const hufman_node *nd = t->nodes;
    if (sym >= t->nsyms)
        return HUFMAN_UNREACHABLE;
    uint16_t x = t->leaf_of[sym];
    if (x >= t->nnodes || nd[x].right != HUFMAN_NONE || nd[x].left != sym)
        return HUFMAN_UNREACHABLE;
    // Bits come deepest first on the way up and the reader takes the root's
    // first: shifting each new bit in from below leaves the root's bit in
    // bit 0. Codes longer than 64 bits go word by word.
    uint64_t acc = 0;
    int n = 0;
    while (x != t->root) {
        const uint16_t p = nd[x].parent;
        if (p >= t->nnodes || nd[p].right == HUFMAN_NONE)
            return HUFMAN_UNREACHABLE;
        uint64_t bit;
        if (nd[p].left == x)
            bit = 0;
        else if (nd[p].right == x)
            bit = 1;
        else
            return HUFMAN_UNREACHABLE;
        // A path from the root has fewer edges than there are nodes; a
        // longer walk goes round a detached part.
        if (n + 1 >= t->nnodes || n >= 8 * 64)
            return HUFMAN_UNREACHABLE;
        if (n > 0 && n % 64 == 0) {
            // Move the bits so far one word up to make room below.
            for (int i = n / 64; i > 0; i--)
                code->w[i] = code->w[i - 1];
            code->w[0] = acc;
            acc = 0;
        }
        acc = acc << 1 | bit;
        n++;
        x = p;
    }
    if (n <= 64) {
        code->w[0] = acc;
        code->n = n;
        return n;
    }
    // Stream order: the bits in acc (the rootmost, root first), then the
    // full words from the most recent (w[0]) to the deepest.
    const int full = (n - 1) / 64;
    const int low = n - 64 * full;
    uint64_t words[8] = {};
    int filled = 0;
    auto append = [&](uint64_t v, int count) {
        for (int i = 0; i < count; i++, filled++)
            words[filled / 64] |= (v >> i & 1) << (filled % 64);
    };
    append(acc, low);
    for (int i = 0; i < full; i++)
        append(code->w[i], 64);
    std::memcpy(code->w, words, sizeof words);
    code->n = n;
    return n;
}

int lzo2_encode(const uint8_t *data, std::size_t n, std::vector<uint8_t> *out,
                lzo2_enc_result *res, const lzo2_enc_params &params)
{
    lzo2_enc_result r{};
    out->clear();
    bool ok = n == 0;
    if (n > 0 && n <= 0xFFFFFFFFu - LZO2_MATCH_PREFIX - 8) {
        std::vector<uint8_t> buf(LZO2_MATCH_PREFIX + n, 0);
        std::memcpy(buf.data() + LZO2_MATCH_PREFIX, data, n);
        sym_counts c;
        for (int attempt = 0; attempt < RETRY_PARAMS && !ok; attempt++) {
            ok = encode_once(buf, retry_params(params, attempt), out, &r.recodings, &c);
            // Coding the member again from its start is another coding too.
            if (ok && attempt > 0)
                r.recodings++;
        }
        if (ok) {
            r.literals = c.literals;
            r.tokens = c.tokens;
            r.run_syms = c.run_syms;
            r.matches = c.matches;
        }
    }
    r.unsafe = !ok;
    r.another_coding = r.recodings > 0;
    if (res)
        *res = r;
    return r.unsafe ? LZO2_ENC_UNSAFE : LZO2_ENC_OK;
}
