// The processor probe records, processor_probe on the real processor, and processor_has_feature.
#include "lib/processor.h"
#include "lib/processor_probe_steps.h"

namespace tarno {

uint8_t processor_probe_done;
char processor_vendor_id[12];
uint32_t processor_level;
uint32_t processor_family;
uint32_t processor_model;
uint32_t processor_feature_words[processor_feature_word_count];

namespace {

struct real_processor {
#if TARNO_TARGET
    uint32_t read_cr0() {
        uint32_t value;
        asm volatile("movl %%cr0, %0" : "=r"(value));
        return value;
    }
    void write_cr0(uint32_t value) { asm volatile("movl %0, %%cr0" : : "r"(value) : "memory"); }
#else
    // A host process cannot reach CR0; its kernel keeps EM and TS clear for it, which is what this reports.
    uint32_t read_cr0() { return 0; }
    void write_cr0(uint32_t) {}
#endif
    void fpu_init_and_store(uint16_t* status, uint16_t* control) {
        asm volatile("fninit\n\tfnstsw %0\n\tfnstcw %1" : "+m"(*status), "+m"(*control));
    }
    uint32_t eflags_bit_toggles(uint32_t mask) { return tarno::eflags_bit_toggles(mask); }
    void cpuid_query(uint32_t leaf, uint32_t sub_leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
        tarno::cpuid_query(leaf, sub_leaf, a, b, c, d);
    }
};

}  // namespace

void processor_probe() {
    real_processor hw;
    processor_probe_steps(hw);
}

uint32_t processor_has_feature(uint32_t bit) {
    processor_probe();
    if (bit >= processor_feature_bit_count) return 0;
    return (processor_feature_words[bit / 32] >> (bit % 32)) & 1;
}

}  // namespace tarno
