// LZMA decoder and stage heap: peer streams from liblzma and xz over machine code, crafted edge cases, the
// slow reference decoder on damaged streams, the output and in-place bounds, and the payload step.
#include <gtest/gtest.h>

#include <cstring>

#include "decompressor/image_payload.h"
#include "decompressor/lzma_decoder.h"
#include "decompressor/lzma_inplace_check.h"
#include "decompressor/stage_heap.h"
#include "tests/unit/lzma_reference_decoder.h"
#include "tests/unit/lzma_stream_writer.h"
#include "tests/unit/lzma_test_support.h"

using namespace tarno;
using namespace tarno_test;

namespace {

// What one decode leaves behind, in a form two decoders can be compared by. `output` is cut to
// `decoded` bytes. The refill and in-place helpers leave `consumed` at 0, so compare it just
// between `decode` and `decode_reference`.
struct decode_outcome {
    bool ok = false;
    uint32_t decoded = 0;
    size_t consumed = 0;
    std::vector<std::string> reports;
    std::vector<uint8_t> output;
};

// Decodes with the fast decoder into a buffer of exactly `limit` bytes (ASan sees any write beyond it).
decode_outcome decode(const std::vector<uint8_t>& stream, uint32_t limit) {
    reset_stage_heap();
    // The report list is shared by all decodes, so it is emptied before each one and copied into
    // the outcome afterwards.
    reports().clear();
    decode_outcome r;
    r.output.assign(limit, 0);
    lzma_input_record in = memory_input(stream.data(), static_cast<uint32_t>(stream.size()));
    r.ok = lzma_decode_stream(&in, r.output.data(), limit, &r.decoded);
    r.consumed = static_cast<size_t>(in.input_next - stream.data());
    r.reports = reports();
    // Drops the untouched zero tail, so a comparison of two outputs covers written bytes and
    // nothing else.
    r.output.resize(r.decoded);
    // Holds on failure too: whichever way the decoder leaves, its model block has to be released.
    EXPECT_EQ(stage_heap_live_blocks, 0u);
    // The cursor is still 0 when no allocation succeeded, as after a bad header, and back at the
    // base once the last block is freed.
    EXPECT_TRUE(stage_heap_cursor == 0 || stage_heap_cursor == stage_heap_base) << "the heap is left empty";
    return r;
}

// Same buffer and input setup as `decode`, so the outcomes can be compared field by field. No heap
// reset is needed, since the reference keeps its probabilities in a vector.
decode_outcome decode_reference(const std::vector<uint8_t>& stream, uint32_t limit) {
    reports().clear();
    decode_outcome r;
    r.output.assign(limit, 0);
    lzma_input_record in = memory_input(stream.data(), static_cast<uint32_t>(stream.size()));
    r.ok = reference_decode(&in, r.output.data(), limit, &r.decoded);
    r.consumed = static_cast<size_t>(in.input_next - stream.data());
    r.reports = reports();
    r.output.resize(r.decoded);
    return r;
}

// The limit is exactly the expected size, so a passing stream also shows that the decoder needs no
// room past its last byte. A failed ASSERT here leaves this helper, not the calling test.
void expect_decodes_to(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    ASSERT_FALSE(stream.empty()) << "no stream made";
    decode_outcome r = decode(stream, static_cast<uint32_t>(expected.size()));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.reports.empty()) << r.reports.front();
    ASSERT_EQ(r.decoded, expected.size());
    EXPECT_TRUE(r.output == expected) << "decoded bytes differ";
    // Each decision normalises first, so when the encoder's last decision normalised, its final flush byte
    // is never needed.
    EXPECT_LE(r.consumed, stream.size());
    // Together with the line above, a stream of 100 bytes may show 99 or 100 consumed. The 1 is
    // added on the left because subtracting it from an unsigned size could wrap.
    EXPECT_GE(r.consumed + 1, stream.size());
}

// Built on first use and kept until the program ends, so callers may hold the reference and the
// tests compare against the same bytes.
const std::vector<uint8_t>& code_sample() {
    static const std::vector<uint8_t> v = machine_code(0x10000, 256 * 1024);
    return v;
}

// Inputs at the extremes: nothing at all, a single literal, one endless run, bytes with next to no
// matches, and text whose lines repeat with a period of 17.
std::vector<std::pair<std::string, std::vector<uint8_t>>> small_inputs() {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "mov eax, [ebp+" + std::to_string(i % 17) + "]\n";
    return {
        {"empty", {}},
        {"one byte", {0x90}},
        {"zeros", std::vector<uint8_t>(100000, 0)},
        {"random", random_bytes(40000, 7)},
        {"text", std::vector<uint8_t>(text.begin(), text.end())},
        {"code", machine_code(0x2000, 3000, "/usr/lib32/libm.so.6")},
    };
}

