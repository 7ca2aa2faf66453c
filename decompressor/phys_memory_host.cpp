// Host stand-in for physical memory: one attached buffer; an access outside it is a test failure that
// must not go unnoticed, so it aborts with the address.
#include "decompressor/phys_memory.h"

#include <stdio.h>
#include <stdlib.h>

namespace tarno {

namespace {
uint32_t host_phys_base;
uint32_t host_phys_size;
uint8_t* host_phys_buffer;
}  // namespace

void phys_memory_attach(uint32_t base, void* buffer, uint32_t size) {
    host_phys_base = base;
    host_phys_size = buffer ? size : 0;
    host_phys_buffer = static_cast<uint8_t*>(buffer);
}

void* phys_memory_host_pointer(uint32_t address, uint32_t length) {
    uint64_t offset = uint64_t(address) - host_phys_base;
    if (!host_phys_buffer || address < host_phys_base || offset + length > host_phys_size) {
        fprintf(stderr, "physical access outside the test memory: 0x%08x, %u bytes (memory 0x%08x, %u bytes)\n",
                address, length, host_phys_base, host_phys_size);
        abort();
    }
    return host_phys_buffer + offset;
}

}  // namespace tarno
