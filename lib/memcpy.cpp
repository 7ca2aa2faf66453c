// memcpy: copies upward like memmove, but a call whose source lies below an overlapping destination is
// reported on the console (which prints only once its screen size is set) before memmove copies it correctly.
#include "lib/console_warn.h"
#include "lib/memory_copy.h"
#include "lib/string_routines.h"

namespace tarno {

void* memcpy(void* destination, const void* source, uint32_t count) {
    if (copy_must_run_downward(destination, source, count)) {
        console_warn("Avoiding potentially unsafe overlapping memcpy()!");
        return memmove(destination, source, count);
    }
    copy_upward(destination, source, count);
    return destination;
}

}  // namespace tarno
