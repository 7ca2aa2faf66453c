// lib/: what the two roads share, the stage and the EFI stub alike: string, memory and number
// routines, the processor probe and the bounded formatter. Nothing here reaches the firmware or the hardware.
//
// Byte-string and memory routines of the 32-bit code (decompressor and EFI stub). They carry the familiar names
// but not always the familiar results, and the callers rely on the differences:
//   memcmp / memcmp_copy  0 when equal, 1 when any byte differs (never negative);
//   strcmp                the byte difference at the first mismatch (-255..255);
//   strncmp               -1, 0 or +1.
// Bytes compare as unsigned values. They live in namespace tarno so that host builds never replace the host's
// C library; the target build separately exports the C-contract symbols the compiler itself may call.
#pragma once

#include <stdint.h>

namespace tarno {

int32_t memcmp(const void* first, const void* second, uint32_t count);
int32_t memcmp_copy(const void* first, const void* second, uint32_t count);

// Copies correctly whatever the overlap: downward byte by byte when the source lies below an overlapping
// destination, otherwise upward in 32-bit words then the remaining bytes.
void* memmove(void* destination, const void* source, uint32_t count);

// As memmove, but warns on the console first when the source lies below an overlapping destination.
void* memcpy(void* destination, const void* source, uint32_t count);

void* memset(void* destination, int value, uint32_t count);

uint32_t strlen(const char* string);
uint32_t strnlen(const char* string, uint32_t maximum);

int32_t strcmp(const char* first, const char* second);
int32_t strncmp(const char* first, const char* second, uint32_t count);

// The terminator takes part: a byte of 0 finds the terminator. NULL when the byte does not occur.
const char* strchr(const char* string, int byte);
// An empty pattern finds the text itself (also an empty text).
const char* strstr(const char* text, const char* pattern);

inline char* strchr(char* string, int byte) {
    return const_cast<char*>(strchr(static_cast<const char*>(string), byte));
}
inline char* strstr(char* text, const char* pattern) {
    return const_cast<char*>(strstr(static_cast<const char*>(text), pattern));
}

}  // namespace tarno