// ---------------------------------------------------------------- stage heap

TEST(StageHeap, AllocationRules) {
    reset_stage_heap();
    alignas(8) static uint8_t area[64];
    stage_heap_base = reinterpret_cast<uintptr_t>(area);
    stage_heap_limit = stage_heap_base + sizeof area;

    EXPECT_EQ(stage_heap_alloc(0x80000000u), nullptr);
    EXPECT_EQ(stage_heap_alloc(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(stage_heap_cursor, 0u);
    EXPECT_EQ(stage_heap_alloc(64), nullptr) << "an end exactly at the limit is refused";
    EXPECT_EQ(stage_heap_live_blocks, 0u);

    void* a = stage_heap_alloc(3);
    void* b = stage_heap_alloc(5);
    void* c = stage_heap_alloc(9);
    EXPECT_EQ(a, area);
    EXPECT_EQ(b, area + 8);
    EXPECT_EQ(c, area + 16);
    EXPECT_EQ(stage_heap_live_blocks, 3u);

    // Two of three released, with room left: the next block still follows the last one.
    stage_heap_free(b);
    stage_heap_free(c);
    EXPECT_EQ(stage_heap_live_blocks, 1u);
    EXPECT_EQ(stage_heap_cursor, reinterpret_cast<uintptr_t>(area + 25));
    EXPECT_EQ(stage_heap_alloc(1), area + 32) << "two of three released: still not empty";

    // Cursor at area + 33: the next block starts at area + 40.
    EXPECT_EQ(stage_heap_alloc(64 - 40), nullptr) << "an end exactly at the limit is refused";
    EXPECT_EQ(stage_heap_alloc(64 - 41), area + 40) << "the last byte below the limit is never handed out";
    EXPECT_EQ(stage_heap_live_blocks, 3u);
    stage_heap_free(nullptr);
    stage_heap_free(nullptr);
    EXPECT_EQ(stage_heap_live_blocks, 1u);
    EXPECT_NE(stage_heap_cursor, stage_heap_base);
    stage_heap_free(a);
    EXPECT_EQ(stage_heap_live_blocks, 0u);
    EXPECT_EQ(stage_heap_cursor, stage_heap_base);
    EXPECT_EQ(stage_heap_alloc(3), area) << "all released: allocation starts at the base again";
    stage_heap_free(nullptr);
    stage_heap_free(nullptr);  // one release too many does not wrap the count
    EXPECT_EQ(stage_heap_live_blocks, 0u);
    EXPECT_EQ(stage_heap_alloc(3), area);
}

TEST(StageHeap, NoLimitAndWrap) {
    reset_stage_heap();
    // The base is 16 bytes below the top of the address space, so a 32-byte block would end at
    // address 16 after wrapping. A plain comparison of the end with a limit would not notice that.
    stage_heap_base = ~static_cast<uintptr_t>(0) - 15;
    EXPECT_EQ(stage_heap_alloc(32), nullptr) << "a block that wraps around the address space";
    // The refused request left the cursor at 0, so the new base still takes effect.
    stage_heap_base = 0x1000;
    // The address is made up and nothing may be written through it; the test looks at the
    // arithmetic alone.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stage_heap_alloc(0x7FFFFFFF)), 0x1000u) << "no limit";
    // Drops the made-up base, so that no later allocation can land on it.
    reset_stage_heap();
}

// A model has 1846 fixed entries plus 0x300 for each of the 2^(lc + lp) literal contexts, at two
// bytes each. For lc 3 and lp 0 that is (1846 + 768 * 8) * 2 = 15980.
TEST(StageHeap, ModelSizes) {
    EXPECT_EQ(lzma_model_bytes(3, 0), 15980u);
    EXPECT_EQ(lzma_model_bytes(4, 1), 52844u);
    EXPECT_EQ(lzma_model_bytes(3, 3), 101996u);
}

// ---------------------------------------------------------------- peer streams

TEST(LzmaPeer, LiblzmaPresets) {
    for (const char* preset : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0e", "6e", "9e"}) {
        SCOPED_TRACE(preset);
        expect_decodes_to(liblzma_stream(code_sample(), "alone", preset), code_sample());
    }
}

TEST(LzmaPeer, LiblzmaSmallInputs) {
    for (const auto& [name, input] : small_inputs()) {
        SCOPED_TRACE(name);
        // An "alone" stream stops at an end marker and a "sized" one at its declared size, so the
        // pair covers both normal ways out of the decoding loop.
        expect_decodes_to(liblzma_stream(input, "alone", "6"), input);
        expect_decodes_to(liblzma_stream(input, "sized", "6"), input);
    }
}

TEST(LzmaPeer, LiteralPositionAndDictionaryChoices) {
    struct choice {
        int lc, lp, pb;
        long dictionary;
    };
    const choice table[] = {{0, 0, 0, 4096}, {3, 0, 2, 1 << 16}, {4, 0, 4, 1 << 20}, {0, 4, 0, 4096},
                            {1, 3, 1, 100000}, {2, 2, 3, 1 << 22}, {0, 0, 4, 12345}, {3, 1, 0, 1 << 26}};
    const std::vector<uint8_t> input = machine_code(0x30000, 128 * 1024, "/usr/lib32/libstdc++.so.6");
    for (const choice& c : table) {
        SCOPED_TRACE(testing::Message() << "lc " << c.lc << " lp " << c.lp << " pb " << c.pb << " dict "
                                        << c.dictionary);
        expect_decodes_to(liblzma_stream(input, "alone", "6", c.lc, c.lp, c.pb, c.dictionary), input);
        expect_decodes_to(liblzma_stream(input, "sized", "2", c.lc, c.lp, c.pb, c.dictionary), input);
    }
}

TEST(LzmaPeer, XzLzmaFormat) {
    for (const char* options : {"-0", "-3", "-6", "-9", "-9e", "--lzma1=preset=6,lc=0,lp=2,pb=0",
                                "--lzma1=preset=1,lc=4,lp=0,pb=4,dict=64KiB"}) {
        // Names the option string in a failure message, since all rounds share the same input.
        SCOPED_TRACE(options);
        expect_decodes_to(xz_stream(code_sample(), options), code_sample());
    }
}

TEST(LzmaPeer, LargerCodeSample) {
    std::vector<uint8_t> input = machine_code(0, 1 << 21, "/usr/lib32/libstdc++.so.6");
    std::vector<uint8_t> more = machine_code(0, 1 << 20);
    // Two samples in one stream let matches reach back across the join; the 64 MiB dictionary of
    // preset 9 covers the whole input.
    input.insert(input.end(), more.begin(), more.end());
    expect_decodes_to(liblzma_stream(input, "alone", "9e"), input);
}

TEST(LzmaPeer, ReferenceDecoderAgrees) {
    // range_decode_bit, one call per decision, decodes the peer's stream too.
    const std::vector<uint8_t> stream = liblzma_stream(code_sample(), "alone", "6");
    // The damage tests use the reference decoder as their yardstick, so it first has to prove
    // itself on a stream from an independent encoder.
    decode_outcome r = decode_reference(stream, static_cast<uint32_t>(code_sample().size()));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.output == code_sample());
    EXPECT_GE(r.consumed + 1, stream.size());
}

// ---------------------------------------------------------------- crafted edge cases

TEST(LzmaEdge, PropertiesByte) {
    lzma_stream_writer w(0, 0, 0);
    w.literal('x');
    w.end_marker();
    std::vector<uint8_t> s = w.finish();

    // The properties byte is (pb * 5 + lp) * 9 + lc. Its largest value is (4 * 5 + 4) * 9 + 8 =
    // 224, so 225 is the first one out of range.
    s[0] = 225;
    decode_outcome r = decode(s, 16);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reports, std::vector<std::string>{"bad header"});
    // 13 bytes are one of properties, four of dictionary size and eight of declared size.
    EXPECT_EQ(r.consumed, 13u) << "the header is read whole before the test";

    s[0] = 224;  // lc 8, lp 4, pb 4: a model of over 6 MB
    r = decode(s, 16);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.reports.empty()) << "a model too large for the heap is no report";
}

