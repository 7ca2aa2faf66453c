// Equality tests over byte ranges: 0 when equal, 1 at the first differing byte.
#include "lib/string_routines.h"

namespace tarno {

namespace {
int32_t ranges_differ(const void* first, const void* second, uint32_t count) {
    const uint8_t* a = static_cast<const uint8_t*>(first);
    const uint8_t* b = static_cast<const uint8_t*>(second);
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return 1;
    }
    return 0;
}
}  // namespace

int32_t memcmp(const void* first, const void* second, uint32_t count) {
    return ranges_differ(first, second, count);
}

int32_t memcmp_copy(const void* first, const void* second, uint32_t count) {
    return ranges_differ(first, second, count);
}

}  // namespace tarno
