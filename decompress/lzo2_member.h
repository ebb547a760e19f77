// The block loop that decodes one lzo2 member: fill the input buffer behind
// the bytes kept from the last pass, decode blocks while they yield output or
// take input, keep the unconsumed rest, and finish the stream with what is
// kept at the end. The archive reader, the writer's round-trip check, the
// tests, the fuzz targets and the benchmark all decode through it.
#pragma once

#include <cstdint>

struct lzo2_state;

// Where the stream comes from and the output goes.
struct lzo2_member_io {
    // Reads up to n bytes of the stream into dst; returns the count, 0 or less
    // at the end of the input (the loop then finishes with what it holds).
    long (*read)(void *ctx, uint8_t *dst, uint32_t n);
    // Takes n decoded bytes; returns false to stop decoding at once.
    bool (*write)(void *ctx, const uint8_t *p, uint32_t n);
    void *ctx;
};

// The archive reader's buffer size, for input and output alike.
inline constexpr uint32_t LZO2_MEMBER_BLOCK = 31744;

struct lzo2_member_buffers {
    uint8_t *in;         // in_size bytes
    uint32_t in_size;    // 17 to 0xFFFE
    uint8_t *out;        // out_size bytes
    uint16_t out_size;
    // Output room of one decoder call (0: out_size). 1 decodes a byte per call.
    uint16_t call_room = 0;
    // Each call sees its block in a heap buffer of exactly its size, so that a
    // sanitizer catches any read outside it (tests and fuzz targets).
    bool exact_blocks = false;
    // A decoder to decode with (lzo2_reset first), kept by a caller that
    // decodes many members; nullptr: one of the member's own.
    lzo2_state *state = nullptr;
};

enum : int {
    LZO2_MEMBER_OK = 0,
    LZO2_MEMBER_INVALID = 1,  // the stream is invalid or needed more input than a block held
    LZO2_MEMBER_STOPPED = 2,  // write returned false
};

struct lzo2_member_result {
    int status;
    bool finished;      // the closing step ran (with INVALID: the error is in the last bits)
    uint64_t produced;  // bytes handed to write
    uint64_t consumed;  // stream bytes taken
};

// Decodes a member of csize stream bytes and size output bytes. The output
// of the blocks is handed out whole; the closing step's output is cut at
// size, so a stream that yields more than size shows as more output before
// its last bits, as the reader has always reported it.
lzo2_member_result lzo2_decode_member(const lzo2_member_io &io, uint32_t csize, uint32_t size,
                                      const lzo2_member_buffers &buf);