TEST(LzmaEdge, LiteralContextOfFiveFitsSixDoesNot) {
    // The pairs are 5 and 0, 4 and 1, 3 and 2. The model size depends on the sum alone, so each
    // takes 52844 bytes and stays below 64 KiB.
    for (uint32_t lp = 0; lp <= 2; ++lp) {
        const uint32_t lc = 5 - lp;
        lzma_stream_writer w(lc, lp, 1);
        const std::vector<uint8_t> text = machine_code(0x4000, 2000);
        for (uint8_t b : text) w.literal(b);
        w.match(100, 50);
        w.end_marker();
        SCOPED_TRACE(lc);
        expect_decodes_to(w.finish(), w.data());
    }
    // lc + lp is 6 here, which doubles the literal tables and brings the model to 101996 bytes. As
    // with the properties byte 224, the refusal comes without a report.
    lzma_stream_writer six(4, 2, 0);
    six.literal(1);
    six.end_marker();
    decode_outcome r = decode(six.finish(), 4);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.reports.empty());
}

TEST(LzmaEdge, DictionarySizeZeroActsAsOne) {
    lzma_stream_writer one(3, 0, 2, 0);
    one.literal('a');
    // Distance 1 is the one distance that a dictionary of 1 allows: one literal and 20 copies make
    // 21 bytes.
    one.match(1, 20);
    one.end_marker();
    expect_decodes_to(one.finish(), std::vector<uint8_t>(21, 'a'));

    lzma_stream_writer two(3, 0, 2, 0);
    two.literal('a');
    two.literal('b');
    // Two bytes are out, so distance 2 passes the position test and the refusal has to come from
    // the dictionary size.
    two.match(2, 4);
    two.end_marker();
    decode_outcome r = decode(two.finish(), 64);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reports, std::vector<std::string>{"LZMA data is corrupt"});
    // The two literals before the refused match still count as decoded.
    EXPECT_EQ(r.decoded, 2u);
}

