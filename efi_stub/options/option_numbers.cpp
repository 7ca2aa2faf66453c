// Small number readers for option values: single integers, integer lists with ranges, and byte sizes with a
// binary suffix; and the inverse of the flag that efi= options clear.
#include "lib/number_routines.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

uint8_t inverted_efi_flag() { return cleared_by_efi_option ? 0 : 1; }

int32_t read_int_item(const char** cursor, int32_t* value) {
    if (!cursor || !*cursor || **cursor == 0) return 0;
    const char* start = *cursor;
    const bool negative = *start == '-';
    const char* digits = start + (negative ? 1 : 0);
    const char* end = digits;
    const uint32_t number = static_cast<uint32_t>(parse_unsigned_auto_base(digits, &end, 0));
    if (end == digits) return 0;
    if (value) *value = static_cast<int32_t>(negative ? 0u - number : number);
    *cursor = end;
    if (*end == ',') {
        ++*cursor;
        return 2;
    }
    if (*end == '-') return 3;
    return 1;
}

const char* read_int_list(const char* text, uint32_t count, int32_t* ints) {
    uint32_t i = 1;
    while (i < count) {
        const int32_t result = read_int_item(&text, &ints[i]);
        if (result == 0) break;
        if (result == 3) {
            // a-b: a is stored; a+1 .. b-1 follow as room allows, and b is read as the next item.
            ++text;
            const char* peek = text;
            int32_t last = 0;
            if (read_int_item(&peek, &last) != 0) {
                for (int64_t v = int64_t(ints[i]) + 1; v < last && i + 1 < count; ++v) ints[++i] = int32_t(v);
            }
        }
        ++i;
        if (result == 1) break;
    }
    if (count > 0) ints[0] = int32_t(i - 1);
    return text;
}

uint64_t parse_byte_size(const char* text, const char** end) {
    const char* cursor = text;
    uint64_t value = parse_unsigned_auto_base(text, &cursor, 0);
    uint32_t shift = 0;
    switch (*cursor) {
        case 'E': case 'e': shift = 60; break;
        case 'P': case 'p': shift = 50; break;
        case 'T': case 't': shift = 40; break;
        case 'G': case 'g': shift = 30; break;
        case 'M': case 'm': shift = 20; break;
        case 'K': case 'k': shift = 10; break;
        default: break;
    }
    if (shift) {
        value <<= shift;
        ++cursor;
    }
    if (end) *end = cursor;
    return value;
}

}  // namespace tarno
