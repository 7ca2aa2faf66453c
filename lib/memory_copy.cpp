// memmove and its two copy directions. Upward copies move 32-bit words without aligning first, then the
// remaining bytes; that order is also correct when the destination lies below an overlapping source, since
// every word is read before the bytes it overlaps are written. Downward copies move single bytes.
#include "lib/memory_copy.h"
#include "lib/string_routines.h"

namespace tarno {

namespace {
// A 32-bit word at any address that may alias anything.
typedef uint32_t unaligned_word __attribute__((aligned(1), may_alias));
}  // namespace

void copy_upward(void* destination, const void* source, uint32_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (uint32_t words = count / 4; words != 0; --words) {
        uint32_t w = *reinterpret_cast<const unaligned_word*>(s);
        *reinterpret_cast<unaligned_word*>(d) = w;
        d += 4;
        s += 4;
    }
    for (uint32_t rest = count % 4; rest != 0; --rest) *d++ = *s++;
}

void copy_downward(void* destination, const void* source, uint32_t count) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    while (count != 0) {
        --count;
        d[count] = s[count];
    }
}

void* memmove(void* destination, const void* source, uint32_t count) {
    if (copy_must_run_downward(destination, source, count))
        copy_downward(destination, source, count);
    else
        copy_upward(destination, source, count);
    return destination;
}

}  // namespace tarno