TEST(LzmaEdge, DeclaredSize) {
    struct row {
        const char* name;
        uint64_t declared;
        uint32_t match_length;
        bool marker;
        bool ok;
        uint32_t decoded;
    };
    // Three literals then a match of the given length from distance 3.
    const row table[] = {
        {"ends at the size without a marker", 3 + 10, 10, false, true, 13},
        {"match one byte past the size", 3 + 9, 10, false, false, 12},
        {"match far past the size", 5, 200, false, false, 5},
        {"marker before the size", 100, 10, true, true, 13},
        {"size zero", 0, 10, false, true, 0},
    };
    // Worked rows: with size 12 the ten-byte match writes nine bytes and is refused at the tenth,
    // and with size 5 it writes two of its 200. A marker after 13 of 100 declared bytes is a
    // normal end. Size zero never enters the loop, so the symbols in the stream are not decoded.
    for (const row& t : table) {
        SCOPED_TRACE(t.name);
        lzma_stream_writer w(3, 0, 2, 1 << 16, t.declared);
        w.literal('x');
        w.literal('y');
        w.literal('z');
        w.match(3, t.match_length);
        if (t.marker) w.end_marker();
        // 256 is larger than any declared size in the table, so the declared size and not the
        // output limit decides each row.
        decode_outcome r = decode(w.finish(), 256);
        EXPECT_EQ(r.ok, t.ok);
        EXPECT_EQ(r.decoded, t.decoded);
        EXPECT_EQ(r.reports.empty(), t.ok);
        if (!t.ok) { EXPECT_EQ(r.reports, std::vector<std::string>{"LZMA data is corrupt"}); }
        // Also checked on the failing rows: what was written before the refusal must be the true
        // start of the text.
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), w.data().begin()));
    }
}

TEST(LzmaEdge, RepeatedMatchFirst) {
    // The four repeat distances start at 1, and at position 0 even distance 1 points before the
    // output. Each kind takes its own path through the decisions and must be refused before it
    // writes.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        lzma_stream_writer w(3, 0, 2);
        if (kind == 0) w.rep(0, 5);
        if (kind == 1) w.short_rep();
        if (kind == 2) w.rep(2, 3);
        w.end_marker();
        decode_outcome r = decode(w.finish(), 64);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reports, std::vector<std::string>{"LZMA data is corrupt"});
        EXPECT_EQ(r.decoded, 0u);
    }
    lzma_stream_writer after(3, 0, 2);
    after.literal('q');
    // With one literal out, the initial distance of 1 becomes usable although no match has set it.
    // The count is 1 + 4 + 1 = 6 bytes.
    after.rep(0, 4);
    after.short_rep();
    after.end_marker();
    expect_decodes_to(after.finish(), std::vector<uint8_t>(6, 'q'));
}

