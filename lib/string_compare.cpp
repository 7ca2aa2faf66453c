// strcmp (byte difference at the first mismatch) and strncmp (-1, 0 or +1). Bytes compare unsigned; a
// terminator counts as a byte.
#include "lib/string_routines.h"

namespace tarno {

int32_t strcmp(const char* first, const char* second) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(first);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(second);
    for (;; ++a, ++b) {
        if (*a != *b) return int32_t(*a) - int32_t(*b);
        if (*a == 0) return 0;
    }
}

int32_t strncmp(const char* first, const char* second, uint32_t count) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(first);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(second);
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

}  // namespace tarno
