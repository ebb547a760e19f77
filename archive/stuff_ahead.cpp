// Members decoded ahead on worker threads. The calling thread goes through
// the members in directory order as it always does, and where it would
// decode one it takes what a worker decoded instead, when a worker read
// the same header at the same position. The workers only read the archive
// (at positions, leaving the calling thread's file position alone) and
// decode into memory that was allocated for them before they started: every
// report, every file and its commit stay on the calling thread, in order.
//
// Bounds: workers take members at most WINDOW_PER_WORKER per worker ahead
// of the one being processed; when extracting, a member's output is held in
// chunks until its turn, a worker takes a member only once the chunks for
// its size are free, and a member larger than MEMBER_CHUNKS chunks is never
// held: it is decoded in turn, straight into its file.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/stuff_internal.h"
#include "decompress/lzo2.h"
#include "platform/platform.h"
#include "util/util.h"

namespace {

constexpr uint32_t CHUNK = STUFF_BLOCK;
constexpr uint32_t MEMBER_CHUNKS = 8;       // the largest member held: 248 KiB
constexpr uint32_t CHUNKS_PER_WORKER = 12;  // held output, per worker
constexpr std::size_t WINDOW_PER_WORKER = 4;

enum class job_state : uint8_t {
    queued,   // no worker has it yet
    running,  // a worker decodes it
    done,     // decoded; its result and held output wait for the calling thread
    dropped,  // the calling thread decodes it itself, or is past it
};

// A selected member, and what a worker made of it.
struct job {
    uint16_t entry = 0;      // directory index
    uint32_t local_pos = 0;  // its local_header
    uint32_t room_end = 0;   // stuff_dir_entry::room_end
    uint8_t chunks_needed = 0;
    job_state state = job_state::queued;
    bool released = false;  // the calling thread is past it: its worker gives its chunks back

    bool usable = false;  // decoded from a sound-looking header, with nothing read or held cut short
    stuff_local_header lh{};
    uint64_t data_pos = 0;  // where its stored bytes began
    stuff_decoding d;
    uint16_t chunk[MEMBER_CHUNKS] = {};
    uint8_t chunk_count = 0;
    uint32_t held = 0;  // output bytes in the chunks
};

// What one worker decodes with, allocated by the calling thread.
struct worker_kit {
    lzo2_state *dec = nullptr;
    uint8_t *in = nullptr;
    uint8_t *out = nullptr;
};

}  // namespace

struct stuff_ahead {
    int archive = -1;
    bool hold = false;  // keep the output ('x')
    std::vector<job> jobs;
    std::vector<int> job_of;  // per directory entry: its job, or -1
    std::vector<uint8_t *> chunk_mem;
    std::vector<uint16_t> free_chunks;  // its capacity holds every chunk: giving back never allocates
    std::vector<worker_kit> kits;
    std::vector<std::thread> threads;

    std::mutex m;
    std::condition_variable wake;      // for workers: a job may be taken, or stop
    std::condition_variable finished;  // for the calling thread: a job is done
    std::size_t next = 0;              // the next job a worker takes
    std::size_t released = 0;          // jobs before this one are behind the calling thread
    std::size_t window = 0;
    bool stop = false;
    std::atomic<bool> stopping{false};  // read without the lock while decoding

    stuff_ahead() = default;
    stuff_ahead(const stuff_ahead &) = delete;
    stuff_ahead &operator=(const stuff_ahead &) = delete;
    ~stuff_ahead()
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        stopping = true;
        wake.notify_all();
        for (std::thread &t : threads)
            t.join();
        for (worker_kit &k : kits) {
            lzo2_close(k.dec);
            util_free(k.in);
            util_free(k.out);
        }
        for (uint8_t *c : chunk_mem)
            util_free(c);
    }
};

