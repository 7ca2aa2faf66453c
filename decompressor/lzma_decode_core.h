// The decoding loop behind lzma_decode_stream, as a template so that a host-side check can instantiate it with
// progress tracking (how far the write position runs ahead of the input) while the stage's instance carries
// no such cost. Include only from lzma_decoder.cpp and lzma_inplace_check.cpp.
//
// Speed: the range coder is one local object used only through inline members, so that its words stay in
// registers; every bit decision is inlined; literals and bit trees are unrolled and decoded without
// data-dependent branches, through one masked decision routine; the bounds of the output are tested once per
// literal or match.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "decompressor/lzma_decoder.h"
#include "decompressor/stage_heap.h"

// On x86-64 the decoder is also scheduled before register allocation (GCC does that only after it by default),
// which moves a bit's loads and mask arithmetic ahead into the decision before it. Measured, that is faster with
// x86-64's sixteen registers and slower with the 32-bit build's seven, which keeps the default.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#pragma GCC push_options
#pragma GCC optimize("schedule-insns")
#endif

namespace tarno::lzma_detail {

#define TARNO_LZMA_INLINE __attribute__((always_inline))

// What the tracking instance records.
struct stream_progress {
    int64_t largest_lead;    // max over the decoding of (bytes written - input bytes consumed), after each symbol
    uint64_t consumed_bytes; // input bytes taken at the end (header included)
    bool end_marker;         // decoding ended at the end marker
    bool model_refused;      // the stage heap refused the probability model
};

inline constexpr uint32_t top_value = 1u << 24;
inline constexpr uint32_t refill_bytes = 0x10000;

inline uintptr_t address_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Refills the record's buffer (rare); returns the new next byte. input_end and input_available are read back
// from the record by the caller.
[[gnu::noinline, gnu::cold]] inline const uint8_t* refill_at(lzma_input_record* rec, const uint8_t* next) {
    rec->input_next = next;
    range_refill_input(rec);
    return rec->input_next;
}

// All ones when `borrow` is set, else zero (the 32-bit builds; x86-64 takes the sign of a 64-bit difference). With
// GCC on i686 it is one subtract-with-borrow that the compiler cannot turn back into the flag, so every use takes
// the mask as it is (GCC would otherwise keep the flag in a register as well and negate a copy of it).
TARNO_LZMA_INLINE inline uintptr_t borrow_mask(bool borrow) {
#if defined(__GNUC__) && !defined(__clang__) && defined(__i386__)
    unsigned int mask;
    __builtin_ia32_sbb_u32(borrow, 0, 0, &mask);
    return mask;
#else
    return 0 - static_cast<uintptr_t>(borrow);
#endif
}

// The range coder and its input while a stream is decoded: one local object whose members the compiler keeps in
// registers, since it is only ever used through these inline members (no closure or call takes its address).
struct range_coder {
    uint32_t range;
    uint32_t code;
    const uint8_t* next;
    const uint8_t* end;
    int32_t available;
    lzma_input_record* rec;
    // The last masked decision as a flag (code < bound, that is bit 0). tree selects its next entry on it
    // rather than on the mask: the select and the range's conditional move then both come straight from the
    // one comparison, so the next probability no longer waits for the mask.
    bool below;
    // The decoder's loop runs on without further tests while pos < run_end: the output bound when the input
    // has not failed, 0 once a refill has failed (then the loop ends after the current symbol).
    uint32_t run_end = 0;