TEST(LzmaEdge, DistanceUpToPosition) {
    lzma_stream_writer ok(3, 0, 2);
    for (uint8_t b : {'a', 'b', 'c', 'd'}) ok.literal(b);
    ok.match(4, 6);  // copies from output[0]
    ok.end_marker();
    expect_decodes_to(ok.finish(), std::vector<uint8_t>{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b'});

    lzma_stream_writer bad(3, 0, 2);
    for (uint8_t b : {'a', 'b', 'c', 'd'}) bad.literal(b);
    // With four bytes out, distance 5 would read the byte before the output buffer.
    bad.match(5, 6);
    bad.end_marker();
    decode_outcome r = decode(bad.finish(), 64);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reports, std::vector<std::string>{"LZMA data is corrupt"});
    EXPECT_EQ(r.decoded, 4u);
}

TEST(LzmaEdge, OverlappingLongestMatchAndAllDistanceForms) {
    lzma_stream_writer w(3, 0, 2, 1u << 24);
    w.literal('z');
    // 273 is the longest length the format can code: 2 + 16 + 255. At distance 1 each byte copied
    // is the one just written, so a block copy would give a wrong result.
    w.match(1, 273);
    std::vector<uint8_t> expected(274, 'z');
    // Checks the writer's own record of the text first, because the final comparison relies on it.
    EXPECT_TRUE(w.data() == expected);
    // Distances of every slot form: small, reverse-tree, direct bits with align; all four repeats; matched
    // literals after matches.
    const std::vector<uint8_t> filler = random_bytes(70000, 3);
    // The filler makes distance 70000 reachable, and as its bytes are random, a wrong distance
    // shows up as wrong output.
    for (uint8_t b : filler) w.literal(b);
    // The stream holds the distance less one. 128 is coded as 127, the top of slot 13 and of the
    // reverse trees; 1000 is coded as 999 in slot 19, the first in this list to use direct bits.
    for (uint32_t d : {2u, 3u, 4u, 5u, 7u, 12u, 100u, 127u, 128u, 1000u, 65535u, 65536u, 70000u}) {
        w.match(d, 2 + d % 30);
        w.literal(static_cast<uint8_t>(d));
        // The repeats also run through the length ranges: 3 is in the short one, 10 and 17 are the
        // ends of the middle one, and 273 is the top of the long one.
        w.rep(1, 3);
        w.rep(2, 10);
        w.rep(3, 17);
        w.rep(0, 273);
        w.short_rep();
        // Follows a short repeat, so this literal is coded against the byte at the repeat
        // distance, like the one right after the match.
        w.literal(0x55);
    }
    w.end_marker();
    expect_decodes_to(w.finish(), w.data());
}

// ---------------------------------------------------------------- input exhaustion

namespace refill_source {
// The callback takes no context argument, so its source lives in these variables. `refilled_input`
// sets them all, and one source can be active at a time.
const uint8_t* data;
size_t length, offset;
int32_t chunk;
int32_t at_end;  // what the callback returns once the data is used up
int32_t fill(uint8_t* buffer, uint32_t count) {
    if (offset >= length) return at_end;
    // The smallest of three bounds: the chunk under test, the room the caller offers and what is
    // left of the stream.
    size_t n = std::min<size_t>({static_cast<size_t>(chunk), count, length - offset});
    std::memcpy(buffer, data + offset, n);
    offset += n;
    return static_cast<int32_t>(n);
}
}  // namespace refill_source

// Input through a refill callback that serves the stream in chunks and then returns `at_end`.
lzma_input_record refilled_input(const std::vector<uint8_t>& stream, int32_t chunk, int32_t at_end,
                                 std::vector<uint8_t>& buffer) {
    // Neither the stream nor `buffer` is owned here: the record and the callback point into them,
    // so both must outlive the decode.
    refill_source::data = stream.data();
    refill_source::length = stream.size();
    refill_source::offset = 0;
    refill_source::chunk = chunk;
    refill_source::at_end = at_end;
    buffer.assign(0x10000, 0);
    lzma_input_record in{};
    in.input_refill_fn = refill_source::fill;
    in.input_start = buffer.data();
    // An empty window makes the very first read go through the callback.
    in.input_next = in.input_end = buffer.data();
    // Must be positive, because the decoders take a value of 0 or less as the end of the input and
    // give up.
    in.input_available = 1;
    in.input_error_fn = record_report;
    return in;
}

// `consumed` stays 0 here: `input_next` points into the refill buffer and says nothing about the
// place in the stream.
decode_outcome decode_refilled(const std::vector<uint8_t>& stream, int32_t chunk, int32_t at_end, uint32_t limit,
                               bool reference = false) {
    reset_stage_heap();
    reports().clear();
    std::vector<uint8_t> buffer;
    lzma_input_record in = refilled_input(stream, chunk, at_end, buffer);
    decode_outcome r;
    r.output.assign(limit, 0);
    r.ok = reference ? reference_decode(&in, r.output.data(), limit, &r.decoded)
                     : lzma_decode_stream(&in, r.output.data(), limit, &r.decoded);
    r.reports = reports();
    r.output.resize(r.decoded);
    return r;
}

TEST(LzmaInput, RefilledInChunks) {
    const std::vector<uint8_t> stream = liblzma_stream(code_sample(), "alone", "6");
    // With chunk 1 the window runs dry after each byte, so a refill can fall at any point within a
    // decision; 0x10000 fills the whole buffer at once.
    for (int32_t chunk : {1, 7, 4096, 0x10000}) {
        SCOPED_TRACE(chunk);
        decode_outcome r = decode_refilled(stream, chunk, 0, static_cast<uint32_t>(code_sample().size()));
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.reports.empty());
        EXPECT_TRUE(r.output == code_sample());
    }
}

