// strlen and strnlen: bytes before the terminator (strnlen never looks past its maximum).
#include "lib/string_routines.h"

namespace tarno {

uint32_t strlen(const char* string) {
    uint32_t n = 0;
    while (string[n] != '\0') ++n;
    return n;
}

uint32_t strnlen(const char* string, uint32_t maximum) {
    uint32_t n = 0;
    while (n < maximum && string[n] != '\0') ++n;
    return n;
}

}  // namespace tarno