    // Every input byte: a refill first when the buffer is used up (rare, so out of line).
    TARNO_LZMA_INLINE uint32_t read_byte() {
        if (__builtin_expect(next >= end, 0)) {
            next = refill_at(rec, next);
            end = rec->input_end;
            available = rec->input_available;
            if (available <= 0) run_end = 0;
        }
        return *next++;
    }
    TARNO_LZMA_INLINE void normalize() {
        if (range < top_value) {
            range <<= 8;
            code = (code << 8) | read_byte();
        }
    }
    // A decision whose outcome the branch predictor usually guesses (match flags, choices).
    TARNO_LZMA_INLINE uint32_t decide(uint16_t* p) {
        normalize();
        const uint32_t prob = *p;
        const uint32_t bound = (range >> 11) * prob;
        if (code < bound) {
            range = bound;
            *p = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
            return 0;
        }
        range -= bound;
        code -= bound;
        *p = static_cast<uint16_t>(prob - (prob >> 5));
        return 1;
    }
    // The one bit decision without a data-dependent branch, used by every bit tree, reverse tree and matched
    // literal: literal and tree bits are close to random and a branch on them would mispredict. Returns all
    // ones for bit 0 and zero for bit 1, the borrow of code - bound as a mask (pointer-wide, so that callers
    // index with it directly): the range is a conditional move on the same comparison, the code is
    // code - bound with the bound added back under the mask, and the update equals decide's, since
    // p - ((p + (zero & -2017)) >> 5) with an arithmetic shift is p + ((2048 - p) >> 5) for bit 0 and
    // p - (p >> 5) for bit 1. A caller takes the new node as 2s + 1 + zero. `prob` is `base[index]`, loaded by
    // the caller (often ahead of time); the entry is passed as base and index rather than as one pointer, so
    // that its store addresses base + 2 x index directly instead of computing the pointer each bit. Normalises
    // first.
    TARNO_LZMA_INLINE uintptr_t decide_masked(uint16_t* base, uintptr_t index, uint32_t prob) {
        normalize();
        const uint32_t bound = (range >> 11) * prob;
        below = __builtin_expect_with_probability(code < bound, 1, 0.5);  // even odds: no branch on it
        range = below ? bound : range - bound;
#if defined(__x86_64__)
        // Here the borrow is the sign of the 64-bit difference: the same mask, with no detour through memory.
        const uint64_t wide = static_cast<uint64_t>(code) - bound;
        const uint32_t rest = static_cast<uint32_t>(wide);
        const uintptr_t zero = static_cast<uintptr_t>(static_cast<int64_t>(wide) >> 63);
#else
        uint32_t rest;
        const uintptr_t zero = borrow_mask(__builtin_sub_overflow(code, bound, &rest));
#endif
        code = rest + (bound & static_cast<uint32_t>(zero));
        const int32_t step = static_cast<int32_t>(prob + (static_cast<uint32_t>(zero) & (0u - 2017))) >> 5;
        base[index] = static_cast<uint16_t>(prob - static_cast<uint32_t>(step));
        return zero;
    }
    // A whole bit tree of `bits` levels. The two children of a node are adjacent entries (2s, 2s + 1) at a
    // 4-byte boundary (every tree base is even), so both are loaded as one word while the current bit is
    // still being decided, and the decided bit only selects a half (a conditional move on `below`): the load
    // leaves the critical path.
    TARNO_LZMA_INLINE uint32_t tree(uint16_t* probs, const int bits) {
        uintptr_t symbol = 1;
        uint32_t prob = probs[1];
#pragma GCC unroll 8
        for (int k = 0; k < bits; ++k) {
            uint32_t children = 0;
            if (k + 1 < bits) __builtin_memcpy(&children, probs + 2 * symbol, 4);
            const uintptr_t zero = decide_masked(probs, symbol, prob);
            symbol = (symbol << 1) + 1 + zero;
            prob = below ? (children & 0xFFFF) : (children >> 16);
        }
        return static_cast<uint32_t>(symbol) - (1u << bits);
    }
    // A reverse tree (distance footers, align bits): the same walk, bit i of the result from decision i. Its
    // base may be odd, so the two children are loaded one by one, still ahead of the decision.
    TARNO_LZMA_INLINE uint32_t reverse_tree(uint16_t* probs, uint32_t bits) {
        uintptr_t node = 1;
        uint32_t result = 0;
        uint32_t prob = probs[1];
        for (uint32_t i = 0; i < bits; ++i) {
            uint32_t prob0 = 0, prob1 = 0;
            if (i + 1 < bits) {
                prob0 = probs[2 * node];
                prob1 = probs[2 * node + 1];
            }
            const uintptr_t zero = decide_masked(probs, node, prob);
            node = (node << 1) + 1 + zero;
            result |= (1 + static_cast<uint32_t>(zero)) << i;
            prob = prob1 ^ ((prob0 ^ prob1) & static_cast<uint32_t>(zero));
        }
        return result;
    }
    // A literal decoded against the match byte: while the decoded bits agree with the match byte's bits the
    // coder's upper halves (0x100 + match bit x 0x100) are used; `offset` is 0x100 while they agree and 0
    // after the first disagreement, which makes the rest a plain tree. An entry's index is offset + match bit +
    // symbol.
    //
    // On x86-64 both entries that the next decision may take are loaded before the current bit is decided, and
    // the decided bit selects one of them (and its index) by mask, so the loads leave the chain from one decision
    // to the next. The index alone carries the walk: it lies in 0x100..0x2FF while the bits agree and below 0x100
    // after, so the offset is taken back from it and no further value stays live. The 32-bit build has too few
    // registers to hold both candidates and loads each entry once its index is known.
    TARNO_LZMA_INLINE uint32_t matched_literal(uint16_t* lit, uint32_t match) {
#if defined(__x86_64__)
        uintptr_t match_byte = static_cast<uintptr_t>(match) << 1;  // bit 8: the match bit of the current level
        uintptr_t index = 0x101 + (match_byte & 0x100);
        uint32_t prob = lit[index];
#pragma GCC unroll 8
        for (int k = 0; k < 7; ++k) {
            const uintptr_t offset = ((index + 0x100) >> 1) & 0x100;
            const uintptr_t node2 = 2 * (index & 0xFF);  // the symbol's first child
            const uintptr_t next_match = match_byte << 1;
            const uintptr_t match_bit = match_byte & offset;
            // Bit 0 keeps the agreement when the match bit is 0, bit 1 when it is 1.
            const uintptr_t offset0 = offset ^ match_bit;
            const uintptr_t index0 = offset0 + (next_match & offset0) + node2;
            const uintptr_t index1 = match_bit + (next_match & match_bit) + node2 + 1;
            const uint32_t prob0 = lit[index0];
            const uint32_t prob1 = lit[index1];
            const uintptr_t zero = decide_masked(lit, index, prob);
            index = index1 ^ ((index0 ^ index1) & zero);
            prob = prob1 ^ ((prob0 ^ prob1) & static_cast<uint32_t>(zero));
            match_byte = next_match;
        }
        const uintptr_t zero = decide_masked(lit, index, prob);
        return static_cast<uint32_t>(2 * (index & 0xFF) + 1 + zero) & 0xFF;
#else
        uintptr_t symbol = 1;
        uintptr_t match_byte = match;
        uintptr_t offset = 0x100;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            match_byte <<= 1;
            const uintptr_t match_bit = match_byte & offset;
            const uintptr_t index = offset + match_bit + symbol;
            const uintptr_t zero = decide_masked(lit, index, lit[index]);
            symbol = (symbol << 1) + 1 + zero;
            offset &= match_bit ^ zero;
        }
        return static_cast<uint32_t>(symbol) & 0xFF;
#endif
    }
    TARNO_LZMA_INLINE uint32_t length(uint16_t* coder, uint32_t pos_state) {
        using namespace lzma_model;
        if (!decide(coder + length_choice)) return 2 + tree(coder + length_low + (pos_state << 3), 3);
        if (!decide(coder + length_choice2)) return 2 + 8 + tree(coder + length_mid + (pos_state << 3), 3);
        return 2 + 16 + tree(coder + length_high, 8);
    }
    // `count` direct bits (fixed probability one half), most significant first, appended to `high`.
    TARNO_LZMA_INLINE uint32_t direct_bits(uint32_t high, uint32_t count) {
        for (; count != 0; --count) {
            normalize();
            range >>= 1;
            const uint32_t bit = code >= range ? 1u : 0u;
            code -= range & (0u - bit);
            high = (high << 1) | bit;
        }
        return high;
    }
};

