// Test helper: a plain, slow LZMA decoder written straight from the decoding rules, one range_decode_bit call
// per decision on the record itself. The fast decoder must match it byte for byte, report for report and in
// the input it consumes, also on damaged and truncated streams. Same output bound: never at or beyond
// `limit`, a literal or match that would cross it writes up to it and ends as "LZMA data is corrupt".
#pragma once

#include <stdint.h>

#include <vector>

#include "decompressor/lzma_decoder.h"

namespace tarno_test {

inline bool reference_decode(tarno::lzma_input_record* in, uint8_t* out, uint32_t limit, uint32_t* decoded) {
    using namespace tarno;
    auto take = [&]() -> uint32_t {
        if (in->input_next >= in->input_end) range_refill_input(in);
        return *in->input_next++;
    };
    uint32_t props = take();
    uint32_t dict = 0;
    for (int i = 0; i < 4; ++i) dict |= take() << (8 * i);
    uint64_t declared = 0;
    for (int i = 0; i < 8; ++i) declared |= static_cast<uint64_t>(take()) << (8 * i);
    *decoded = 0;
    if (props > 224) {
        in->input_error_fn("bad header");
        return false;
    }
    uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
    if (dict == 0) dict = 1;
    if (lzma_model_bytes(lc, lp) >= 0x10000) return false;  // what an empty stage heap refuses
    std::vector<uint16_t> probs(lzma_model_bytes(lc, lp) / 2, 0x400);
    in->coder_value = 0;
    for (int i = 0; i < 5; ++i) in->coder_value = (in->coder_value << 8) | take();
    in->coder_range = 0xFFFFFFFFu;

    auto bit = [&](uint32_t index) {
        uint32_t unused = 0;
        return range_decode_bit(in, &probs[index], &unused);
    };
    auto tree = [&](uint32_t base, int bits) {
        uint32_t acc = 1;
        for (int i = 0; i < bits; ++i) range_decode_bit(in, &probs[base + acc], &acc);
        return acc - (1u << bits);
    };
    auto reverse = [&](uint32_t base, uint32_t bits) {
        uint32_t acc = 1, result = 0;
        for (uint32_t i = 0; i < bits; ++i) result |= range_decode_bit(in, &probs[base + acc], &acc) << i;
        return result;
    };
    auto direct = [&](uint32_t bits) {
        uint32_t result = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            if (in->coder_range < (1u << 24)) {
                in->coder_range <<= 8;
                in->coder_value = (in->coder_value << 8) | take();
            }
            in->coder_range >>= 1;
            uint32_t b = 0;
            if (in->coder_value >= in->coder_range) {
                in->coder_value -= in->coder_range;
                b = 1;
            }
            result = (result << 1) | b;
        }
        return result;
    };
    auto length = [&](uint32_t coder, uint32_t pos_state) {
        if (!bit(coder)) return 2 + tree(coder + 2 + pos_state * 8, 3);
        if (!bit(coder + 1)) return 2 + 8 + tree(coder + 130 + pos_state * 8, 3);
        return 2 + 16 + tree(coder + 258, 8);
    };

    uint32_t state = 0, rep[4] = {1, 1, 1, 1}, pos = 0, previous = 0;
    auto corrupt = [&]() {
        in->input_error_fn("LZMA data is corrupt");
        *decoded = pos;
        return false;
    };
    while (pos < declared) {
        uint32_t pos_state = pos & ((1u << pb) - 1);
        if (!bit((state << 4) + pos_state)) {
            uint32_t base = 1846 + 0x300 * (((pos & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)));
            uint32_t acc = 1;
            if (state < 7) {
                while (acc < 0x100) range_decode_bit(in, &probs[base + acc], &acc);
            } else {
                uint32_t match = out[pos - rep[0]];
                bool agree = true;
                while (acc < 0x100) {
                    uint32_t match_bit = (match >> 7) & 1;
                    match <<= 1;
                    uint32_t b =
                        range_decode_bit(in, &probs[base + (agree ? 0x100 + match_bit * 0x100 : 0) + acc], &acc);
                    if (b != match_bit) agree = false;
                }
            }
            if (pos >= limit) return corrupt();
            out[pos++] = previous = acc & 0xFF;
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
        } else {
            uint32_t len;
            if (!bit(192 + state)) {
                rep[3] = rep[2];
                rep[2] = rep[1];
                rep[1] = rep[0];
                len = length(818, pos_state);
                state = state < 7 ? 7 : 10;
                uint32_t slot = tree(432 + (len - 2 < 3 ? len - 2 : 3) * 64, 6);
                uint32_t distance = slot;
                if (slot >= 4) {
                    uint32_t n = (slot >> 1) - 1;
                    distance = (2 | (slot & 1)) << n;
                    if (slot < 14)
                        distance += reverse(688 + distance - slot - 1, n);
                    else
                        distance += (direct(n - 4) << 4) + reverse(802, 4);
                }
                if (distance == 0xFFFFFFFFu) break;
                rep[0] = distance + 1;
                if (rep[0] > dict || rep[0] > pos) return corrupt();
            } else {
                if (!bit(204 + state)) {
                    if (!bit(240 + (state << 4) + pos_state)) {
                        if (rep[0] > pos) return corrupt();
                        if (pos >= limit) return corrupt();
                        out[pos] = previous = out[pos - rep[0]];
                        ++pos;
                        state = state < 7 ? 9 : 11;
                        if (in->input_available <= 0) {
                            *decoded = pos;
                            return false;
                        }
                        continue;
                    }
                } else {
                    uint32_t d;
                    if (!bit(216 + state)) {
                        d = rep[1];
                    } else {
                        if (!bit(228 + state)) {
                            d = rep[2];
                        } else {
                            d = rep[3];
                            rep[3] = rep[2];
                        }
                        rep[2] = rep[1];
                    }
                    rep[1] = rep[0];
                    rep[0] = d;
                }
                len = length(1332, pos_state);
                state = state < 7 ? 8 : 11;
                if (rep[0] > pos) return corrupt();
            }
            for (uint32_t i = 0; i < len; ++i) {
                if (pos >= limit || pos >= declared) return corrupt();
                out[pos] = previous = out[pos - rep[0]];
                ++pos;
            }
        }
        if (in->input_available <= 0) {
            *decoded = pos;
            return false;
        }
    }
    *decoded = pos;
    return true;
}

}  // namespace tarno_test
