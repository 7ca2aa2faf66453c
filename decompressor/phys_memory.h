// Access to physical memory that the stage does not own: the BIOS data area, the extended BIOS data area,
// the BIOS area 0xe0000-0xfffff, the VGA text memory, the command line and the tables that a loader or the
// firmware names by address. The stage runs with paging off, so on the target a physical address is the
// pointer. Host tests back "physical memory" with one buffer of their own; any access outside it aborts.
#pragma once

#include <stdint.h>

namespace tarno {

#if TARNO_HOST
// Host only: makes [base, base + size) of physical memory the bytes of buffer. Detach with a null buffer.
void phys_memory_attach(uint32_t base, void* buffer, uint32_t size);
// Host only: the buffer byte behind address; aborts unless the length bytes from there lie in the buffer.
void* phys_memory_host_pointer(uint32_t address, uint32_t length);
#endif

// Pointer to length bytes of physical memory at address.
template <typename T>
inline T* phys_pointer(uint32_t address, uint32_t length) {
#if TARNO_HOST
    return static_cast<T*>(phys_memory_host_pointer(address, length));
#else
    (void)length;
    // Hidden from the optimiser: a small constant address (the BIOS data area) is memory, not a null pointer.
    uintptr_t pointer = address;
    asm("" : "+r"(pointer));
    return reinterpret_cast<T*>(pointer);
#endif
}

// Reads a little-endian value of type T at any alignment.
template <typename T>
inline T phys_read(uint32_t address) {
    T value;
    __builtin_memcpy(&value, phys_pointer<const void>(address, sizeof(T)), sizeof(T));
    return value;
}

}  // namespace tarno