// The tracking instance's record after each literal or match.
inline void record_lead(stream_progress* progress, uint32_t pos, uintptr_t consumed) {
    const int64_t lead = static_cast<int64_t>(pos) - static_cast<int64_t>(consumed);
    if (lead > progress->largest_lead) progress->largest_lead = lead;
}

template <bool Track>
bool decode_core(lzma_input_record* rec, uint8_t* out, uint32_t limit, uint32_t* decoded, stream_progress* progress) {
    using namespace lzma_model;

    if constexpr (Track) *progress = stream_progress{0, 0, false, false};
    if (stage_heap_base == 0) {
        stage_heap_base = address_of(stage_heap_area);
        stage_heap_limit = stage_heap_base + stage_heap_area_bytes;
    }

    range_coder rc{rec->coder_range, rec->coder_value, rec->input_next, rec->input_end, rec->input_available, rec,
                   false};

    // Header: properties, dictionary size, declared size, read through the same input rule.
    uint32_t properties = rc.read_byte();
    uint32_t dictionary_size = 0;
    for (int i = 0; i < 4; ++i) dictionary_size |= rc.read_byte() << (8 * i);
    uint64_t declared_size = 0;
    for (int i = 0; i < 8; ++i) declared_size |= static_cast<uint64_t>(rc.read_byte()) << (8 * i);

    if (properties > lzma_properties_max) {
        rec->input_next = rc.next;
        rec->input_error_fn("bad header");
        return false;
    }
    const uint32_t lc = properties % 9;
    const uint32_t lp = (properties / 9) % 5;
    const uint32_t pb = properties / 45;
    if (dictionary_size == 0) dictionary_size = 1;

    uint16_t* const probs = static_cast<uint16_t*>(stage_heap_alloc(lzma_model_bytes(lc, lp)));
    if (probs == nullptr) {
        if constexpr (Track) progress->model_refused = true;
        rec->input_next = rc.next;
        return false;
    }
    {
        const uint32_t entries = lzma_model_bytes(lc, lp) / 2;
        for (uint32_t i = 0; i < entries; ++i) probs[i] = 0x400;
    }

    rc.code = 0;
    for (int i = 0; i < 5; ++i) rc.code = (rc.code << 8) | rc.read_byte();
    rc.range = 0xFFFFFFFFu;

    const uint32_t lp_mask = (1u << lp) - 1;
    const uint32_t pb_mask = (1u << pb) - 1;
    const uint32_t literal_shift = 8 - lc;
    uint16_t* const literal_base = probs + literal_coders;

    // Output bounds. The fixed part: the caller's limit and the declared size. When the input lies inside the
    // output range, the next unread input byte bounds the writes as well; it moves, so it is taken per symbol.
    uint32_t stop_fixed = limit;
    if (declared_size < stop_fixed) stop_fixed = static_cast<uint32_t>(declared_size);
    const uintptr_t out_address = address_of(out);
    const uintptr_t in_low = address_of(rec->input_start);
    const uintptr_t in_high = address_of(rec->input_end);
    // pos never passes stop_fixed; the loop ends at pos == stop_fixed unless the declared size lies beyond it.
    const bool declared_beyond = declared_size > stop_fixed;
    rc.run_end = rc.available > 0 ? stop_fixed : 0;
    const bool in_place = in_high > out_address && (in_low < out_address || in_low - out_address < limit);
    auto stop_now = [in_place, stop_fixed, out_address](const uint8_t* next) TARNO_LZMA_INLINE -> uint32_t {
        uint32_t s = stop_fixed;
        if (in_place) {
            const uintptr_t at = address_of(next);
            const uintptr_t ahead = at > out_address ? at - out_address : 0;
            if (ahead < s) s = static_cast<uint32_t>(ahead);
        }
        return s;
    };

    uint32_t state = 0;
    uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
    uint32_t pos = 0;
    uint32_t previous = 0;  // out[pos - 1] after a match or short repeat (plain literals keep `top` instead)
    uint32_t length = 0;
    bool ok = false;
    const uintptr_t consumed_base = in_low;
    if constexpr (Track) {
        progress->largest_lead = -static_cast<int64_t>(address_of(rc.next) - consumed_base);
        progress->end_marker = false;
    }

    // The loop is a state machine of three parts: plain literals (state below 7), the symbol after a match or a
    // short repeat (state 7 or more; a literal there is decoded against the byte at rep0), and matches. Each
    // ends its symbol with the same steps: end at a failed refill (which has reported "unexpected EOF"), record
    // the lead, end at the declared size.
    // Those steps are written once, as a macro, since they leave through gotos (a closure over the coder would
    // cost the coder its registers).
#define TARNO_LZMA_SYMBOL_END()                                                                 \
    do {                                                                                        \
        if (__builtin_expect(pos >= rc.run_end, 0)) {                                           \
            if (rc.available <= 0) goto finish;                                                 \
            if constexpr (Track) record_lead(progress, pos, address_of(rc.next) - consumed_base); \
            if (pos == stop_fixed && !declared_beyond) goto decoded_all;                        \
        } else if constexpr (Track) {                                                           \
            record_lead(progress, pos, address_of(rc.next) - consumed_base);                    \
        }                                                                                       \
    } while (0)
    uint32_t pos_state;
    uint32_t top = 1u << lc;  // the plain literal's context: (0x100 + previous) >> (8 - lc)
    if (stop_fixed == 0 && !declared_beyond) goto decoded_all;
    goto plain;

after_match:
    pos_state = pos & pb_mask;
    if (rc.decide(probs + is_match + (state << 4) + pos_state)) goto match;
    {
        uint16_t* lit = literal_base + 0x300 * (((pos & lp_mask) << lc) + (previous >> literal_shift));
        const uint32_t symbol = rc.matched_literal(lit, out[pos - rep0]);
        if (pos >= stop_now(rc.next)) goto corrupt;
        out[pos++] = static_cast<uint8_t>(symbol);
        top = (0x100 | symbol) >> literal_shift;
        state = state < 10 ? state - 3 : state - 6;  // 7, 8, 9, 10, 11 -> 4, 5, 6, 4, 5
    }
    TARNO_LZMA_SYMBOL_END();

plain:
    for (;;) {
        pos_state = pos & pb_mask;
        if (rc.decide(probs + is_match + (state << 4) + pos_state)) break;
        {
            uint16_t* lit = literal_base + 0x300 * (((pos & lp_mask) << lc) + top - (1u << lc));
            const uint32_t symbol = rc.tree(lit, 8);
            if (pos >= stop_now(rc.next)) goto corrupt;
            out[pos++] = static_cast<uint8_t>(symbol);
            top = (0x100 | symbol) >> literal_shift;
            state = state < 4 ? 0 : state - 3;  // 0..3 -> 0, 4, 5, 6 -> 1, 2, 3
        }
        TARNO_LZMA_SYMBOL_END();
    }

match:
    if (!rc.decide(probs + is_rep + state)) {
        // New match.
        rep3 = rep2;
        rep2 = rep1;
        rep1 = rep0;
        length = rc.length(probs + length_coder, pos_state);
        state = state < 7 ? 7 : 10;
        const uint32_t length_state = length - 2 < 3 ? length - 2 : 3;
        const uint32_t slot = rc.tree(probs + distance_slot + (length_state << 6), 6);
        uint32_t distance = slot;
        if (slot >= 4) {
            const uint32_t footer_bits = (slot >> 1) - 1;
            distance = (2 | (slot & 1)) << footer_bits;
            if (slot < 14) {
                distance += rc.reverse_tree(probs + special_distance + distance - slot - 1, footer_bits);
            } else {
                const uint32_t high = rc.direct_bits(2 | (slot & 1), footer_bits - 4);
                // The source lies 16 x high + 1 .. 16 x high + 16 bytes back: ask for it while the align bits
                // are decoded, since far sources are often not cached (a hint only: it never faults, and an
                // address before the output, which the distance check refuses below, is harmless).
                __builtin_prefetch(reinterpret_cast<const void*>(out_address + pos - (high << 4) - 8));
                distance = (high << 4) + rc.reverse_tree(probs + align, 4);
            }
        }
        if (distance == 0xFFFFFFFFu) {
            if constexpr (Track) progress->end_marker = true;
            ok = true;
            goto finish;
        }
        rep0 = distance + 1;
        if (rep0 > dictionary_size || rep0 > pos) goto corrupt;
    } else {
        if (!rc.decide(probs + is_rep_g0 + state)) {
            if (!rc.decide(probs + is_rep0_long + (state << 4) + pos_state)) {
                // Short repeat: one byte from rep0.
                if (rep0 > pos) goto corrupt;
                if (pos >= stop_now(rc.next)) goto corrupt;
                previous = out[pos - rep0];
                out[pos] = static_cast<uint8_t>(previous);
                ++pos;
                state = state < 7 ? 9 : 11;
                goto match_done;
            }
        } else {
            uint32_t distance;
            if (!rc.decide(probs + is_rep_g1 + state)) {
                distance = rep1;
            } else {
                if (!rc.decide(probs + is_rep_g2 + state)) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
        }
        length = rc.length(probs + rep_length_coder, pos_state);
        state = state < 7 ? 8 : 11;
        if (rep0 > pos) goto corrupt;
    }
    // Copy `length` bytes from rep0 back, byte order preserved so that overlaps repeat the pattern.
    {
        const uint32_t stop = stop_now(rc.next);
        const uint32_t room = stop > pos ? stop - pos : 0;
        uint8_t* dst = out + pos;
        const uint8_t* src = dst - rep0;
        if (rep0 >= 8 && length + 8 <= room) {
            // Eight bytes at a time, up to 7 beyond the match: those bytes lie below the bound and are
            // written again by what follows. Each chunk is read wholly below the bytes it writes.
            uint8_t* const end = dst + length;
            do {
                uint64_t w;
                __builtin_memcpy(&w, src, 8);
                __builtin_memcpy(dst, &w, 8);
                src += 8;
                dst += 8;
            } while (dst < end);
            pos += length;
        } else {
            const bool overrun = length > room;
            uint32_t n = overrun ? room : length;
            pos += n;
            while (n != 0) {
                *dst++ = *src++;
                --n;
            }
            if (overrun) goto corrupt;
        }
        // out[pos - 1] by the copy's rule, read from the source: that load need not wait for the copy's last
        // store (the next literal's context waits on it).
        previous = out[pos - 1 - rep0];
    }
match_done:
    TARNO_LZMA_SYMBOL_END();
    goto after_match;

#undef TARNO_LZMA_SYMBOL_END

decoded_all:
    ok = true;
    goto finish;

corrupt:
    rec->input_next = rc.next;
    rec->coder_value = rc.code;
    rec->coder_range = rc.range;
    rec->input_error_fn("LZMA data is corrupt");
    ok = false;

finish:
    rec->input_next = rc.next;
    rec->coder_value = rc.code;
    rec->coder_range = rc.range;
    if constexpr (Track) progress->consumed_bytes = address_of(rc.next) - consumed_base;
    stage_heap_free(probs);
    *decoded = pos;
    return ok;
}

#undef TARNO_LZMA_INLINE

}  // namespace tarno::lzma_detail

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#pragma GCC pop_options
#endif