namespace {

// With the lock held.
void give_back(stuff_ahead &a, job &j)
{
    for (uint8_t k = 0; k < j.chunk_count; ++k)
        a.free_chunks.push_back(j.chunk[k]);
    j.chunk_count = 0;
    a.wake.notify_all();
}

// One member's decoding on a worker.
struct member_run {
    stuff_ahead &a;
    job &j;
    uint64_t pos;
    bool cut = false;  // a read failed, the output outgrew its chunks, or the call ends
};

long read_at(void *ctx, uint8_t *dst, uint32_t n)
{
    auto *r = static_cast<member_run *>(ctx);
    const long got = plat_read_at(r->a.archive, dst, n, r->pos);
    if (got < 0) {
        r->cut = true;
        return 0;
    }
    r->pos += static_cast<uint64_t>(got);
    return got;
}

bool hold_output(void *ctx, const uint8_t *p, uint32_t n)
{
    auto *r = static_cast<member_run *>(ctx);
    if (r->a.stopping.load(std::memory_order_relaxed)) {
        r->cut = true;
        return false;
    }
    if (!r->a.hold)
        return true;
    job &j = r->j;
    while (n > 0) {
        const uint32_t k = j.held / CHUNK;
        if (k >= j.chunk_count) {
            r->cut = true;
            return false;
        }
        const uint32_t at = j.held % CHUNK;
        const uint32_t take = std::min(n, CHUNK - at);
        std::memcpy(r->a.chunk_mem[j.chunk[k]] + at, p, take);
        j.held += take;
        p += take;
        n -= take;
    }
    return true;
}

// Reads the member's header as the calling thread will, without a word
// about what is wrong with it: a header the calling thread refuses never
// comes to use what is decoded here.
void decode(stuff_ahead &a, const worker_kit &kit, job &j)
{
    uint8_t head[ZUB_HEAD];
    if (plat_read_at(a.archive, head, ZUB_HEAD, j.local_pos) != ZUB_HEAD ||
        !zub_is_record(head, ZUB_LOCAL_HEADER))
        return;
    const uint16_t body = zub_get16(head + 4);
    if (body < LH_MIN_BODY || body > STUFF_BLOCK ||
        plat_read_at(a.archive, kit.in, body, uint64_t{j.local_pos} + ZUB_HEAD) != body)
        return;
    stuff_header_fields(kit.in, body, &j.lh);
    j.data_pos = uint64_t{j.local_pos} + ZUB_HEAD + body;
    if ((j.lh.method != METHOD_STORED && j.lh.method != METHOD_LZO2) || j.data_pos + j.lh.csize > j.room_end)
        return;
    member_run r{a, j, j.data_pos};
    j.d = stuff_decode_data({read_at, hold_output, &r}, j.lh, kit.in, kit.out, kit.dec);
    j.usable = !r.cut;
}

void work(stuff_ahead &a, const worker_kit &kit)
{
    std::unique_lock<std::mutex> lock(a.m);
    for (;;) {
        a.wake.wait(lock, [&] {
            if (a.stop)
                return true;
            if (a.next >= a.jobs.size() || a.next >= a.released + a.window)
                return false;
            const job &j = a.jobs[a.next];
            return j.state == job_state::dropped || j.chunks_needed <= a.free_chunks.size();
        });
        if (a.stop)
            return;
        job &j = a.jobs[a.next++];
        if (j.state == job_state::dropped)
            continue;
        for (; j.chunk_count < j.chunks_needed; ++j.chunk_count) {
            j.chunk[j.chunk_count] = a.free_chunks.back();
            a.free_chunks.pop_back();
        }
        j.state = job_state::running;
        lock.unlock();
        decode(a, kit, j);
        lock.lock();
        j.state = job_state::done;
        if (j.released)
            give_back(a, j);
        a.finished.notify_all();
    }
}

bool same_header(const stuff_local_header &x, const stuff_local_header &y)
{
    return x.length == y.length && x.hdrtype == y.hdrtype && x.varofs == y.varofs && x.mtime == y.mtime &&
           x.crc == y.crc && x.size == y.size && x.csize == y.csize && x.attr == y.attr &&
           x.method == y.method && x.check == y.check;
}

}  // namespace

