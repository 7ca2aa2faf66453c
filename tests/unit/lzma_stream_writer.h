// Test helper: writes LZMA-alone streams symbol by symbol (literal, match, repeated match, short repeat, end
// marker), also streams that no real encoder would make (a repeated match first, a distance beyond the data,
// lc + lp of 5). Same model layout as the decoder; the peer tests against liblzma keep both honest.
#pragma once

#include <stdint.h>

#include <vector>

namespace tarno_test {

// Range-codes LZMA symbols with adaptive bit models while keeping the plain bytes those symbols
// stand for. A public symbol call picks its models from state_, reps_ and the length of data_,
// passes the bits through encode_bit, and then, except for the end marker, updates that context
// for the next symbol. Bits narrow range_ and raise low_, and shift_low moves settled bytes into
// coded_. Call finish() once, last, because its flush appends bytes to coded_.
class lzma_stream_writer {
public:
    // The default size of all ones means "unknown" in the LZMA-alone header, so such a stream
    // needs end_marker(). With lc 3 and lp 0 the table has 1846 + 0x300 * 8 = 7990 entries, each
    // starting at 0x400, an even chance out of 2048.
    lzma_stream_writer(uint32_t lc, uint32_t lp, uint32_t pb, uint32_t dictionary_size = 1u << 20,
                       uint64_t declared_size = ~0ull)
        : lc_(lc), lp_(lp), pb_(pb), probs_(1846 + (0x300u << (lc + lp)), 0x400) {
        // One byte packs the three settings: lc 3, lp 0, pb 2 gives 3 + 9 * 10 = 93.
        header_.push_back(static_cast<uint8_t>(lc + 9 * (lp + 5 * pb)));
        for (int i = 0; i < 4; ++i) header_.push_back(static_cast<uint8_t>(dictionary_size >> (8 * i)));
        for (int i = 0; i < 8; ++i) header_.push_back(static_cast<uint8_t>(declared_size >> (8 * i)));
    }

    // The bytes a decoder should produce for what was written so far (0 where a source lies before the start).
    const std::vector<uint8_t>& data() const { return data_; }

    void literal(uint8_t byte) {
        encode_bit(probs_[0 + (state_ << 4) + pos_state()], 0);
        uint32_t previous = data_.empty() ? 0 : data_.back();
        // The context joins the low lp_ bits of the position with the high lc_ bits of the
        // previous byte. With lc 3, lp 0 and a previous byte of 0x41, the context is 2 and the
        // table starts at 1846 + 0x600.
        uint16_t* lit = &probs_[1846 + 0x300 * (((pos() & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_)))];
        uint32_t symbol = 1;
        if (state_ < 7) {
            for (int i = 7; i >= 0; --i) {
                uint32_t bit = (byte >> i) & 1;
                encode_bit(lit[symbol], bit);
                symbol = (symbol << 1) | bit;
            }
        } else {
            // After a match the literal is coded against the byte at the last distance. While the
            // bits agree, index picks a table by match_bit. The first differing bit still uses
            // that table, and later bits use the plain one.
            uint32_t match = byte_back(reps_[0]);
            bool agree = true;
            for (int i = 7; i >= 0; --i) {
                uint32_t bit = (byte >> i) & 1;
                uint32_t match_bit = (match >> i) & 1;
                uint32_t index = agree ? 0x100 + (match_bit << 8) + symbol : symbol;
                encode_bit(lit[index], bit);
                symbol = (symbol << 1) | bit;
                if (match_bit != bit) agree = false;
            }
        }
        data_.push_back(byte);
        // Literals step the state back towards 0: after a match, 7 becomes 4, then 1, then 0.
        state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
    }

    // A new match `distance` bytes back (1 = the previous byte) of `length` (2..273) bytes.
    void match(uint32_t distance, uint32_t length) {
        encode_bit(probs_[0 + (state_ << 4) + pos_state()], 1);
        encode_bit(probs_[192 + state_], 0);
        // The length goes before the distance because the slot tree depends on it. data_ must not
        // grow until both are coded, since pos_state() is read from its size.
        encode_length(818, length);
        encode_distance(distance - 1, length);
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = distance;
        state_ = state_ < 7 ? 7 : 10;
        copy(distance, length);
    }

    // A repeated match with distance number `which` (0..3).
    void rep(int which, uint32_t length) {
        encode_bit(probs_[0 + (state_ << 4) + pos_state()], 1);
        encode_bit(probs_[192 + state_], 1);
        if (which == 0) {
            encode_bit(probs_[204 + state_], 0);
            encode_bit(probs_[240 + (state_ << 4) + pos_state()], 1);
        } else {
            encode_bit(probs_[204 + state_], 1);
            // Saved before the shift overwrites it. Distances a, b, c, d become c, a, b, d for
            // number 2 and d, a, b, c for number 3.
            uint32_t d = reps_[which];
            if (which == 1) {
                encode_bit(probs_[216 + state_], 0);
            } else {
                encode_bit(probs_[216 + state_], 1);
                encode_bit(probs_[228 + state_], which == 3);
                if (which == 3) reps_[3] = reps_[2];
                reps_[2] = reps_[1];
            }
            reps_[1] = reps_[0];
            reps_[0] = d;
        }
        encode_length(1332, length);
        state_ = state_ < 7 ? 8 : 11;
        copy(reps_[0], length);
    }

