// Fuzzes the byte-string and memory routines against obvious loops. The first 8 input bytes are parameters
// (strnlen maximum, strchr byte, copy offsets and count, fill value, split point); the rest is split into two
// byte strings, each in a heap buffer of exactly its size plus a terminator, so that any read past what a
// routine may touch is caught. Copies run inside one buffer, so every overlap and alignment occurs.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "decompressor/console.h"
#include "lib/string_routines.h"

namespace {
uint32_t warnings;
}

// memcpy's warning goes to the console; here it is only counted and its text checked.
void tarno::console_warn(const char* text) {
    if (strcmp(text, "Avoiding potentially unsafe overlapping memcpy()!") != 0) abort();
    ++warnings;
}

namespace {

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "mismatch: %s\n", what);
    abort();
}

char* terminated_copy(const uint8_t* bytes, size_t length) {
    char* s = static_cast<char*>(malloc(length + 1));
    memcpy(s, bytes, length);
    s[length] = 0;
    return s;
}

size_t reference_strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

int reference_strcmp(const uint8_t* a, const uint8_t* b) {
    size_t i = 0;
    while (a[i] == b[i] && a[i] != 0) ++i;
    return int(a[i]) - int(b[i]);
}

int reference_strncmp(const uint8_t* a, const uint8_t* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) break;
    }
    return 0;
}

const char* reference_strstr(const char* text, const char* pattern) {
    size_t t = reference_strlen(text), p = reference_strlen(pattern);
    for (size_t start = 0; start + p <= t; ++start) {
        size_t i = 0;
        while (i < p && text[start + i] == pattern[i]) ++i;
        if (i == p) return text + start;
    }
    return nullptr;
}

void check_copies(const uint8_t* params, const uint8_t* bytes, size_t length) {
    // A buffer of the input bytes padded to 64; destination, source and count chosen inside it.
    const size_t size = length < 64 ? 64 : length;
    const size_t d = params[3] % size;
    const size_t s = params[4] % size;
    const size_t room = size - (d > s ? d : s);
    const uint32_t count = uint32_t(params[5] % (room + 1));
    for (int routine = 0; routine < 2; ++routine) {
        std::vector<uint8_t> start(size, 0x5a);
        memcpy(start.data(), bytes, length);
        uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
        memcpy(buffer, start.data(), size);
        std::vector<uint8_t> expected = start;
        for (uint32_t i = 0; i < count; ++i) expected[d + i] = start[s + i];
        warnings = 0;
        void* result = routine == 0 ? tarno::memmove(buffer + d, buffer + s, count)
                                    : tarno::memcpy(buffer + d, buffer + s, count);
        if (result != buffer + d) fail("copy result");
        // memcpy warns exactly when the source lies below an overlapping destination; memmove never.
        const bool source_below_overlap = s < d && d - s < count;
        if (warnings != (routine == 1 && source_below_overlap ? 1u : 0u)) fail("memcpy warning");
        if (memcmp(buffer, expected.data(), size) != 0) fail(routine == 0 ? "memmove bytes" : "memcpy bytes");
        free(buffer);
    }

    std::vector<uint8_t> filled(size, 0x5a);
    uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
    memcpy(buffer, filled.data(), size);
    const int value = int(params[6]) | (int(params[2]) << 8);  // only the low byte may be stored
    for (uint32_t i = 0; i < count; ++i) filled[d + i] = params[6];
    if (tarno::memset(buffer + d, value, count) != buffer + d) fail("memset result");
    if (memcmp(buffer, filled.data(), size) != 0) fail("memset bytes");
    free(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    const uint8_t* params = data;
    const uint8_t* rest = data + 8;
    const size_t rest_length = size - 8;
    const size_t split = rest_length == 0 ? 0 : params[7] % (rest_length + 1);
    char* a = terminated_copy(rest, split);
    char* b = terminated_copy(rest + split, rest_length - split);
    const uint8_t* ua = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* ub = reinterpret_cast<const uint8_t*>(b);
    const size_t a_length = reference_strlen(a);

    if (tarno::strlen(a) != a_length) fail("strlen");
    const uint32_t maximum = params[0];
    if (tarno::strnlen(a, maximum) != (a_length < maximum ? a_length : maximum)) fail("strnlen");

    if (tarno::strcmp(a, b) != reference_strcmp(ua, ub)) fail("strcmp");
    const uint32_t count = params[0] % 40;
    if (tarno::strncmp(a, b, count) != reference_strncmp(ua, ub, count)) fail("strncmp");

    // memcmp over the raw bytes (zero bytes included), as far as both buffers reach.
    const uint32_t compare_count = uint32_t(split < rest_length - split ? split : rest_length - split);
    int differ = 0;
    for (uint32_t i = 0; i < compare_count; ++i)
        if (ua[i] != ub[i]) differ = 1;
    if (tarno::memcmp(a, b, compare_count) != differ) fail("memcmp");
    if (tarno::memcmp_copy(a, b, compare_count) != differ) fail("memcmp_copy");

    const char wanted = char(params[1]);
    const char* expected_chr = nullptr;
    for (const char* p = a;; ++p) {
        if (*p == wanted) {
            expected_chr = p;
            break;
        }
        if (*p == 0) break;
    }
    if (tarno::strchr(a, params[1]) != expected_chr) fail("strchr");

    if (tarno::strstr(a, b) != reference_strstr(a, b)) fail("strstr");
    if (tarno::strstr(b, a) != reference_strstr(b, a)) fail("strstr reversed");

    check_copies(params, rest, rest_length);

    free(a);
    free(b);
    return 0;
}
