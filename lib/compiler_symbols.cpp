// The four symbols that the compiler itself may call (structure copies, zeroing, builtins), with the C
// contract: memcmp returns the sign of the first difference, unlike tarno::memcmp. Target build only; host
// builds keep the host's C library.
//
// memcpy forwards to memmove rather than tarno::memcpy: the compiler's own copies must neither print (the
// console may be the caller) nor depend on the console being linked.
#include <stddef.h>

#include "lib/string_routines.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t count) {
    return tarno::memmove(destination, source, count);
}

void* memmove(void* destination, const void* source, size_t count) {
    return tarno::memmove(destination, source, count);
}

void* memset(void* destination, int value, size_t count) {
    return tarno::memset(destination, value, count);
}

int memcmp(const void* first, const void* second, size_t count) {
    const unsigned char* a = static_cast<const unsigned char*>(first);
    const unsigned char* b = static_cast<const unsigned char*>(second);
    for (size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