    // Copies one byte from the latest distance. No length is coded and the order of reps_ stays.
    void short_rep() {
        encode_bit(probs_[0 + (state_ << 4) + pos_state()], 1);
        encode_bit(probs_[192 + state_], 1);
        encode_bit(probs_[204 + state_], 0);
        encode_bit(probs_[240 + (state_ << 4) + pos_state()], 0);
        state_ = state_ < 7 ? 9 : 11;
        copy(reps_[0], 1);
    }

    // Coded directly and not through match(), so data_, state_ and reps_ stay as they were.
    void end_marker() {
        encode_bit(probs_[0 + (state_ << 4) + pos_state()], 1);
        encode_bit(probs_[192 + state_], 0);
        encode_length(818, 2);
        encode_distance(0xFFFFFFFFu, 2);
    }

    // Header, range-coded data (flushed).
    std::vector<uint8_t> finish() {
        // Five shifts push out the held byte and the four bytes left in low_.
        for (int i = 0; i < 5; ++i) shift_low();
        std::vector<uint8_t> stream = header_;
        stream.insert(stream.end(), coded_.begin(), coded_.end());
        return stream;
    }

private:
    uint32_t pos() const { return static_cast<uint32_t>(data_.size()); }
    uint32_t pos_state() const { return pos() & ((1u << pb_) - 1); }
    uint8_t byte_back(uint32_t distance) const { return distance <= pos() ? data_[pos() - distance] : 0; }

    // The position grows with each byte, so an overlapping copy repeats itself: after "ab",
    // distance 2 and length 5 append "ababa".
    void copy(uint32_t distance, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) data_.push_back(byte_back(distance));
    }

    // The newest byte is held back because a later carry can still change it, and a run of 0xFF
    // after it is merely counted. With cache_ 0x12, cache_size_ 3 and a carry, the output is 0x13
    // 0x00 0x00.
    void shift_low() {
        if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            uint8_t carry = static_cast<uint8_t>(low_ >> 32);
            uint8_t temp = cache_;
            do {
                coded_.push_back(static_cast<uint8_t>(temp + carry));
                temp = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = static_cast<uint8_t>(low_ >> 24);
        }
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
    // prob is the chance of a 0 out of 2048. From 1024, a 0 moves it to 1056 and a 1 to 992. The
    // shift by 5 keeps it within 31..2017, so neither part of the range becomes empty.
    void encode_bit(uint16_t& prob, uint32_t bit) {
        uint32_t bound = (range_ >> 11) * prob;
        if (bit == 0) {
            range_ = bound;
            prob = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
        } else {
            low_ += bound;
            range_ -= bound;
            prob = static_cast<uint16_t>(prob - (prob >> 5));
        }
        normalize();
    }
    void encode_tree(uint32_t base, uint32_t bits, uint32_t value) {
        uint32_t m = 1;
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
            uint32_t bit = (value >> i) & 1;
            encode_bit(probs_[base + m], bit);
            m = (m << 1) | bit;
        }
    }
    // Lowest bit first, unlike encode_tree: value 6 in 3 bits visits nodes 1, 2 and 5.
    void encode_reverse(uint32_t base, uint32_t bits, uint32_t value) {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; ++i) {
            uint32_t bit = (value >> i) & 1;
            encode_bit(probs_[base + m], bit);
            m = (m << 1) | bit;
        }
    }
    // Lengths 2..9, 10..17 and 18..273 use separate trees. A coder takes 2 + 128 + 128 + 256 = 514
    // entries, which is why the second one starts at 818 + 514 = 1332.
    void encode_length(uint32_t coder, uint32_t length) {
        uint32_t v = length - 2;
        if (v < 8) {
            encode_bit(probs_[coder + 0], 0);
            encode_tree(coder + 2 + (pos_state() << 3), 3, v);
        } else if (v < 16) {
            encode_bit(probs_[coder + 0], 1);
            encode_bit(probs_[coder + 1], 0);
            encode_tree(coder + 130 + (pos_state() << 3), 3, v - 8);
        } else {
            encode_bit(probs_[coder + 0], 1);
            encode_bit(probs_[coder + 1], 1);
            encode_tree(coder + 258, 8, v - 16);
        }
    }
    void encode_distance(uint32_t coded, uint32_t length) {
        uint32_t length_state = length - 2 < 3 ? length - 2 : 3;
        uint32_t slot;
        if (coded < 4) {
            slot = coded;
        } else {
            // The slot holds the bit count and the second highest bit. Coded 100 has 7 bits, so
            // its slot is 13, footer 5, base 96 and reduced 4.
            uint32_t n = 32 - __builtin_clz(coded);
            slot = ((n - 1) << 1) | ((coded >> (n - 2)) & 1);
        }
        encode_tree(432 + (length_state << 6), 6, slot);
        if (slot < 4) return;
        uint32_t footer = (slot >> 1) - 1;
        uint32_t base = (2 | (slot & 1)) << footer;
        uint32_t reduced = coded - base;
        if (slot < 14) {
            encode_reverse(688 + base - slot - 1, footer, reduced);
        } else {
            // The middle bits are coded at even odds without a model, and the lowest four go
            // through the shared tree at 802.
            for (int i = static_cast<int>(footer) - 5; i >= 0; --i) {
                range_ >>= 1;
                if ((reduced >> (i + 4)) & 1) low_ += range_;
                normalize();
            }
            encode_reverse(802, 4, reduced & 15);
        }
    }

    uint32_t lc_, lp_, pb_;
    std::vector<uint16_t> probs_;
    std::vector<uint8_t> header_, coded_, data_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
};

}  // namespace tarno_test
