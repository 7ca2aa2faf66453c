// What the two 32-bit test loaders (the multiboot one in loader/, the EFI application in efi_loader/) share:
// the memory routines the compiler may call in a freestanding program, and the "loader: key=value" lines
// on the debug console (port 0x402) that tests/boot/run-loader-boot reads. Included by one source file of
// each loader.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot_parameter_block.h"

extern "C" {
void* memset(void* d, int c, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    while (n--) *p++ = uint8_t(c);
    return d;
}
void* memcpy(void* d, const void* s, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    auto* q = static_cast<const uint8_t*>(s);
    while (n--) *p++ = *q++;
    return d;
}
void* memmove(void* d, const void* s, size_t n) {
    auto* p = static_cast<uint8_t*>(d);
    auto* q = static_cast<const uint8_t*>(s);
    if (p < q) {
        while (n--) *p++ = *q++;
    } else {
        while (n--) p[n] = q[n];
    }
    return d;
}
}

namespace loader_report {

constexpr uint16_t debug_port = 0x402;

inline void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

inline void put(const char* s) {
    while (*s) outb(debug_port, uint8_t(*s++));
}

inline void put_hex(uint64_t v) {
    put("0x");
    bool started = false;
    for (int shift = 60; shift >= 0; shift -= 4) {
        const unsigned d = unsigned(v >> shift) & 0xf;
        if (d || started || shift == 0) {
            outb(debug_port, uint8_t("0123456789abcdef"[d]));
            started = true;
        }
    }
}

inline void report(const char* key, uint64_t value) {
    put("loader: ");
    put(key);
    put("=");
    put_hex(value);
    put("\n");
}

inline void report_text(const char* key, const char* text) {
    put("loader: ");
    put(key);
    put("=");
    put(text ? text : "");
    put("\n");
}

// The block as the loader built it, 4096 bytes in hex on one line.
inline void report_block(const tarno::boot_parameter_block& block) {
    put("loader: block_before=");
    const auto* raw = reinterpret_cast<const uint8_t*>(&block);
    for (uint32_t i = 0; i < sizeof block; ++i) {
        outb(debug_port, uint8_t("0123456789abcdef"[raw[i] >> 4]));
        outb(debug_port, uint8_t("0123456789abcdef"[raw[i] & 15]));
    }
    put("\n");
}

}  // namespace loader_report
