// The processor probe: its steps against scripted hardware (leaf ranges, family and model, floating-point
// check, CR0), the latch, processor_has_feature, and the real instructions of this host against the
// compiler's own CPUID helper.
#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/processor.h"
#include "lib/processor_probe_steps.h"

namespace {

// The probe latches on processor_probe_done, so a second run in the same process does nothing
// until that flag is zero again. Tests that loop over cases call this before each case, and words
// a case should leave alone can then be checked against zero.
void clear_probe_records() {
    tarno::processor_probe_done = 0;
    std::memset(tarno::processor_vendor_id, 0, sizeof tarno::processor_vendor_id);
    tarno::processor_level = tarno::processor_family = tarno::processor_model = 0;
    std::memset(tarno::processor_feature_words, 0, sizeof tarno::processor_feature_words);
}

// One CPUID answer. The leaf tables fill it by position, so the member order a, b, c, d must stay
// as it is.
struct registers {
    uint32_t a, b, c, d;
};

// Packs four characters with the first in the lowest byte, as CPUID returns vendor text: "Genu"
// becomes 0x756e6547. The uint8_t casts keep a negative char from sign-extending over the other
// bytes. The argument must have at least four characters.
uint32_t text_word(const char* four) {
    return uint32_t(uint8_t(four[0])) | uint32_t(uint8_t(four[1])) << 8 | uint32_t(uint8_t(four[2])) << 16 |
           uint32_t(uint8_t(four[3])) << 24;
}

// Stands in for the hardware that processor_probe_steps takes as its argument: the tests set the
// answers beforehand and read back the recorded writes and queries afterwards.
struct scripted_processor {
    // Has neither bit 2 nor bit 3 set, so by default the probe finds nothing to clear.
    uint32_t cr0 = 0x11;
    std::vector<uint32_t> cr0_writes;
    bool fpu_answers = true;
    uint16_t fpu_status = 0;
    uint16_t fpu_control = 0x37f;
    bool has_cpuid = true;
    std::map<uint32_t, registers> leaves;
    std::vector<uint32_t> queried;
    std::vector<uint32_t> queried_sub_leaves;