stuff_ahead_owner::stuff_ahead_owner(stuff_state &state) : s(state)
{
    const stuff_call &call = *s.call;
    if (call.jobs <= 1 || call.mode == stuff_mode::list || (!s.extracting && call.data_out >= 0))
        return;
    auto a = std::make_unique<stuff_ahead>();
    a->archive = s.archive;
    a->hold = s.extracting;
    a->job_of.assign(s.dir_count, -1);
    for (uint16_t i = 0; i < s.dir_count; ++i) {
        stuff_dir_entry *e = s.dir_table[i];
        const uint16_t n = stuff_entry_name_length(e);
        const int method = stuff_entry_method(e);
        const uint32_t size = stuff_entry_size(e);
        // A stored member is only copied: handing it over from a worker
        // would cost more than the copy.
        if (n > STUFF_MAX_NAME || (method != METHOD_STORED && method != METHOD_LZO2) ||
            (a->hold && (size > MEMBER_CHUNKS * CHUNK || method == METHOD_STORED)))
            continue;
        char name[STUFF_MAX_NAME + 1];
        std::memcpy(name, stuff_entry_name(e), n);
        name[n] = '\0';
        if (!stuff_selected(call, name, false))
            continue;
        job j;
        j.entry = i;
        j.local_pos = stuff_entry_local_pos(e);
        j.room_end = e->room_end;
        j.chunks_needed = a->hold ? static_cast<uint8_t>((size + CHUNK - 1) / CHUNK) : 0;
        a->job_of[i] = static_cast<int>(a->jobs.size());
        a->jobs.push_back(j);
    }
    if (a->jobs.empty())
        return;
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(call.jobs), a->jobs.size());
    a->window = workers * WINDOW_PER_WORKER;
    a->kits.resize(workers);
    for (worker_kit &k : a->kits) {
        k.dec = lzo2_open();
        k.in = static_cast<uint8_t *>(util_alloc(STUFF_BLOCK, ALLOC_FATAL));
        k.out = static_cast<uint8_t *>(util_alloc(STUFF_BLOCK, ALLOC_FATAL));
    }
    if (a->hold) {
        const std::size_t chunks = workers * CHUNKS_PER_WORKER;
        a->free_chunks.reserve(chunks);
        for (std::size_t k = 0; k < chunks; ++k) {
            a->chunk_mem.push_back(static_cast<uint8_t *>(util_alloc(CHUNK, ALLOC_FATAL)));
            a->free_chunks.push_back(static_cast<uint16_t>(k));
        }
    }
    // A host that refuses more threads leaves fewer workers; with none, the
    // calling thread decodes every member itself.
    try {
        for (const worker_kit &k : a->kits)
            a->threads.emplace_back(work, std::ref(*a), std::cref(k));
    } catch (const std::system_error &) {
    }
    s.decoding_ahead = a.release();
}

stuff_ahead_owner::~stuff_ahead_owner()
{
    delete s.decoding_ahead;
    s.decoding_ahead = nullptr;
}

bool stuff_ahead_take(stuff_state &s, const stuff_local_header &lh, uint32_t pos, stuff_decoding *d,
                      bool (*take)(void *ctx, const uint8_t *p, uint32_t n), void *ctx)
{
    stuff_ahead *a = s.decoding_ahead;
    const int k = a ? a->job_of[s.entry_index] : -1;
    if (k < 0)
        return false;
    job &j = a->jobs[static_cast<std::size_t>(k)];
    {
        std::unique_lock<std::mutex> lock(a->m);
        if (j.state == job_state::queued || j.state == job_state::dropped) {
            // Not begun: quicker here than waiting for a worker to come to it.
            j.state = job_state::dropped;
            return false;
        }
        a->finished.wait(lock, [&] { return j.state == job_state::done; });
    }
    if (!j.usable || j.data_pos != pos || !same_header(j.lh, lh))
        return false;
    for (uint32_t at = 0; at < j.held;) {
        const uint32_t n = std::min(CHUNK, j.held - at);
        if (!take(ctx, a->chunk_mem[j.chunk[at / CHUNK]], n))
            break;
        at += n;
    }
    *d = j.d;
    return true;
}

void stuff_ahead_release(stuff_state &s)
{
    stuff_ahead *a = s.decoding_ahead;
    const int k = a ? a->job_of[s.entry_index] : -1;
    if (k < 0)
        return;
    const std::lock_guard<std::mutex> lock(a->m);
    job &j = a->jobs[static_cast<std::size_t>(k)];
    if (j.state == job_state::queued)
        j.state = job_state::dropped;
    else if (j.state == job_state::running)
        j.released = true;
    else if (j.state == job_state::done)
        give_back(*a, j);
    a->released = static_cast<std::size_t>(k) + 1;
    a->wake.notify_all();
}