TEST(LzmaInput, UnexpectedEndReportedPerByteThenFailure) {
    const std::vector<uint8_t> full = liblzma_stream(code_sample(), "alone", "6");
    // The cuts fall after the dictionary size (5), after the header (13), inside the code bytes
    // (15), right after them (18), early in the data (40 and 1000) and one byte before the end.
    for (size_t cut : {size_t{5}, size_t{13}, size_t{15}, size_t{18}, size_t{40}, size_t{1000}, full.size() - 1}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> stream(full.begin(), full.begin() + cut);
        const uint32_t limit = static_cast<uint32_t>(code_sample().size());
        // After the end every read takes the byte at input_start again: the stream's first byte with
        // input_fill_none, the last chunk's first byte with the refill; the reference shows each road.
        decode_outcome none = decode(stream, limit);
        decode_outcome none_ref = decode_reference(stream, limit);
        decode_outcome zero = decode_refilled(stream, 0x1000, 0, limit);
        decode_outcome zero_ref = decode_refilled(stream, 0x1000, 0, limit, true);
        // Far from the end the match in progress cannot end the stream; one byte short, an end marker
        // completed on the repeated byte ends it normally, as the reference shows.
        EXPECT_EQ(none.ok, none_ref.ok);
        EXPECT_EQ(zero.ok, zero_ref.ok);
        for (const decode_outcome* r : {&none, &zero}) {
            if (cut <= 1000) {
                EXPECT_FALSE(r->ok);
            }
            ASSERT_FALSE(r->reports.empty());
            EXPECT_EQ(r->reports.front(), "unexpected EOF");
        }
        EXPECT_EQ(none.reports, none_ref.reports) << "one report for every byte read past the end";
        EXPECT_EQ(none.decoded, none_ref.decoded);
        EXPECT_TRUE(none.output == none_ref.output);
        EXPECT_EQ(zero.reports, zero_ref.reports);
        EXPECT_EQ(zero.decoded, zero_ref.decoded);
        EXPECT_TRUE(zero.output == zero_ref.output);
    }
}

TEST(LzmaInput, MissingCodeBytes) {
    lzma_stream_writer w(3, 0, 2, 1 << 16, 0);
    std::vector<uint8_t> header = w.finish();
    header.resize(13);  // declared size 0, the five code bytes missing
    // The code bytes are read before the declared size is looked at, so even an empty stream needs
    // them: one report for each of the five.
    decode_outcome r = decode(header, 4);
    EXPECT_EQ(r.reports, std::vector<std::string>(5, "unexpected EOF"));
    EXPECT_EQ(r.decoded, 0u);
}

// ---------------------------------------------------------------- damaged streams against the reference

TEST(LzmaDamage, FastDecoderMatchesReference) {
    const std::vector<uint8_t> input = machine_code(0x8000, 24 * 1024);
    const std::vector<std::vector<uint8_t>> streams = {liblzma_stream(input, "alone", "6"),
                                                       liblzma_stream(input, "sized", "1", 0, 2, 1)};
    // A fixed seed gives the same damage on each run, so the round and byte in a failure message
    // are enough to repeat it.
    std::mt19937 rng(11);
    for (const auto& clean : streams) {
        ASSERT_FALSE(clean.empty());
        for (int round = 0; round < 300; ++round) {
            std::vector<uint8_t> s = clean;
            // Starts at 13 to leave the header intact; otherwise many rounds would end at the
            // properties or size checks and not reach the decoding loop.
            const size_t at = 13 + rng() % (s.size() - 13);
            s[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
            // Every third round also cuts the stream, possibly before the flipped bit, and so
            // mixes running out of input with wrong data.
            if (round % 3 == 0) s.resize(13 + rng() % (s.size() - 13));
            // Odd rounds leave room beyond the 24 KiB text, so a damaged stream can run on past
            // the original length; even rounds stop it there.
            const uint32_t limit = round % 2 ? 40000 : static_cast<uint32_t>(input.size());
            decode_outcome fast = decode(s, limit);
            decode_outcome ref = decode_reference(s, limit);
            SCOPED_TRACE(testing::Message() << "round " << round << " byte " << at);
            ASSERT_EQ(fast.ok, ref.ok);
            ASSERT_EQ(fast.decoded, ref.decoded);
            ASSERT_EQ(fast.reports, ref.reports);
            ASSERT_TRUE(fast.output == ref.output);
            // Equal consumption matters as well: a decoder could produce the same bytes and still
            // have read ahead.
            ASSERT_EQ(fast.consumed, ref.consumed);
        }
    }
}

// ---------------------------------------------------------------- output bounds and decoding in place

TEST(LzmaBounds, NeverBeyondTheLimit) {
    const std::vector<uint8_t> stream = liblzma_stream(code_sample(), "alone", "6");
    const uint32_t n = static_cast<uint32_t>(code_sample().size());
    // The stream carries no size, so `limit` is the one bound on the output. At 0 the first
    // literal is already refused.
    for (uint32_t limit : {n - 1, n - 100, 1000u, 1u, 0u}) {
        SCOPED_TRACE(limit);
        decode_outcome r = decode(stream, limit);  // buffer of exactly `limit` bytes: ASan guards the end
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reports, std::vector<std::string>{"LZMA data is corrupt"});
        EXPECT_EQ(r.decoded, limit) << "a match that crosses the limit writes up to it";
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), code_sample().begin()));
    }
}

