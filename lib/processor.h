// Processor feature probe. No boot road uses it; the records lie in zero-initialised data and are filled
// once, by the first processor_probe.
#pragma once

#include <stdint.h>

namespace tarno {

constexpr uint32_t processor_feature_word_count = 22;
constexpr uint32_t processor_feature_bit_count = processor_feature_word_count * 32;  // 704

// Feature-word slots filled by the probe; the other words stay 0.
constexpr uint32_t feature_word_leaf1_edx = 0;
constexpr uint32_t feature_word_extended_edx = 1;
constexpr uint32_t feature_word_leaf1_ecx = 4;
constexpr uint32_t feature_word_extended_ecx = 6;
constexpr uint32_t feature_word_leaf7_ecx = 16;

constexpr uint32_t eflags_id_bit = 0x200000;

extern uint8_t processor_probe_done;
extern char processor_vendor_id[12];
extern uint32_t processor_level;
extern uint32_t processor_family;
extern uint32_t processor_model;
extern uint32_t processor_feature_words[processor_feature_word_count];

// Writes EFLAGS with the mask's bits inverted, reads it back and restores the value found; 1 when any bit of
// the mask changed, else 0.
uint32_t eflags_bit_toggles(uint32_t mask);

// CPUID with leaf in EAX and sub_leaf in ECX; stores EAX, EBX, ECX, EDX.
void cpuid_query(uint32_t leaf, uint32_t sub_leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);

void processor_probe();

// Runs the probe, then answers bit (bit mod 32) of feature word (bit / 32); 0 for a bit number of 704 or more.
uint32_t processor_has_feature(uint32_t bit);

}  // namespace tarno
