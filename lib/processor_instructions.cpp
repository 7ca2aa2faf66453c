// The two processor instructions behind the probe that any caller may use: CPUID and the EFLAGS bit test.
#include "lib/processor.h"

namespace tarno {

uint32_t eflags_bit_toggles(uint32_t mask) {
    uint32_t found;
    uint32_t read_back;
    asm volatile(
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl %2, %1\n\t"
        "pushl %1\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %1\n\t"
        "pushl %0\n\t"
        "popfl"
        : "=&r"(found), "=&r"(read_back)
        : "r"(mask)
        : "cc", "memory");
    return ((found ^ read_back) & mask) != 0 ? 1 : 0;
}

void cpuid_query(uint32_t leaf, uint32_t sub_leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
    uint32_t a, b, c, d;
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(sub_leaf));
    *eax = a;
    *ebx = b;
    *ecx = c;
    *edx = d;
}

}  // namespace tarno