    uint32_t read_cr0() { return cr0; }
    // Only records the value; read_cr0 keeps returning the scripted one, so cr0_writes shows
    // exactly what the probe asked for.
    void write_cr0(uint32_t value) { cr0_writes.push_back(value); }
    void fpu_init_and_store(uint16_t* status, uint16_t* control) {
        if (!fpu_answers) return;  // no unit: the preset words stay as they were
        *status = fpu_status;
        *control = fpu_control;
    }
    // Answers 1 only for a mask that is exactly eflags_id_bit. The real function also returns 1
    // when that bit is combined with others.
    uint32_t eflags_bit_toggles(uint32_t mask) { return mask == tarno::eflags_id_bit && has_cpuid ? 1 : 0; }
    // Answers are looked up by leaf alone; the sub-leaf is just recorded. A leaf with no script
    // still counts as queried and returns zeros.
    void cpuid_query(uint32_t leaf, uint32_t sub_leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
        queried.push_back(leaf);
        queried_sub_leaves.push_back(sub_leaf);
        auto it = leaves.find(leaf);
        registers r = it == leaves.end() ? registers{0, 0, 0, 0} : it->second;
        *a = r.a;
        *b = r.b;
        *c = r.c;
        *d = r.d;
    }
};

scripted_processor intel_like(uint32_t highest_standard, uint32_t highest_extended) {
    scripted_processor p;
    // The vendor text reads in the order b, d, c, so "ntel" sits in c and "ineI" in d.
    p.leaves[0] = {highest_standard, text_word("Genu"), text_word("ntel"), text_word("ineI")};
    // Each register carries a distinct pattern, so a value stored in the wrong feature word shows
    // up. The pattern in b is expected in no word.
    p.leaves[1] = {0x000906ea, 0x11111111, 0x44444444, 0x00000001 | 0x10};
    p.leaves[7] = {0, 0, 0x16161616, 0};
    p.leaves[0x80000000] = {highest_extended, 0, 0, 0};
    p.leaves[0x80000001] = {0, 0, 0x66666666, 0x01010101};
    return p;
}

class ProcessorProbe : public ::testing::Test {
protected:
    // The records are globals, so they are cleared on both sides of a test: nothing leaks in from
    // earlier code, and no scripted values stay behind.
    void SetUp() override { clear_probe_records(); }
    void TearDown() override { clear_probe_records(); }
};

TEST_F(ProcessorProbe, FillsRecordsFromTheLeaves) {
    auto p = intel_like(0xd, 0x80000008);
    tarno::processor_probe_steps(p);
    EXPECT_EQ(tarno::processor_probe_done, 1);
    EXPECT_EQ(std::string(tarno::processor_vendor_id, 12), "GenuineIntel");
    EXPECT_EQ(tarno::processor_level, 6u);
    EXPECT_EQ(tarno::processor_family, 6u);
    EXPECT_EQ(tarno::processor_model, 0x9eu);
    // Walks every word, so a stray write to a word without an expected value fails too.
    for (uint32_t w = 0; w < tarno::processor_feature_word_count; ++w) {
        uint32_t expected = 0;
        if (w == 0) expected = 0x11;
        if (w == 4) expected = 0x44444444;
        if (w == 16) expected = 0x16161616;
        if (w == 1) expected = 0x01010101;
        if (w == 6) expected = 0x66666666;
        EXPECT_EQ(tarno::processor_feature_words[w], expected) << "word " << w;
    }
    // The order matters as well as the set: each range's highest leaf is asked before the leaves
    // that depend on it. The higher limits given here, 0xd and 0x80000008, lead to no further
    // queries.
    EXPECT_EQ(p.queried, (std::vector<uint32_t>{0, 1, 7, 0x80000000, 0x80000001}));
    EXPECT_EQ(p.queried_sub_leaves, (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(ProcessorProbe, LeafRangesDecideWhatIsQueried) {
    struct range_case {
        uint32_t highest_standard;
        uint32_t highest_extended;
        std::vector<uint32_t> queried;
    };
    // Leaf 1 needs a highest standard leaf from 1 to 0xffff, and 0x80000001 needs a highest
    // extended leaf from 0x80000001 to 0x8000ffff. Leaf 0x80000000 is asked in every row, even
    // when its answer is out of range.
    const range_case cases[] = {
        {0, 0x80000000, {0, 0x80000000}},
        {1, 0x80000001, {0, 1, 0x80000000, 0x80000001}},
        {6, 0x8000ffff, {0, 1, 0x80000000, 0x80000001}},
        {7, 0x80010000, {0, 1, 7, 0x80000000}},
        {0xffff, 0, {0, 1, 7, 0x80000000}},
        {0x10000, 0x7fffffff, {0, 7, 0x80000000}},  // no leaf 1 beyond 0xffff; leaf 7 only needs "above 6"
    };
    for (const auto& c : cases) {
        clear_probe_records();
        auto p = intel_like(c.highest_standard, c.highest_extended);
        tarno::processor_probe_steps(p);
        EXPECT_EQ(p.queried, c.queried) << std::hex << c.highest_standard << " " << c.highest_extended;
        if (c.highest_standard < 1 || c.highest_standard > 0xffff) {
            EXPECT_EQ(tarno::processor_family, 0u);
            EXPECT_EQ(tarno::processor_feature_words[4], 0u);
        }
    }
}

TEST_F(ProcessorProbe, ExtendedModelCountsAboveFamilyFive) {
    struct model_case {
        uint32_t eax;
        uint32_t family;
        uint32_t model;
    };
    // Family is bits 8 to 11 and the low model digit is bits 4 to 7. Above family 5, bits 16 to 19
    // become the high model digit: 0x00010f4a gives family 15, low digit 4 and high digit 1, so
    // model 0x14.
    const model_case cases[] = {
        {0x000906ea, 6, 0x9e},
        {0x00050543, 5, 0x4},   // family 5: extended model bits ignored
        {0x00010f4a, 15, 0x14},
        {0x0ff00f4a, 15, 0x04},  // extended family does not enter the family
    };
    for (const auto& c : cases) {
        clear_probe_records();
        auto p = intel_like(1, 0);
        p.leaves[1].a = c.eax;
        tarno::processor_probe_steps(p);
        EXPECT_EQ(tarno::processor_family, c.family) << std::hex << c.eax;
        EXPECT_EQ(tarno::processor_level, c.family) << std::hex << c.eax;
        EXPECT_EQ(tarno::processor_model, c.model) << std::hex << c.eax;
    }
}

TEST_F(ProcessorProbe, FloatingPointCheckWithoutCpuid) {
    struct fpu_case {
        bool answers;
        uint16_t status;
        uint16_t control;
        uint32_t word0;
    };
    // The check passes with a zero status and a control word that gives 0x3f under the mask
    // 0x103f: 0x37f does, while 0x137f gives 0x103f and 0x37e gives 0x3e.
    const fpu_case cases[] = {
        {true, 0, 0x37f, 1},
        {true, 0, 0x03f, 1},
        {true, 0, 0x137f, 0},  // bit 12 must be clear
        {true, 0, 0x37e, 0},   // an exception mask missing
        {true, 0x0001, 0x37f, 0},
        {false, 0, 0, 0},      // nothing stored: the preset 0xffff words fail the check
    };
    for (const auto& c : cases) {
        clear_probe_records();
        scripted_processor p;
        p.has_cpuid = false;
        p.fpu_answers = c.answers;
        p.fpu_status = c.status;
        p.fpu_control = c.control;
        tarno::processor_probe_steps(p);
        EXPECT_EQ(tarno::processor_feature_words[0], c.word0) << c.status << " " << c.control;
        EXPECT_TRUE(p.queried.empty());
        EXPECT_EQ(std::string(tarno::processor_vendor_id, 12), std::string(12, '\0'));
    }
}

TEST_F(ProcessorProbe, ClearsEmulationAndTaskSwitchedOnly) {
    struct cr0_case {
        uint32_t cr0;
        std::vector<uint32_t> writes;
    };
    // Bits 2 and 3 are the ones cleared: 0x8000001d without 0xc is 0x80000011. Both go in a single
    // write, and there is no write when neither is set.
    const cr0_case cases[] = {
        {0x80000011, {}},
        {0x80000015, {0x80000011}},
        {0x80000019, {0x80000011}},
        {0x8000001d, {0x80000011}},
    };
    for (const auto& c : cases) {
        clear_probe_records();
        scripted_processor p;
        p.has_cpuid = false;
        p.cr0 = c.cr0;
        tarno::processor_probe_steps(p);
        EXPECT_EQ(p.cr0_writes, c.writes) << std::hex << c.cr0;
    }
}

TEST_F(ProcessorProbe, RunsOnlyOnce) {
    auto p = intel_like(0xd, 0x80000008);
    tarno::processor_probe_steps(p);
    auto again = intel_like(0xd, 0x80000008);
    // Makes the second processor differ, so a repeated probe could not leave 0x11 in word 0.
    again.leaves[1].d = 0;
    tarno::processor_probe_steps(again);
    EXPECT_TRUE(again.queried.empty());
    EXPECT_EQ(tarno::processor_feature_words[0], 0x11u);
}

TEST_F(ProcessorProbe, HasFeatureReadsBitOfWord) {
    tarno::processor_probe_done = 1;  // records as a probe left them; no probe runs
    tarno::processor_feature_words[1] = 1u << 29;
    tarno::processor_feature_words[21] = 1u << 31;
    struct bit_case {
        uint32_t bit;
        uint32_t expected;
    };
    // The word is bit / 32 and the position bit % 32: 703 is word 21, bit 31, while 704 would be
    // word 22, past the records, and must answer 0. Bit 29 alone falls in word 0, which catches a
    // lookup that ignores the word.
    const bit_case cases[] = {
        {32 + 29, 1}, {32 + 28, 0}, {29, 0}, {703, 1}, {704, 0}, {0xffffffff, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tarno::processor_has_feature(c.bit), c.expected) << c.bit;
}

// The real instructions, on the processor running this test.
TEST(ProcessorInstructions, EflagsBitToggles) {
    EXPECT_EQ(tarno::eflags_bit_toggles(0), 0u);
    EXPECT_EQ(tarno::eflags_bit_toggles(tarno::eflags_id_bit), 1u);  // every processor running these tests has CPUID
    EXPECT_EQ(tarno::eflags_bit_toggles(0x2), 0u);     // reserved, always 1
    EXPECT_EQ(tarno::eflags_bit_toggles(0x8000), 0u);  // reserved, always 0
    // One bit that toggles is enough, even beside one that cannot.
    EXPECT_EQ(tarno::eflags_bit_toggles(0x2 | tarno::eflags_id_bit), 1u);
    uint32_t before, after;
    // pushfl and popl with a 32-bit operand assemble only in a 32-bit build.
    asm volatile("pushfl; popl %0" : "=r"(before));
    tarno::eflags_bit_toggles(tarno::eflags_id_bit);
    asm volatile("pushfl; popl %0" : "=r"(after));
    EXPECT_EQ(before & tarno::eflags_id_bit, after & tarno::eflags_id_bit);  // restored
}

TEST(ProcessorInstructions, CpuidMatchesCompilerHelper) {
    const uint32_t leaves[][2] = {{0, 0}, {1, 0}, {0x80000000, 0}};
    for (const auto& leaf : leaves) {
        uint32_t a, b, c, d, ra, rb, rc, rd;
        tarno::cpuid_query(leaf[0], leaf[1], &a, &b, &c, &d);
        __cpuid_count(leaf[0], leaf[1], ra, rb, rc, rd);
        EXPECT_EQ(a, ra) << leaf[0];
        // Leaf 1 EBX carries the APIC id of whichever processor ran the instruction; the rest is stable.
        if (leaf[0] != 1) EXPECT_EQ(b, rb) << leaf[0];
        EXPECT_EQ(c, rc) << leaf[0];
        EXPECT_EQ(d, rd) << leaf[0];
    }
}

// The fixture has cleared the latch, so this call really runs the probe on the host.
TEST_F(ProcessorProbe, RealProbeOnThisHost) {
    tarno::processor_probe();
    uint32_t a, b, c, d;
    __cpuid(0, a, b, c, d);
    char vendor[12];
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    EXPECT_EQ(std::string(tarno::processor_vendor_id, 12), std::string(vendor, 12));
    // Saved now because the leaf 1 query below overwrites a.
    const uint32_t highest = a;
    __cpuid(1, a, b, c, d);
    EXPECT_EQ(tarno::processor_feature_words[0], d);
    EXPECT_EQ(tarno::processor_feature_words[4], c);
    EXPECT_EQ(tarno::processor_family, (a >> 8) & 0xf);
    EXPECT_EQ(tarno::processor_has_feature(0), d & 1);  // FPU
    // Leaf 7 has a defined answer only when the highest standard leaf reaches it.
    if (highest >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        EXPECT_EQ(tarno::processor_feature_words[16], c);
    }
}

}  // namespace
