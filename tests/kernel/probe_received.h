// What the probe's entry records before it touches anything, in this order (offsets used by probe_entry.S).
#pragma once

#define PROBE_SAVED_EAX 0
#define PROBE_SAVED_EBX 4
#define PROBE_SAVED_ECX 8
#define PROBE_SAVED_EDX 12
#define PROBE_SAVED_ESI 16
#define PROBE_SAVED_EDI 20
#define PROBE_SAVED_EBP 24
#define PROBE_SAVED_ESP 28
#define PROBE_SAVED_EFLAGS 32
#define PROBE_SAVED_CR0 36
#define PROBE_SAVED_RUN 40
#define PROBE_SAVED_SIZE 44

#ifndef __ASSEMBLER__
#include <stdint.h>
struct probe_registers {
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags, cr0, run_address;
};
static_assert(sizeof(probe_registers) == PROBE_SAVED_SIZE);
#endif
