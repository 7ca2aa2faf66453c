// The stage's I/O-port primitives. The console reaches them only through port_io_table.
#include "decompressor/console.h"

namespace tarno {

#if TARNO_TARGET
uint8_t port_read_byte(uint16_t port) {
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

void port_write_byte(uint8_t value, uint16_t port) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void port_write_word(uint16_t value, uint16_t port) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }
#else
// Host builds have no ports: writes are dropped and reads see a floating bus. Tests that look at port
// traffic install recording routines in port_io_table instead.
uint8_t port_read_byte(uint16_t) { return 0xff; }
void port_write_byte(uint8_t, uint16_t) {}
void port_write_word(uint16_t, uint16_t) {}
#endif

}  // namespace tarno
