// strchr and strstr. strstr measures both strings once, then compares the pattern's length at each start
// position while enough text remains.
#include "lib/string_routines.h"

namespace tarno {

const char* strchr(const char* string, int byte) {
    const char wanted = static_cast<char>(byte);
    for (const char* p = string;; ++p) {
        if (*p == wanted) return p;
        if (*p == '\0') return nullptr;
    }
}

const char* strstr(const char* text, const char* pattern) {
    uint32_t pattern_length = strlen(pattern);
    uint32_t remaining = strlen(text);
    for (const char* start = text; remaining >= pattern_length; ++start, --remaining) {
        if (memcmp(start, pattern, pattern_length) == 0) return start;
    }
    return nullptr;
}

}  // namespace tarno
