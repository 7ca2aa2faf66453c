// Internal to the routine library: the steps of the processor probe over a hardware object, so that the
// steps run on the real processor in the image and against scripted hardware in tests. Hardware provides
//   uint32_t read_cr0(); void write_cr0(uint32_t);
//   void fpu_init_and_store(uint16_t* status, uint16_t* control);
//   uint32_t eflags_bit_toggles(uint32_t mask);
//   void cpuid_query(uint32_t leaf, uint32_t sub_leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d);
#pragma once

#include "lib/processor.h"

namespace tarno {

constexpr uint32_t cr0_emulation = 1u << 2;    // EM
constexpr uint32_t cr0_task_switched = 1u << 3;  // TS

template <class Hardware>
void processor_probe_steps(Hardware& hw) {
    if (processor_probe_done != 0) return;
    processor_probe_done = 1;

    // Floating-point unit: make it usable, initialise it and check that it answers like one.
    uint32_t cr0 = hw.read_cr0();
    if ((cr0 & (cr0_emulation | cr0_task_switched)) != 0) hw.write_cr0(cr0 & ~(cr0_emulation | cr0_task_switched));
    uint16_t status = 0xffff;
    uint16_t control = 0xffff;
    hw.fpu_init_and_store(&status, &control);
    if (status == 0 && (control & 0x103f) == 0x3f) processor_feature_words[0] |= 1;

    if (hw.eflags_bit_toggles(eflags_id_bit) == 0) return;  // no CPUID

    uint32_t a, b, c, d;
    hw.cpuid_query(0, 0, &a, &b, &c, &d);
    const uint32_t vendor_words[3] = {b, d, c};
    for (uint32_t i = 0; i < 12; ++i) processor_vendor_id[i] = char(vendor_words[i / 4] >> (8 * (i % 4)));
    const uint32_t highest_standard = a;

    if (highest_standard >= 1 && highest_standard <= 0xffff) {
        hw.cpuid_query(1, 0, &a, &b, &c, &d);
        processor_feature_words[feature_word_leaf1_edx] = d;
        processor_feature_words[feature_word_leaf1_ecx] = c;
        const uint32_t family = (a >> 8) & 0xf;
        processor_level = family;
        processor_family = family;
        uint32_t model = (a >> 4) & 0xf;
        if (family > 5) model += ((a >> 16) & 0xf) << 4;
        processor_model = model;
    }

    if (highest_standard > 6) {
        hw.cpuid_query(7, 0, &a, &b, &c, &d);
        processor_feature_words[feature_word_leaf7_ecx] = c;
    }

    hw.cpuid_query(0x80000000, 0, &a, &b, &c, &d);
    const uint32_t extended_above_base = a - 0x80000000u;
    if (a > 0x80000000u && extended_above_base <= 0xffff) {
        hw.cpuid_query(0x80000001, 0, &a, &b, &c, &d);
        processor_feature_words[feature_word_extended_edx] = d;
        processor_feature_words[feature_word_extended_ecx] = c;
    }
}

}  // namespace tarno