// Stream at `offset` above the output start in one buffer.
decode_outcome decode_in_place(const std::vector<uint8_t>& stream, uint32_t offset, uint32_t unpacked) {
    reset_stage_heap();
    reports().clear();
    // Large enough for both the stream at its offset and the whole output; the two overlap, and
    // the output may overwrite input that has been read.
    std::vector<uint8_t> buffer(std::max<size_t>(offset + stream.size(), unpacked));
    std::memcpy(buffer.data() + offset, stream.data(), stream.size());
    lzma_input_record in = memory_input(buffer.data() + offset, static_cast<uint32_t>(stream.size()));
    decode_outcome r;
    r.ok = lzma_decode_stream(&in, buffer.data(), unpacked, &r.decoded);
    r.reports = reports();
    // Copied out before the shared buffer goes away, and cut to the decoded length because stream
    // bytes may follow.
    r.output.assign(buffer.begin(), buffer.begin() + r.decoded);
    return r;
}

TEST(LzmaBounds, InPlaceAtTheLargestLead) {
    const std::vector<uint8_t> stream = liblzma_stream(code_sample(), "alone", "9e");
    const uint32_t n = static_cast<uint32_t>(code_sample().size());
    std::vector<uint8_t> out(n);
    lzma_inplace_report rep{};
    ASSERT_TRUE(lzma_inplace_check(stream.data(), static_cast<uint32_t>(stream.size()), out.data(), n, &rep));
    EXPECT_TRUE(rep.end_marker);
    EXPECT_EQ(rep.decoded_bytes, n);
    EXPECT_EQ(rep.consumed_bytes, stream.size());
    EXPECT_EQ(rep.first_message, nullptr);
    // At the end of the decode the output leads the input by n less the stream size, so the
    // largest lead along the way cannot be smaller.
    EXPECT_GE(rep.largest_lead, static_cast<int64_t>(n) - static_cast<int64_t>(stream.size()));
    ASSERT_GT(rep.largest_lead, 0);

    // The lead serves directly as the stream's offset: moved up by that much, the unread input
    // stays ahead of the output throughout.
    const uint32_t lead = static_cast<uint32_t>(rep.largest_lead);
    decode_outcome fits = decode_in_place(stream, lead, n);
    EXPECT_TRUE(fits.ok);
    EXPECT_TRUE(fits.output == code_sample());

    decode_outcome tight = decode_in_place(stream, lead - 1, n);
    EXPECT_FALSE(tight.ok) << "one byte less and a write would reach unread input";
    EXPECT_EQ(tight.reports, std::vector<std::string>{"LZMA data is corrupt"});
    EXPECT_TRUE(std::equal(tight.output.begin(), tight.output.end(), code_sample().begin()))
        << "everything written before the refusal is right";

    // At offset 0 the output has just the 18 bytes of header and code bytes as a head start, and
    // compression soon uses that up.
    decode_outcome overlap = decode_in_place(stream, 0, n);
    EXPECT_FALSE(overlap.ok);
    EXPECT_EQ(overlap.reports, std::vector<std::string>{"LZMA data is corrupt"});
}

TEST(LzmaBounds, InplaceCheckReports) {
    lzma_inplace_report rep{};
    std::vector<uint8_t> out(64);
    std::vector<uint8_t> bad = {225, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    EXPECT_FALSE(lzma_inplace_check(bad.data(), static_cast<uint32_t>(bad.size()), out.data(), 64, &rep));
    EXPECT_STREQ(rep.first_message, "bad header");
    // `model_fits` tells the two silent-looking failures apart: a bad header leaves it true, a
    // model too large for the heap clears it.
    EXPECT_TRUE(rep.model_fits);
    bad[0] = 224;
    EXPECT_FALSE(lzma_inplace_check(bad.data(), static_cast<uint32_t>(bad.size()), out.data(), 64, &rep));
    EXPECT_FALSE(rep.model_fits);
    // The same report record is used again, so this also shows that the earlier message does not
    // linger.
    EXPECT_EQ(rep.first_message, nullptr);

    const std::vector<uint8_t> sized = liblzma_stream(code_sample(), "sized", "6");
    std::vector<uint8_t> big(code_sample().size());
    EXPECT_TRUE(lzma_inplace_check(sized.data(), static_cast<uint32_t>(sized.size()), big.data(),
                                   static_cast<uint32_t>(big.size()), &rep));
    EXPECT_FALSE(rep.end_marker);
    EXPECT_TRUE(big == code_sample());
    EXPECT_EQ(rep.consumed_bytes, sized.size());
    // Whole streams from the peer, whether or not their last flush byte is read, count as used up.
    for (const auto& [name, input] : small_inputs()) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> s = liblzma_stream(input, "alone", "6");
        // One byte more than the input, so the empty input still has a buffer and the limit is not
        // what ends the decode.
        std::vector<uint8_t> o(input.size() + 1);
        EXPECT_TRUE(lzma_inplace_check(s.data(), static_cast<uint32_t>(s.size()), o.data(),
                                       static_cast<uint32_t>(o.size()), &rep));
        EXPECT_EQ(rep.consumed_bytes, s.size());
        EXPECT_EQ(rep.decoded_bytes, input.size());
    }
    EXPECT_EQ(stage_heap_live_blocks, 0u);
}

// ---------------------------------------------------------------- the payload step

TEST(LzmaPayload, DecodesTheContainerAndArmsTheHeap) {
    std::vector<uint8_t> container = liblzma_stream(code_sample(), "alone", "6");
    const uint32_t n = static_cast<uint32_t>(code_sample().size());
    const uint32_t stream_bytes = static_cast<uint32_t>(container.size());
    // Appends the unpacked size after the stream, lowest byte first: 0x40000 becomes 00 00 04 00.
    for (int i = 0; i < 4; ++i) container.push_back(static_cast<uint8_t>(n >> (8 * i)));
    // The packed length in the record counts the four size bytes too.
    set_image_payload(container.data(), image_size_record{0, 0, stream_bytes + 4, n});

    // Leaves the heap without a base, so the payload step has to arm it with its own 64 KiB area.
    reset_stage_heap();
    reports().clear();
    std::vector<uint8_t> out(n);
    uint32_t decoded = 0;
    EXPECT_TRUE(decode_lzma_payload(out.data(), record_report, &decoded));
    EXPECT_EQ(decoded, n);
    EXPECT_TRUE(out == code_sample());
    EXPECT_EQ(stage_heap_base, reinterpret_cast<uintptr_t>(stage_heap_area));
    EXPECT_EQ(stage_heap_limit, stage_heap_base + 0x10000);
    EXPECT_EQ(stage_heap_live_blocks, 0u);

    // An armed heap is left as the main sequence set it.
    alignas(8) static uint8_t other[0x8000];
    // 32 KiB are enough here: the preset's lc 3 and lp 0 need a model of 15980 bytes.
    stage_heap_base = stage_heap_cursor = reinterpret_cast<uintptr_t>(other);
    stage_heap_limit = stage_heap_base + sizeof other;
    EXPECT_TRUE(decode_lzma_payload(out.data(), record_report, &decoded));
    EXPECT_EQ(stage_heap_base, reinterpret_cast<uintptr_t>(other));

    // The input length comes from the record: a shorter one is a truncated stream.
    set_image_payload(container.data(), image_size_record{0, 0, stream_bytes - 6, n});
    reports().clear();
    EXPECT_FALSE(decode_lzma_payload(out.data(), record_report, &decoded));
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().front(), "unexpected EOF");
    reset_stage_heap();
}

TEST(LzmaPayload, TheTrailerIsNotStreamInput) {
    // The last four bytes of the stream stand where the trailer goes: a decoder that took the trailer for
    // stream bytes would find exactly the bytes it needs and succeed. The record's input ends before them.
    const std::vector<uint8_t> stream = liblzma_stream(code_sample(), "alone", "6");
    const uint32_t n = static_cast<uint32_t>(code_sample().size());
    const uint32_t container_bytes = static_cast<uint32_t>(stream.size());
    set_image_payload(stream.data(), image_size_record{0, 0, container_bytes, n});

    reset_stage_heap();
    reports().clear();
    std::vector<uint8_t> out(n);
    uint32_t decoded = 0;
    EXPECT_FALSE(decode_lzma_payload(out.data(), record_report, &decoded));
    ASSERT_FALSE(reports().empty());
    EXPECT_EQ(reports().front(), "unexpected EOF");
    EXPECT_EQ(stage_heap_live_blocks, 0u);

    // A record too short to hold a trailer gives no input at all.
    for (uint32_t payload_bytes : {0u, 3u, 4u}) {
        SCOPED_TRACE(payload_bytes);
        set_image_payload(stream.data(), image_size_record{0, 0, payload_bytes, n});
        reports().clear();
        EXPECT_FALSE(decode_lzma_payload(out.data(), record_report, &decoded));
        ASSERT_FALSE(reports().empty());
        EXPECT_EQ(reports().front(), "unexpected EOF");
    }
    reset_stage_heap();
}

}  // namespace
